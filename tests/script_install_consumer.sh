#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds host programs against it:
# the test consumer and the host example through find_package(Veltrane), and
# the host example with the README's pkg-config line alone. Runs the hosts and
# the installed viewer on the installed examples, and checks that the viewer
# is a host like these: it links the shared library and sees no header of src/.
# The tree's Qt (VELTRANE_QT, 5 or 6) decides the installed names (the Qt 6
# build's carry "-qt6"), and no installed file may link the other Qt. In the
# Qt 6 tree, when the Qt 5 tree is built beside it, both are installed into one
# prefix, and find_package(Veltrane) gives each Qt's project its own build.
set -euo pipefail
# What runs here plays the showroom's movie; the tests that listen to the
# private sound server's sink run meanwhile, so these runs play to no server.
export PULSE_SERVER=unix:/nonexistent/veltrane-no-pulse
source_dir=$1
build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cached() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; }
qt=$(cached VELTRANE_QT)
qt=${qt:-5}
if [ "$qt" = 6 ]; then
  name=veltrane-qt6 other_qt=5 include=include/veltrane-qt6
else
  name=veltrane other_qt=6 include=include
fi

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
prefix=$work/prefix
test -f "$prefix/$include/veltrane.h"
ls "$prefix"/lib*/lib$name.so* >/dev/null
# Only the public header is installed.
[ "$(find "$prefix/include" -type f | wc -l)" -eq 1 ]
libdir=$(dirname "$(ls "$prefix"/lib*/lib$name.so | head -n1)")
# The scene schema for authors' editors, as the source tree has it.
cmp "$source_dir/docs/scene.xsd" "$prefix/share/$name/scene.xsd"

# Nothing installed links the other Qt (nor, on Qt 6, Phonon or QtScript):
# neither what each file names itself nor what the loader brings in with it.
if [ "$qt" = 6 ]; then foreign='libQt5|libphonon4qt5|libqt5'; else foreign='libQt6'; fi
elves=0
while IFS= read -r file; do
  head -c4 "$file" | grep -q 'ELF' || continue
  elves=$((elves + 1))
  if readelf -d "$file" | grep NEEDED | grep -Eq "$foreign" ||
     ldd "$file" 2>/dev/null | grep -Eq "$foreign"; then
    ldd "$file"
    echo "$file links Qt $other_qt"
    exit 1
  fi
done < <(find "$prefix" -type f)
echo "installed files of the Qt $qt build: $elves linked, none with Qt $other_qt"
[ "$elves" -ge 4 ]

# A library built with sanitizers needs their run-time in the host as well:
# the hosts are built with the library's compiler and the same sanitizers.
compiler=$(cached CMAKE_CXX_COMPILER)
sanitize=$(cached VELTRANE_SANITIZE)
host_flags=()
[ -n "$sanitize" ] && host_flags=("-fsanitize=$sanitize")

cat >"$work/scene.xml" <<'XML'
<OSGStructure><Group Name="hall"><MatrixTransform Name="lamp"/></Group><Switch/></OSGStructure>
XML

cmake -S "$source_dir/tests/consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_CXX_FLAGS="${host_flags[*]}" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
out=$("$work/cmake-build/consumer" "$work/scene.xml" lamp)
echo "find_package consumer: $out"
[ "$out" = "children 2 type MatrixTransform" ]

export PKG_CONFIG_PATH="$libdir/pkgconfig"
osg_flags=$(pkg-config --cflags --libs openscenegraph-osg)
# shellcheck disable=SC2046
"$compiler" -std=c++17 -fPIC "${host_flags[@]}" "$source_dir/tests/consumer/main.cpp" -o "$work/pc-consumer" \
  $(pkg-config --cflags --libs $name) $osg_flags -Wl,-rpath,"$libdir"
out=$("$work/pc-consumer" "$work/scene.xml" hall)
echo "pkg-config consumer: $out"
[ "$out" = "children 2 type Group" ]

# The installed examples: the scenes complete with their files, and the host.
examples=$prefix/share/$name/examples
for scene in showroom gallery rooms; do
  test -f "$examples/$scene/scene.xml"
done
test -f "$examples/showroom/media/clip.avi"
test -f "$examples/gallery/models/beacon.glb"
# The readers, the glTF one under both of its names.
for module in osgdb_ffmpeg.so osgdb_gltf.so osgdb_glb.so; do
  ls "$libdir"/$name/osgPlugins-*/"$module" >/dev/null
done
test -f "$examples/host/main.cpp"
# The helper that reads model files, beside the readers.
test -x "$libdir/$name/veltrane-model-reader"

# Whether the picture `$1` shows the rooms scene, whose walls are white: a
# share of its pixels (in thousandths) is white, most of the rest is the
# background. An empty window, the camera looking past the scene, is all
# background.
shows_rooms() {
  local white
  white=$(ffmpeg -v error -i "$1" -f rawvideo -pix_fmt gray - | od -An -v -tu1 |
    awk '{ for (i = 1; i <= NF; i++) { n++; if ($i >= 240) w++ } } END { printf "%d", n ? 1000 * w / n : 0 }')
  echo "$1: $white thousandths white"
  [ "$white" -ge 20 ] && [ "$white" -le 600 ]
}

# The host example, as installed, through find_package.
cmake -S "$examples/host" -B "$work/host-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_CXX_FLAGS="${host_flags[*]}" >/dev/null
cmake --build "$work/host-build" >/dev/null
out=$("$work/host-build/veltrane-host" "$examples/rooms/scene.xml" 0.5 "$work/host-cmake.png")
echo "host example (CMake): $out"
[[ "$out" =~ ^[1-9][0-9]*\ frames\ of\ .*rooms/scene.xml$ ]]
shows_rooms "$work/host-cmake.png"

# The same with the README's pkg-config lines and nothing else (but the
# sanitizers of this tree): the plain one, run with the library's folder in
# LD_LIBRARY_PATH, and the one for a prefix outside the system's folders,
# which needs nothing when it runs.
for kind in plain rpath; do
  if [ $kind = plain ]; then
    readme_line=$(grep -E '^c\+\+ main\.cpp .*\$\(pkg-config --cflags --libs veltrane\)$' "$source_dir/README.md")
  else
    readme_line=$(grep -E '^c\+\+ main\.cpp .*\$\(pkg-config --cflags --libs veltrane\) -Wl,-rpath,' "$source_dir/README.md")
  fi
  [ -n "$readme_line" ]
  # The Qt 6 build's package is veltrane-qt6, as the README says.
  readme_line=${readme_line// veltrane)/ $name)}
  echo "README ($kind): $readme_line"
  (cd "$examples/host" && eval "${readme_line/#c++/\"$compiler\" ${host_flags[*]}} -o '$work/pc-host-$kind'")
  if [ $kind = plain ]; then
    out=$(LD_LIBRARY_PATH="$libdir" "$work/pc-host-$kind" "$examples/rooms/scene.xml" 0.5 "$work/host-$kind.png")
  else
    out=$(env -u LD_LIBRARY_PATH "$work/pc-host-$kind" "$examples/rooms/scene.xml" 0.5 "$work/host-$kind.png")
  fi
  echo "host example (pkg-config, $kind): $out"
  [[ "$out" =~ ^[1-9][0-9]*\ frames\ of ]]
  shows_rooms "$work/host-$kind.png"
done

# The README's snippets are the host example's: each line of the section's
# C++ blocks is one of main.cpp's.
snippet=$(awk '/^## /{s=($0 ~ /^## Using the library/)} s&&/^```cpp/{c=1;next} c&&/^```/{c=0} c' "$source_dir/README.md")
[ -n "$snippet" ]
while IFS= read -r line; do
  trimmed=$(echo "$line" | sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//')
  [ -z "$trimmed" ] && continue
  if ! grep -qF -- "$trimmed" "$source_dir/examples/host/main.cpp"; then
    echo "README snippet line not in examples/host/main.cpp: $trimmed"
    exit 1
  fi
done <<<"$snippet"

# The installed viewer links the installed shared library ...
viewer=$prefix/bin/${name/veltrane/veltrane-view}
linked=$(ldd "$viewer" | awk -v lib="lib$name.so" 'index($1, lib) == 1 {print $3}')
if [ -z "$linked" ] || [ "$(readlink -f "$linked")" != "$(readlink -f "$libdir/lib$name.so")" ]; then
  ldd "$viewer"
  echo "the viewer does not link $libdir/lib$name.so"
  exit 1
fi
# ... and sees no header of the library's sources: none of its includes names
# one, and its compile commands do not look into src/.
for header in $(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$source_dir"/tools/veltrane-view/*.h "$source_dir"/tools/veltrane-view/*.cpp | sort -u); do
  if [ -e "$source_dir/src/$header" ]; then
    echo "veltrane-view includes $header from src/"
    exit 1
  fi
done
if [ -f "$build_dir/compile_commands.json" ] &&
   grep '"file": ".*tools/veltrane-view/' -B3 "$build_dir/compile_commands.json" | grep -q -- "-I$source_dir/src"; then
  echo "veltrane-view is compiled with src/ on its include path"
  exit 1
fi
# It runs the installed showroom: every file is there, and it renders.
"$viewer" --check "$examples/showroom/scene.xml"
# The gallery's glTF model loads through the installed reader ...
"$viewer" --check "$examples/gallery/scene.xml"
# ... which any OpenSceneGraph program reads with, given the folder (one built
# without sanitizers cannot load a module built with them).
if [ -z "$sanitize" ]; then
  OSG_LIBRARY_PATH="$libdir/$name" osgconv "$examples/gallery/models/beacon.glb" "$work/beacon.osgt" >/dev/null
  grep -q '"pedestal"' "$work/beacon.osgt"
fi
# A model whose reader crashes is read by the installed helper: the viewer
# reports it and goes on.
mkdir "$work/crash"
printf 'v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 999999999\n' >"$work/crash/crash.obj"
echo '<OSGStructure><Model Name="M" Path="crash.obj"/><Group Name="after"/></OSGStructure>' >"$work/crash/scene.xml"
crashed=$("$viewer" --check "$work/crash/scene.xml" || true)
echo "$crashed" | grep -q 'model file "crash.obj" is not used: its reader crashed' ||
  { echo "the crashing model was not read by the installed helper: $crashed"; exit 1; }
"$viewer" --offscreen --frames 5 --keys 0:m --screenshot "$work/showroom.png" "$examples/showroom/scene.xml" 2>/dev/null
test -s "$work/showroom.png"
echo "installed viewer: ok"

# Both builds in one prefix: the Qt 5 tree beside this Qt 6 one (the test
# command builds both) installs into a prefix of its own first, to show that no
# file is in both, and then into this one.
reference=${build_dir%-qt6}
if [ "$qt" = 6 ] && [ "$reference" != "$build_dir" ] && [ -f "$reference/CMakeCache.txt" ] &&
   [ "$(sed -n 's/^VELTRANE_QT:[A-Z]*=//p' "$reference/CMakeCache.txt")" != 6 ] &&
   ls "$reference"/src/libveltrane.so >/dev/null 2>&1; then
  cmake --install "$reference" --prefix "$work/reference" >/dev/null
  both=$(comm -12 <(cd "$prefix" && find . ! -type d | sort) <(cd "$work/reference" && find . ! -type d | sort))
  if [ -n "$both" ]; then
    echo "installed by both builds: $both"
    exit 1
  fi
  cmake --install "$reference" --prefix "$prefix" >/dev/null
  # Each Qt's project gets its own build; one that has not chosen gets Qt 5's.
  for project_qt in 6 5 none; do
    options=()
    [ "$project_qt" != none ] && options=(-DCONSUMER_QT="$project_qt")
    tree=$work/consumer-$project_qt
    found=$(cmake -S "$source_dir/tests/consumer" -B "$tree" -DCMAKE_PREFIX_PATH="$prefix" "${options[@]}" |
      sed -n 's/^-- Veltrane found in //p')
    cmake --build "$tree" >/dev/null
    expected=Veltrane wanted=libveltrane.so
    [ "$project_qt" = 6 ] && expected=VeltraneQt6 wanted=libveltrane-qt6.so
    echo "a project on Qt $project_qt finds $found"
    [ "$(basename "$found")" = "$expected" ]
    ldd "$tree/consumer" | grep -q "$wanted" || { ldd "$tree/consumer"; exit 1; }
    out=$("$tree/consumer" "$work/scene.xml" lamp)
    [ "$out" = "children 2 type MatrixTransform" ]
  done
  echo "both builds installed side by side: ok"
fi
