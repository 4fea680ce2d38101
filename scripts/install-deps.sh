#!/usr/bin/env bash
# Installs the Debian packages the build needs; packages already present are left alone,
# so running it again on a prepared machine does nothing.
#
#   scripts/install-deps.sh          what building the SDK, its host program and benchmarks needs
#   scripts/install-deps.sh --test   that, plus clang with its sanitizer runtimes (the test
#                                    command's sanitizer build) and the libraries the tests
#                                    compare the engine's results with (OpenCV with its sample
#                                    images, Ceres Solver); without them the comparisons are
#                                    skipped
#
# While another package manager holds the package lock (a freshly booted machine often updates
# itself for a minute or more), it waits up to OVRIX_APT_LOCK_WAIT seconds (600) for it.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config lld
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libminizip-dev libdeflate-dev
  libcurl4-openssl-dev libjsoncpp-dev libfreeimage-dev libjpeg62-turbo-dev lzma-dev libssl-dev
  libeigen3-dev libtoon-dev liblapack-dev libhwy-dev
  libxnnpack-dev libpthreadpool-dev libflatbuffers-dev flatbuffers-compiler
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  openssl python3
)
test_packages=(clang libclang-rt-dev libopencv-dev libceres-dev opencv-doc visp-images-data)

case "${1:-}" in
  "") ;;
  --test) packages+=("${test_packages[@]}") ;;
  *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
lock_wait=${OVRIX_APT_LOCK_WAIT:-600}
deadline=$((SECONDS + lock_wait))
output=$(mktemp)
trap 'rm -f "$output"' EXIT

# apt-get, run again while another package manager holds a lock it needs. dpkg's own lock is
# waited for inside apt-get; the package lists' and the download cache's locks are not.
apt_get() {
  while true; do
    if "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@" 2>&1 | tee "$output"; then
      return 0
    fi
    if ! grep -q 'Could not get lock' "$output" || [ $SECONDS -ge $deadline ]; then
      return 1
    fi
    echo "install-deps: another package manager holds the lock; waiting for it"
    sleep 5
  done
}

echo "install-deps: installing ${missing[*]}"
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
