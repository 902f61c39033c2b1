#!/usr/bin/env bash
# Makes the seed corpus of fuzz_gltf_reader with the project's veltrane-assets
# (its glTF builder): small models of every form (.gltf with an embedded or an
# external buffer, .glb), primitive mode, alpha mode and interpolation, each
# well under the 16 KB that the fuzz stage lets an input grow to. Run with the
# build tree that holds bin/veltrane-assets (default: build); writes
# fuzz/corpus/fuzz_gltf_reader/ (the files are committed, so this is needed
# only to change them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target veltrane-assets >/dev/null
out=$root/fuzz/corpus/fuzz_gltf_reader
rm -rf "$out"
"$build/bin/veltrane-assets" gltf-seeds "$out"
ls -l "$out"
