#!/usr/bin/env bash
# Installs what is missing, builds a Release tree with the benchmarks and runs
# every benchmark, each printing its results and then its ratio tables, against
# the private X server and sound server that the tests use.
# Extra arguments go to every Google Benchmark (e.g. --benchmark_filter=load/).
# VELTRANE_BENCH_SYNC_SECONDS sets how long the movie sync measurement plays
# (default 60; 0 skips it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELTRANE_BENCH_DIR:-$root/build-bench}
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELTRANE_BUILD_BENCH=ON \
  -DVELTRANE_BUILD_TESTS=OFF -DVELTRANE_BUILD_TOOLS=OFF
cmake --build "$build" -j"$jobs"

. "$root/scripts/services.sh"
services_start
trap services_stop EXIT

status=0
for bench in "$build"/bench/bench_*; do
  [ -x "$bench" ] && [ -f "$bench" ] || continue
  [ "$(basename "$bench")" = bench_movie_sync ] && continue
  echo
  echo "######## $(basename "$bench")"
  "$bench" "$@" || status=1
done

sync_seconds=${VELTRANE_BENCH_SYNC_SECONDS:-60}
if [ "$sync_seconds" != 0 ]; then
  echo
  echo "######## bench_movie_sync"
  "$build/bench/bench_movie_sync" "$sync_seconds" || status=1
fi
exit $status
