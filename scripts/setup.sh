#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test morq, then
# configures and builds it. Usage: scripts/setup.sh [build-dir] [cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ clang libgtest-dev libgmock-dev unzip zip libcli11-dev
          libbenchmark-dev zlib1g-dev libdeflate-dev libsqlite3-dev liblmdb-dev libisal-dev
          libclang-rt-14-dev libinih-dev arj 7zip)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=${1:-build}
shift || true
cmake -S . -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
