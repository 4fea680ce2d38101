#!/usr/bin/env bash
# Runs the fuzz targets with libFuzzer:
#
#   fuzz/run-fuzzers.sh [-t seconds] [-j parallel] [Target...]
#
# Builds build/fuzz with clang (AddressSanitizer, UndefinedBehaviorSanitizer and the fuzzer's
# coverage), writes the seeds our writers make, then runs every target (or the ones named),
# `parallel` at a time (3 unless given), each for `seconds` (600 unless given), starting from
# the seeds and the regression corpus. New inputs go to build/fuzz/work/<Target>/, findings
# (crashes, sanitizer reports, leaks, inputs slower than 25 s or needing more than 2 GB) to
# build/fuzz/findings/<Target>/, the fuzzer's output to build/fuzz/logs/<Target>.log. The end
# prints each target's executions and coverage; the exit status is 1 when anything was found,
# when a target has no seeds, or when a target ran no input at all.
#
# A finding, once fixed, is copied into fuzz/corpus/<Target>/: CI replays that corpus through
# the same entry points (ctest -R FuzzReplay), so it cannot come back.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=600
parallel=3
while getopts "t:j:" option; do
  case $option in
    t) seconds=$OPTARG ;;
    j) parallel=$OPTARG ;;
    *) sed -n '2,4p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(BinaryStream ZipMemory JsonStream ImageDecode LayerRecord MultipartBody ZipExtract ConfigFile CameraJpeg
    TargetCollection Forest UrlValidation DisplaySettings MapCollectionArchive TargetArchive NeuralNetwork
    EdgeVisibility CloudReply KeypointModel EdgeModel InstantConversions CameraFrameTextures
    PublicApiReads)
fi

if ! command -v clang >/dev/null || ! command -v clang++ >/dev/null; then
  echo "run-fuzzers: the fuzz targets are built with clang's libFuzzer, and clang is not installed." >&2
  echo "Install it with: sudo apt-get install clang" >&2
  exit 1
fi

build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOVRIX_BUILD_FUZZERS=ON -DOVRIX_SANITIZE=address \
  -DOVRIX_BUILD_TESTS=OFF -DOVRIX_BUILD_BENCHMARKS=OFF -DOVRIX_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j "$parallel" --target ovrix_fuzz_seeds "${targets[@]/#/ovrix_fuzz_}"
rm -rf "$build/seeds"
"$build/fuzz/ovrix_fuzz_seeds" "$build/seeds"
mkdir -p "$build/logs"

# A target without seeds would start from nothing: libFuzzer may stop at once, and the run
# would look like a clean one.
missing=0
for target in "${targets[@]}"; do
  if [ -z "$(ls -A "$build/seeds/$target" 2>/dev/null)" ]; then
    echo "run-fuzzers: $target has no seeds (nothing in $build/seeds/$target); add them to fuzz/seeds/SeedWriter.cpp" >&2
    missing=1
  fi
done
[ "$missing" -eq 0 ] || exit 1

# Mesa's software rasteriser (the edge model's renderer) draws on the calling thread: its own
# worker threads are not built with the sanitizers.
export LP_NUM_THREADS=${LP_NUM_THREADS:-0}

run_target() {
  local target=$1
  local corpora=("$build/work/$target" "$build/seeds/$target")
  [ -d "fuzz/corpus/$target" ] && corpora+=("fuzz/corpus/$target")
  mkdir -p "$build/work/$target" "$build/findings/$target"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/ovrix_fuzz_$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$target/" "${corpora[@]}" \
    >"$build/logs/$target.log" 2>&1 || true
}
export -f run_target
export build seconds

printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_target {}'

found=0
printf '%-14s %14s %10s %10s  %s\n' target executions coverage features findings
for target in "${targets[@]}"; do
  log="$build/logs/$target.log"
  executions=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || echo '?')
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || echo '?')
  features=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || echo '?')
  findings=$(find "$build/findings/$target" -type f | wc -l)
  [ "$findings" -gt 0 ] && found=1
  note=
  # A target that ran nothing was not fuzzed: that fails the run as a finding would.
  if ! [ "$executions" -gt 0 ] 2>/dev/null; then
    found=1
    note="  did not run: see $log"
  fi
  printf '%-14s %14s %10s %10s  %s%s\n' "$target" "$executions" "$coverage" "$features" "$findings" "$note"
done
exit $found
