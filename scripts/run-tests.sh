#!/usr/bin/env bash
# Checks the layer order; builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (warnings are errors) and runs every test and every benchmark once; then builds the tests that
# run threads with ThreadSanitizer (OVRIX_THREADED_TESTS in tests/CMakeLists.txt) and runs them.
#
# Each test executable runs in a few shards, each one process running its share of the tests in
# an order shuffled from one fixed seed (OVRIX_TEST_SEED, 1 unless set; printed here and by every
# shard), so a test that depends on what ran before it fails here and fails again with that seed:
#   GTEST_TOTAL_SHARDS=8 GTEST_SHARD_INDEX=3 build/asan/tests/keldra_tests --gtest_shuffle \
#     --gtest_random_seed=1
# The time report lists the tests that were skipped (a comparison library is missing).
#
# The sanitizer build uses clang, which compiles this code base under the sanitizers in half to
# two thirds of GCC's time; the ThreadSanitizer build keeps GCC, the SDK's own compiler, so every
# library source still compiles with it, warnings as errors, in each run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/phase.sh

asan_dir=${OVRIX_BUILD_DIR:-build/asan}
tsan_dir=${OVRIX_TSAN_BUILD_DIR:-build/tsan}
jobs=$(nproc)
# Mesa's software rasteriser draws on the calling thread: its own worker threads are not built
# with the sanitizers, which would then see their writes to our read-back memory unordered.
export LP_NUM_THREADS=${LP_NUM_THREADS:-0}
seed=${OVRIX_TEST_SEED:-1}
echo "Tests run shuffled with seed $seed (OVRIX_TEST_SEED)"

# Steps of a phase are chained with &&: the phase's caller tests its status, which turns off
# set -e inside it.
configure_asan() {
  python3 scripts/check-layers.py &&
  python3 scripts/check-draw-order.py &&
  cmake -S . -B "$asan_dir" -G Ninja -DOVRIX_SANITIZE=address -DOVRIX_WARNINGS_AS_ERRORS=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DOVRIX_TEST_SEED="$seed"
}

build_tsan() {
  cmake -S . -B "$tsan_dir" -G Ninja -DOVRIX_SANITIZE=thread -DOVRIX_WARNINGS_AS_ERRORS=ON \
    -DOVRIX_THREADED_TESTS_ONLY=ON -DOVRIX_TEST_SEED="$seed" &&
  cmake --build "$tsan_dir" -j "$jobs"
}

run_tests() {
  ctest --test-dir "$1" --output-on-failure --no-tests=error -j "$jobs"
}

phase "configure (asan)" configure_asan
phase "build (asan)" cmake --build "$asan_dir" -j "$jobs"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  phase "tests (asan)" run_tests "$asan_dir"
phase "configure and build (tsan)" build_tsan
TSAN_OPTIONS=${TSAN_OPTIONS:-second_deadlock_stack=1} phase "tests (tsan)" run_tests "$tsan_dir"
