#!/usr/bin/env bash
# ctest-labels: install
# Installs the build into a fresh prefix and builds two host programs against
# it: one through find_package(Veltrane), one through pkg-config.
set -euo pipefail
source_dir=$1
build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
test -f "$work/prefix/include/veltrane.h"
ls "$work/prefix"/lib*/libveltrane.so* >/dev/null
# Only the public header is installed.
[ "$(find "$work/prefix/include" -type f | wc -l)" -eq 1 ]
# The scene schema for authors' editors, as the source tree has it.
cmp "$source_dir/docs/scene.xsd" "$work/prefix/share/veltrane/scene.xsd"

# A library built with sanitizers needs their run-time in the host as well:
# the hosts are built with the library's compiler and the same sanitizers.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; }
compiler=$(cached CMAKE_CXX_COMPILER)
sanitize=$(cached VELTRANE_SANITIZE)
host_flags=()
[ -n "$sanitize" ] && host_flags=("-fsanitize=$sanitize")

cat >"$work/scene.xml" <<'XML'
<OSGStructure><Group Name="hall"><MatrixTransform Name="lamp"/></Group><Switch/></OSGStructure>
XML

cmake -S "$source_dir/tests/consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_CXX_FLAGS="${host_flags[*]}" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
out=$("$work/cmake-build/consumer" "$work/scene.xml" lamp)
echo "find_package consumer: $out"
[ "$out" = "children 2 type MatrixTransform" ]

libdir=$(dirname "$(ls "$work/prefix"/lib*/libveltrane.so | head -n1)")
export PKG_CONFIG_PATH="$libdir/pkgconfig"
osg_flags=$(pkg-config --cflags --libs openscenegraph-osg)
# shellcheck disable=SC2046
"$compiler" -std=c++17 -fPIC "${host_flags[@]}" "$source_dir/tests/consumer/main.cpp" -o "$work/pc-consumer" \
  $(pkg-config --cflags --libs veltrane) $osg_flags -Wl,-rpath,"$libdir"
out=$("$work/pc-consumer" "$work/scene.xml" hall)
echo "pkg-config consumer: $out"
[ "$out" = "children 2 type Group" ]
