#!/usr/bin/env bash
# Builds the benchmarks and runs them against the private X server and sound
# server that the tests use. Not part of the test suite: they measure.
#   scripts/bench.sh [seconds of movie for the sync measurement, default 60]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELTRANE_BUILD_DIR:-$root/build}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRANE_BUILD_BENCH=ON
cmake --build "$build" -j"$(nproc)" --target bench_movie_reader bench_movie_sync

. "$root/scripts/services.sh"
services_start
trap services_stop EXIT

"$build/bin/bench_movie_reader"
"$build/bin/bench_movie_sync" "${1:-60}"
