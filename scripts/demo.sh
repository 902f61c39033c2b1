#!/usr/bin/env bash
# Installs what is missing, builds, and loads the example scenes headlessly,
# printing what they loaded. With a scene document as argument, loads only that.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELTRANE_BUILD_DIR:-$root/build}
scene=${1:-$root/examples/rooms/scene.xml}

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"

"$build/bin/veltrane-view" --dump "$scene"
# The gallery's models and images are generated into the build tree.
if [ $# -eq 0 ]; then
  "$build/bin/veltrane-view" --dump "$build/examples/gallery/scene.xml"
fi
