// The showroom's keys. Their triggers sit on the root group, which every
// event traversal visits, so they work whatever is switched off.

// L: the lamp's switch shows either the lit bulb or the dark one.
var lampLit = true;
showroom.lampKey.keyDown.connect(function () {
    lampLit = !lampLit;
    lamp.setStateNode("lampOn", lampLit);
    lamp.setStateNode("lampOff", !lampLit);
});

// B: the bell (a sound on a group plays to its end).
showroom.bellKey.keyDown.connect(showroom.bell.play);

// M, N, V: the movie on the screen, with its sound.
var clip = screen.clip;
showroom.movieKey.keyDown.connect(clip.play);
showroom.moviePauseKey.keyDown.connect(clip.pause);
showroom.movieStopKey.keyDown.connect(clip.stop);

// P, H, X: the windmill's blades.
var turning = windmill.turning;
showroom.turnKey.keyDown.connect(turning.playAnimation);
showroom.holdKey.keyDown.connect(turning.pauseAnimation);
showroom.stopKey.keyDown.connect(turning.stopAnimation);
