#!/usr/bin/env bash
# Installs what is missing, builds, and renders the example scene headlessly:
# prints what it loaded and writes a screenshot (default out/demo.png). Without
# arguments it also renders the gallery, whose models and images are generated
# into the build tree (screenshot out/gallery.png).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELTRANE_BUILD_DIR:-$root/build}
scene=${1:-$root/examples/rooms/scene.xml}
shot=${2:-$root/out/demo.png}

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"

mkdir -p "$(dirname "$shot")"
view=("$build/bin/veltrane-view" --dump --offscreen --size 800x600 --frames 90 --screenshot "$shot" "$scene")
if [ -n "${DISPLAY:-}" ]; then
  "${view[@]}"
else
  xvfb-run -a -s "-screen 0 1280x1024x24 +extension GLX" "${view[@]}"
fi
echo "screenshot: $shot"

if [ $# -eq 0 ]; then
  view[-1]="$build/examples/gallery/scene.xml"
  view[-2]="$root/out/gallery.png"
  if [ -n "${DISPLAY:-}" ]; then
    "${view[@]}"
  else
    xvfb-run -a -s "-screen 0 1280x1024x24 +extension GLX" "${view[@]}"
  fi
  echo "screenshot: $root/out/gallery.png"
fi
