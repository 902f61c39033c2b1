#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELTRANE_BUILD_DIR:-$root/build}
jobs=$(nproc)

bash "$root/scripts/setup.sh"

werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRANE_WERROR=$werror
cmake --build "$build" -j"$jobs"

. "$root/scripts/services.sh"
services_start
trap services_stop EXIT

ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600
