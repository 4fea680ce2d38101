#!/usr/bin/env bash
# Builds the SDK (optimised) and runs the headless host program, which tracks a picture through
# a rendered camera sequence; arguments go to the host (--target IMAGE --background IMAGE).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${OVRIX_BUILD_DIR:-build/release}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVRIX_BUILD_TESTS=OFF -DOVRIX_BUILD_BENCHMARKS=OFF
cmake --build "$build_dir" --target ovrix_host
"$build_dir/examples/ovrix_host" --output "$build_dir/host-output" "$@"
