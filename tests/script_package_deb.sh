#!/usr/bin/env bash
# Builds the Debian package with CPack, checks its fields and contents, unpacks
# it with dpkg-deb -x and runs the unpacked viewer on the unpacked showroom,
# with the unpacked library and movie reader.
set -euo pipefail
# What runs here plays the showroom's movie; the tests that listen to the
# private sound server's sink run meanwhile, so these runs play to no server.
export PULSE_SERVER=unix:/nonexistent/veltrane-no-pulse
build_dir=$2
work=$(mktemp -d)
viewer_pid=
trap '[ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null; rm -rf "$work"' EXIT

cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/veltrane_*.deb)
echo "package: $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = veltrane ]
for needed in libqt5core5a libqt5script5 libphonon4qt5-4 libopenscenegraph libavformat; do
  field Depends | grep -q "$needed" || { echo "Depends lacks $needed: $(field Depends)"; exit 1; }
done
field Recommends | grep -q phonon4qt5-backend-gstreamer

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/veltrane-view ./usr/include/veltrane.h ./usr/lib/libveltrane.so.0 \
    ./usr/lib/cmake/Veltrane/VeltraneConfig.cmake ./usr/lib/pkgconfig/veltrane.pc \
    ./usr/lib/veltrane/osgPlugins-*/osgdb_ffmpeg.so ./usr/lib/veltrane/osgPlugins-*/osgdb_gltf.so \
    ./usr/lib/veltrane/osgPlugins-*/osgdb_glb.so ./usr/lib/veltrane/veltrane-model-reader \
    ./usr/share/veltrane/examples/gallery/models/beacon.glb \
    ./usr/share/veltrane/examples/showroom/scene.xml ./usr/share/veltrane/examples/showroom/media/clip.avi \
    ./usr/share/veltrane/examples/gallery/scene.xml ./usr/share/veltrane/examples/rooms/scene.xml \
    ./usr/share/veltrane/examples/host/main.cpp; do
  echo "$contents" | grep -qx -- "$path" || echo "$contents" | grep -q -- "^${path//\*/.*}$" ||
    { echo "the package lacks $path"; exit 1; }
done

root=$work/root
dpkg-deb -x "$deb" "$root"
viewer=$root/usr/bin/veltrane-view
showroom=$root/usr/share/veltrane/examples/showroom/scene.xml
linked=$(ldd "$viewer" | awk '/libveltrane\.so/ {print $3}')
[ "$(readlink -f "$linked")" = "$(readlink -f "$root/usr/lib/libveltrane.so.0")" ] ||
  { ldd "$viewer"; echo "the unpacked viewer does not link the unpacked library"; exit 1; }

# Every file the showroom names is in the package.
findings=$("$viewer" --check "$showroom") || { echo "$findings"; exit 1; }
# The gallery's glTF model loads through the unpacked glTF reader.
findings=$("$viewer" --check "$root/usr/share/veltrane/examples/gallery/scene.xml") || { echo "$findings"; exit 1; }

# Model files are read by the unpacked helper: a reader that crashes there
# leaves a finding, not a crashed viewer.
mkdir "$work/crash"
printf 'v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 999999999\n' >"$work/crash/crash.obj"
echo '<OSGStructure><Model Name="M" Path="crash.obj"/></OSGStructure>' >"$work/crash/scene.xml"
crashed=$("$viewer" --check "$work/crash/scene.xml" || true)
echo "$crashed" | grep -q 'model file "crash.obj" is not used: its reader crashed' ||
  { echo "the crashing model was not read by the unpacked helper: $crashed"; exit 1; }

# Rendered with the movie playing: the movie reader that osgDB loads is the
# unpacked one, found beside the unpacked library.
"$viewer" --offscreen --duration 4 --keys 0.1:m --screenshot "$work/showroom.png" "$showroom" 2>"$work/viewer.log" &
viewer_pid=$!
reader=
for _ in $(seq 80); do
  reader=$(grep -o '/[^ ]*osgdb_ffmpeg\.so' "/proc/$viewer_pid/maps" 2>/dev/null | head -n1 || true)
  [ -n "$reader" ] && break
  sleep 0.05
done
wait "$viewer_pid" || { cat "$work/viewer.log"; exit 1; }
viewer_pid=
[ -n "$reader" ] || { echo "no movie reader was loaded"; exit 1; }
case "$reader" in
  "$root"/usr/lib/veltrane/osgPlugins-*/osgdb_ffmpeg.so) ;;
  *) echo "the movie reader came from $reader"; exit 1 ;;
esac
size=$(ffprobe -v error -show_entries stream=width,height -of csv=p=0 "$work/showroom.png")
[ "$size" = "800,600" ] || { echo "screenshot is $size"; exit 1; }
echo "unpacked viewer: showroom rendered with $(basename "$reader")"
