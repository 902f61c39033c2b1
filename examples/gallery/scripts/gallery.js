// The windmill's keys drive its animation manager.
var turning = windmill.turning;
windmill.playKey.keyDown.connect(turning.playAnimation);
windmill.holdKey.keyDown.connect(turning.pauseAnimation);
windmill.stopKey.keyDown.connect(turning.stopAnimation);
windmill.swingKey.keyDown.connect(function () { turning.setPlayMode("PPONG"); });
windmill.loopKey.keyDown.connect(function () { turning.setPlayMode("LOOP"); });

// The beacon (a glTF model): G spins its lamp, J lets it finish its turn and rest.
beacon.spinKey.keyDown.connect(beacon.spin.playAnimation);
beacon.holdSpinKey.keyDown.connect(beacon.spin.pauseAnimation);
