# Sourced by the test and demo scripts: starts a private X server (Xvfb, for
# rendering with Mesa) and a private PulseAudio server whose only sink is a null
# sink that tests record from, and stops both again.
#
#   services_start   exports DISPLAY, PULSE_SERVER, VELTRANE_TEST_PULSE_SINK
#   services_stop

services_start() {
  services_dir=$(mktemp -d /tmp/veltrane-services.XXXXXX)

  if [ -z "${VELTRANE_KEEP_DISPLAY:-}" ] || [ -z "${DISPLAY:-}" ]; then
    exec 9>"$services_dir/display"
    # -noreset: an X server starts over whenever its last client leaves, and
    # drops a client that connects meanwhile. veltrane-view opens and closes
    # displays of its own (the screen count, the screen's size) before its
    # window; with no other client connected at that moment, its next
    # connection failed ("could not open a window", a full-screen window of
    # size 0, a viewer that did not end), more often on a loaded machine,
    # where the reset takes longer.
    Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset +extension GLX >"$services_dir/xvfb.log" 2>&1 &
    services_xvfb=$!
    exec 9>&-
    for _ in $(seq 100); do
      [ -s "$services_dir/display" ] && break
      sleep 0.1
    done
    export DISPLAY=":$(cat "$services_dir/display")"
  fi

  export VELTRANE_TEST_PULSE_SINK=veltrane_test_sink
  mkdir -p "$services_dir/pulse-home" "$services_dir/pulse-runtime"
  chmod 700 "$services_dir/pulse-runtime"
  HOME="$services_dir/pulse-home" XDG_RUNTIME_DIR="$services_dir/pulse-runtime" \
    pulseaudio --daemonize=no -n --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
      --load="module-null-sink sink_name=$VELTRANE_TEST_PULSE_SINK rate=44100 channels=2" \
      --load="module-native-protocol-unix auth-anonymous=1 socket=$services_dir/pulse.sock" \
      --load="module-always-sink" \
      >"$services_dir/pulse.log" 2>&1 &
  services_pulse=$!
  export PULSE_SERVER="unix:$services_dir/pulse.sock"
  for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  pactl set-default-sink "$VELTRANE_TEST_PULSE_SINK" >/dev/null 2>&1 || true
  echo "services: DISPLAY=$DISPLAY PULSE_SERVER=$PULSE_SERVER"
}

services_stop() {
  [ -n "${services_pulse:-}" ] && kill "$services_pulse" 2>/dev/null && wait "$services_pulse" 2>/dev/null
  [ -n "${services_xvfb:-}" ] && kill "$services_xvfb" 2>/dev/null && wait "$services_xvfb" 2>/dev/null
  [ -n "${services_dir:-}" ] && rm -rf "$services_dir"
  services_pulse= services_xvfb= services_dir=
  return 0
}
