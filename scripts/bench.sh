#!/usr/bin/env bash
# Installs what is missing, builds a Release tree with the benchmarks and the
# tools they measure (the viewer, the showroom), and runs every benchmark, each
# printing its results and then its ratio tables, against the private X server
# and sound server that the tests use.
# Extra arguments go to every Google Benchmark (e.g. --benchmark_filter=load/);
# the measurements that are no Google Benchmarks (the viewer's processor time
# and memory, the movie sync) take none.
# VELTRANE_BENCH_SYNC_SECONDS sets how long the movie sync measurement plays
# (default 60; 0 skips it). It plays twice: on the machine as it is, and again
# while the machine is loaded as VELTRANE_BENCH_SYNC_LOAD says (bench_movie_sync
# --load: "burn", one busy process per core, the default; "build", a parallel
# build of the project; "none" skips the second run).
# Every program that bench/ holds must build and run: one that is missing,
# cannot run or fails makes the script fail, after the others have run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELTRANE_BENCH_DIR:-$root/build-bench}
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELTRANE_BUILD_BENCH=ON \
  -DVELTRANE_BUILD_TESTS=OFF -DVELTRANE_BUILD_TOOLS=ON
cmake --build "$build" -j"$jobs"

. "$root/scripts/services.sh"
services_start
trap services_stop EXIT

sync_seconds=${VELTRANE_BENCH_SYNC_SECONDS:-60}
sync_load=${VELTRANE_BENCH_SYNC_LOAD:-burn}
status=0
failed=()
for source in "$root"/bench/bench_*.cpp; do
  name=$(basename "$source" .cpp)
  args=()
  case $name in
    bench_swapcount) continue ;;  # the viewer measurement's preloaded frame counter
    bench_viewer | bench_viewer_memory) ;;
    bench_movie_sync)
      [ "$sync_seconds" = 0 ] && continue
      args=("$sync_seconds")
      ;;
    *) args=("$@") ;;
  esac
  echo
  echo "######## $name"
  bench=$build/bench/$name
  if [ ! -x "$bench" ]; then
    echo "$name was not built"
    failed+=("$name (not built)")
    status=1
    continue
  fi
  if ! "$bench" ${args[@]+"${args[@]}"}; then
    failed+=("$name")
    status=1
  fi
  if [ "$name" = bench_movie_sync ] && [ "$sync_load" != none ]; then
    echo
    echo "######## $name --load=$sync_load"
    if ! "$bench" "$sync_seconds" "--load=$sync_load"; then
      failed+=("$name --load=$sync_load")
      status=1
    fi
  fi
done

echo
if [ $status = 0 ]; then
  echo "every benchmark ran"
else
  echo "failed: ${failed[*]}"
fi
exit $status
