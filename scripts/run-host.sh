#!/usr/bin/env bash
# Builds the SDK (optimised) and runs a headless host program that tracks a picture through a
# rendered camera sequence. By default the app on the public API (ovrix_api_host: the SDK object
# renders into its own view, the camera delivers samples, the app draws the tracked outline);
# with --universal the host on the generic platform component (ovrix_host). Other arguments go
# to the host (--target IMAGE --background IMAGE).
set -euo pipefail
cd "$(dirname "$0")/.."
host=ovrix_api_host
arguments=()
for argument in "$@"; do
  if [[ "$argument" == "--universal" ]]; then
    host=ovrix_host
  else
    arguments+=("$argument")
  fi
done
build_dir=${OVRIX_BUILD_DIR:-build/release}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVRIX_BUILD_TESTS=OFF -DOVRIX_BUILD_BENCHMARKS=OFF
cmake --build "$build_dir" --target "$host"
# Mesa's software rasteriser then draws on the drawing thread instead of starting a thread per core.
export LP_NUM_THREADS=${LP_NUM_THREADS:-0}
"$build_dir/examples/$host" --output "$build_dir/host-output" "${arguments[@]+"${arguments[@]}"}"
