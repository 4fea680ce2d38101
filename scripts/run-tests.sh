#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${OVRIX_BUILD_DIR:-build/asan}
jobs=$(nproc)
cmake -S . -B "$build_dir" -G Ninja -DOVRIX_SANITIZE=address
cmake --build "$build_dir" -j "$jobs"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
