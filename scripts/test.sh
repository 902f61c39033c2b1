#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite, in stages:
#   normal  the build with the project's compiler and its full ctest run
#   asan    a clang tree with AddressSanitizer (LeakSanitizer on) and
#           UndefinedBehaviorSanitizer, and the full ctest run in it
#   tsan    a clang tree with ThreadSanitizer that builds and runs only the
#           tests labelled "threads" (the target veltrane_threads_tests
#           builds exactly those; see cmake/VeltraneTests.cmake)
#   fuzz    a clang tree with the libFuzzer targets of fuzz/, each run for a
#           bounded time from its seed corpus in fuzz/corpus/<target>/
#   qt6     the build for Qt 6 (-DVELTRANE_QT=6) with the project's compiler,
#           and its full ctest run
# A report from any sanitizer, a leak or a fuzz finding fails the run.
#
# Settings (environment):
#   VELTRANE_TEST_STAGES    the stages to run (default "normal asan tsan fuzz qt6")
#   VELTRANE_FUZZ_SECONDS   seconds per fuzz target (default 20; 0 runs each
#                           corpus input once and fuzzes nothing)
#   VELTRANE_BUILD_DIR      the normal tree (default build); the others sit
#                           beside it with the suffixes -asan, -tsan, -fuzz,
#                           -qt6
#   VELTRANE_JOBS           parallel build and test jobs (default: all cores)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELTRANE_BUILD_DIR:-$root/build}
jobs=${VELTRANE_JOBS:-$(nproc)}
stages=${VELTRANE_TEST_STAGES:-normal asan tsan fuzz qt6}
fuzz_seconds=${VELTRANE_FUZZ_SECONDS:-20}
sanitizers=$root/tests/sanitizers

bash "$root/scripts/setup.sh"

werror=OFF
[ -n "${CI:-}" ] && werror=ON
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

has_stage() { [[ " $stages " == *" $1 "* ]]; }

stage_start=0
stage() {
  stage_start=$SECONDS
  echo "=== $1"
}
stage_done() {
  echo "=== $1 took $((SECONDS - stage_start)) s"
}

configure() {
  local tree=$1
  shift
  # An existing tree keeps its generator.
  local gen=("${generator[@]}")
  [ -f "$tree/CMakeCache.txt" ] && gen=()
  cmake -S "$root" -B "$tree" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRANE_WERROR=$werror "$@"
}

# The sanitizer trees: clang, and optimised only as far as the sanitizers want
# (-O1), with line tables for their reports; this compiles about a third faster
# than -O2 -g.
clang_tree=(-DCMAKE_CXX_COMPILER=clang++ "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only")

# Each sanitizer stops the process at its first report, so that ctest sees the
# failure. The suppression files list only what belongs to the libraries below.
suppressions() { [ -f "$sanitizers/$1" ] && echo ":suppressions=$sanitizers/$1"; true; }
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:check_initialization_order=1:strict_init_order=1"
export LSAN_OPTIONS="print_suppressions=0$(suppressions lsan.supp)"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1$(suppressions ubsan.supp)"
# Qt, GLib, GStreamer and Mesa are not built with the sanitizer and their locks
# wait on futexes that it cannot see; what they hand between threads would show
# as raced on in their calls to memcpy and free. Those calls are not checked;
# every access that Veltrane's own code makes still is.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1$(suppressions tsan.supp)"

# A stage whose tests fail does not stop the later ones, so that one run
# reports everything; the command fails at the end. A build that fails stops it.
failed_stages=()

services_started=
start_services() {
  [ -n "$services_started" ] && return
  . "$root/scripts/services.sh"
  services_start
  trap services_stop EXIT
  services_started=1
}

if has_stage normal; then
  stage "normal build"
  # The benchmarks are built (not run) with the normal tree, so that they keep
  # building.
  configure "$build" -DVELTRANE_BUILD_BENCH=ON
  cmake --build "$build" -j"$jobs"
  stage_done "normal build"
  start_services
  stage "normal tests"
  ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600 || failed_stages+=("normal tests")
  stage_done "normal tests"
fi

if has_stage asan; then
  stage "address and undefined behaviour sanitizer build"
  configure "$build-asan" "${clang_tree[@]}" -DVELTRANE_SANITIZE=address,undefined
  cmake --build "$build-asan" -j"$jobs"
  stage_done "address and undefined behaviour sanitizer build"
  start_services
  stage "address and undefined behaviour sanitizer tests"
  # Mesa's driver is unloaded when a GL context's display closes, and what it
  # still held then looks leaked. Preloaded, it stays, and so does the memory
  # it refers to.
  preload=$(find /usr/lib /usr/lib64 -name swrast_dri.so -path '*dri*' 2>/dev/null | head -1 || true)
  LD_PRELOAD="${preload}${LD_PRELOAD:+:$LD_PRELOAD}" \
    ctest --test-dir "$build-asan" --output-on-failure -j"$jobs" --timeout 1200 ||
    failed_stages+=("address and undefined behaviour sanitizer tests")
  stage_done "address and undefined behaviour sanitizer tests"
fi

if has_stage tsan; then
  stage "thread sanitizer build"
  configure "$build-tsan" "${clang_tree[@]}" -DVELTRANE_SANITIZE=thread -DVELTRANE_BUILD_TOOLS=OFF
  cmake --build "$build-tsan" -j"$jobs" --target veltrane_threads_tests
  stage_done "thread sanitizer build"
  start_services
  stage "thread sanitizer tests"
  ctest --test-dir "$build-tsan" --output-on-failure -j"$jobs" --timeout 1200 -L threads ||
    failed_stages+=("thread sanitizer tests")
  stage_done "thread sanitizer tests"
fi

if has_stage fuzz; then
  stage "fuzz build"
  configure "$build-fuzz" "${clang_tree[@]}" -DVELTRANE_SANITIZE=address,undefined \
    -DVELTRANE_BUILD_FUZZ=ON -DVELTRANE_BUILD_TESTS=OFF -DVELTRANE_BUILD_TOOLS=OFF
  fuzz_targets=()
  for source in "$root"/fuzz/fuzz_*.cpp; do
    fuzz_targets+=("$(basename "$source" .cpp)")
  done
  cmake --build "$build-fuzz" -j"$jobs" --target "${fuzz_targets[@]}"
  stage_done "fuzz build"
  start_services
  stage "fuzz runs, $fuzz_seconds s per target"
  mkdir -p "$build-fuzz/artifacts" "$build-fuzz/logs"
  summary=()
  failed=0
  for target in "${fuzz_targets[@]}"; do
    # New inputs go to the tree's own corpus folder; the committed seeds are
    # only read.
    work="$build-fuzz/corpus/$target"
    mkdir -p "$work"
    options=(-timeout=10 -rss_limit_mb=4096 -max_len=16384 -print_final_stats=1
             -artifact_prefix="$build-fuzz/artifacts/$target-")
    [ -f "$root/fuzz/$target.dict" ] && options+=(-dict="$root/fuzz/$target.dict")
    if [ "$fuzz_seconds" -gt 0 ]; then
      options+=(-max_total_time="$fuzz_seconds")
    else
      options+=(-runs=0)
    fi
    log="$build-fuzz/logs/$target.log"
    if "$build-fuzz/fuzz/$target" "${options[@]}" "$work" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
      runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
      summary+=("$target: ${runs:-?} inputs")
    else
      failed=1
      summary+=("$target: FAILED, see $log and $build-fuzz/artifacts/")
      tail -60 "$log"
    fi
  done
  printf 'fuzz: %s\n' "${summary[@]}"
  stage_done "fuzz runs"
  [ "$failed" -eq 0 ] || failed_stages+=("fuzz runs")
fi

# The Qt 6 tree: the same suite against Qt 6 (the sanitizer and fuzz trees are
# the Qt 5 build's). Its install and package tests also install the Qt 5 tree
# beside it when that is built.
if has_stage qt6; then
  stage "qt6 build"
  configure "$build-qt6" -DVELTRANE_QT=6
  cmake --build "$build-qt6" -j"$jobs"
  stage_done "qt6 build"
  start_services
  stage "qt6 tests"
  ctest --test-dir "$build-qt6" --output-on-failure -j"$jobs" --timeout 600 || failed_stages+=("qt6 tests")
  stage_done "qt6 tests"
fi

if [ ${#failed_stages[@]} -gt 0 ]; then
  printf '=== FAILED: %s\n' "${failed_stages[@]}"
  exit 1
fi
echo "=== all stages passed"
