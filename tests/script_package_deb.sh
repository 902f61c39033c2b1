#!/usr/bin/env bash
# Builds the Debian package with CPack, checks its fields and contents, unpacks
# it with dpkg-deb -x and runs the unpacked viewer on the unpacked showroom,
# with the unpacked library and movie reader. The Qt 6 tree's package is
# veltrane-qt6, whose every file is named for Qt 6; when the Qt 5 tree is built
# beside it, its package is built too, and the two hold no file in common, so
# that both install together.
set -euo pipefail
# What runs here plays the showroom's movie; the tests that listen to the
# private sound server's sink run meanwhile, so these runs play to no server.
export PULSE_SERVER=unix:/nonexistent/veltrane-no-pulse
build_dir=$2
work=$(mktemp -d)
viewer_pid=
trap '[ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null; rm -rf "$work"' EXIT

qt=$(sed -n 's/^VELTRANE_QT:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
if [ "${qt:-5}" = 6 ]; then
  name=veltrane-qt6 package=VeltraneQt6 include=./usr/include/veltrane-qt6
  needs=(libqt6core6 libopenscenegraph libavformat)
  foreign='libqt5|phonon|qtscript'
else
  name=veltrane package=Veltrane include=./usr/include
  needs=(libqt5core5a libqt5script5 libphonon4qt5-4 libopenscenegraph libavformat)
  foreign='libqt6'
fi

cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/${name}_*.deb)
echo "package: $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = $name ]
for needed in "${needs[@]}"; do
  field Depends | grep -q "$needed" || { echo "Depends lacks $needed: $(field Depends)"; exit 1; }
done
if field Depends | grep -Eq "$foreign"; then
  echo "Depends names the other Qt's packages: $(field Depends)"
  exit 1
fi
if [ "$name" = veltrane ]; then
  field Recommends | grep -q phonon4qt5-backend-gstreamer
fi

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/${name/veltrane/veltrane-view} $include/veltrane.h ./usr/lib/lib$name.so.0 \
    ./usr/lib/cmake/$package/${package}Config.cmake ./usr/lib/pkgconfig/$name.pc \
    ./usr/lib/$name/osgPlugins-*/osgdb_ffmpeg.so ./usr/lib/$name/osgPlugins-*/osgdb_gltf.so \
    ./usr/lib/$name/osgPlugins-*/osgdb_glb.so ./usr/lib/$name/veltrane-model-reader \
    ./usr/share/$name/examples/gallery/models/beacon.glb \
    ./usr/share/$name/examples/showroom/scene.xml ./usr/share/$name/examples/showroom/media/clip.avi \
    ./usr/share/$name/examples/gallery/scene.xml ./usr/share/$name/examples/rooms/scene.xml \
    ./usr/share/$name/examples/host/main.cpp; do
  echo "$contents" | grep -qx -- "$path" || echo "$contents" | grep -q -- "^${path//\*/.*}$" ||
    { echo "the package lacks $path"; exit 1; }
done

root=$work/root
dpkg-deb -x "$deb" "$root"
viewer=$root/usr/bin/${name/veltrane/veltrane-view}
showroom=$root/usr/share/$name/examples/showroom/scene.xml
linked=$(ldd "$viewer" | awk -v lib="lib$name.so" 'index($1, lib) == 1 {print $3}')
[ "$(readlink -f "$linked")" = "$(readlink -f "$root/usr/lib/lib$name.so.0")" ] ||
  { ldd "$viewer"; echo "the unpacked viewer does not link the unpacked library"; exit 1; }

# Every file the showroom names is in the package.
findings=$("$viewer" --check "$showroom") || { echo "$findings"; exit 1; }
# The gallery's glTF model loads through the unpacked glTF reader.
findings=$("$viewer" --check "$root/usr/share/$name/examples/gallery/scene.xml") || { echo "$findings"; exit 1; }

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
  "$root"/usr/lib/$name/osgPlugins-*/osgdb_ffmpeg.so) ;;
  *) echo "the movie reader came from $reader"; exit 1 ;;
esac
size=$(ffprobe -v error -show_entries stream=width,height -of csv=p=0 "$work/showroom.png")
[ "$size" = "800,600" ] || { echo "screenshot is $size"; exit 1; }
echo "unpacked viewer: showroom rendered with $(basename "$reader")"

# The Qt 5 tree's package beside this one: no file in both.
reference=${build_dir%-qt6}
if [ "$name" = veltrane-qt6 ] && [ "$reference" != "$build_dir" ] && [ -f "$reference/CPackConfig.cmake" ] &&
   ls "$reference"/src/libveltrane.so >/dev/null 2>&1; then
  mkdir "$work/reference"
  cpack --config "$reference/CPackConfig.cmake" -G DEB -B "$work/reference" >"$work/reference.log" 2>&1 ||
    { cat "$work/reference.log"; exit 1; }
  other=$(ls "$work"/reference/veltrane_*.deb)
  files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sort; }
  both=$(comm -12 <(files "$deb") <(files "$other"))
  [ -z "$both" ] || { echo "files in both packages: $both"; exit 1; }
  echo "$(basename "$deb") and $(basename "$other") hold no file in common"
fi
