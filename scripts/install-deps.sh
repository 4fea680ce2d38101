#!/usr/bin/env bash
# Installs the Debian packages the build needs; packages already present are left alone,
# so running it again on a prepared machine does nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libminizip-dev
  libcurl4-openssl-dev libjsoncpp-dev libfreeimage-dev libjpeg62-turbo-dev lzma-dev libssl-dev
  libeigen3-dev libtoon-dev liblapack-dev libhwy-dev
  libxnnpack-dev libpthreadpool-dev libflatbuffers-dev flatbuffers-compiler
  openssl python3
)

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

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
