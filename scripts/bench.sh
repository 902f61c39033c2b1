#!/usr/bin/env bash
# Installs what is missing, builds a Release tree with the benchmarks and runs
# every benchmark, each printing its results and then its ratio tables.
# Extra arguments go to every benchmark (e.g. --benchmark_filter=load/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELTRANE_BENCH_DIR:-$root/build-bench}
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELTRANE_BUILD_BENCH=ON \
  -DVELTRANE_BUILD_TESTS=OFF -DVELTRANE_BUILD_TOOLS=OFF
cmake --build "$build" -j"$jobs"

status=0
for bench in "$build"/bench/bench_*; do
  [ -x "$bench" ] && [ -f "$bench" ] || continue
  echo
  echo "######## $(basename "$bench")"
  "$bench" "$@" || status=1
done
exit $status
