#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks, then configures and builds morq.
#
#   scripts/setup.sh [build-dir] [cmake options...]          build, run and test
#   scripts/setup.sh --board [build-dir] [cmake options...]  build and run only
#
# A board machine needs only the first list below (--board; the programs are
# built without the tests). Developers and CI also get the second: the test,
# benchmark and fuzzing tools.
set -euo pipefail
cd "$(dirname "$0")/.."

# Building and running morq, morq-index and morq-hook.
build_run=(cmake ninja-build g++ libcli11-dev libinih-dev nlohmann-json3-dev scdoc
           lld    # lays out the code a run executes side by side (CMakeLists.txt)
           # archive decoding: libarchive and liblhasa with the static
           # archives of what libarchive's readers need
           zlib1g-dev libarchive-dev liblhasa-dev liblzma-dev libbz2-dev libzstd-dev liblz4-dev
           liburing-dev  # the batched lookups' reads from the page cache (index/read_ahead.h)
           unzip  # the external extractor for nested archives no library decodes
           zip)   # the demo makes its sample uploads with it
# What the tests, the benchmarks and the fuzz targets add.
tests=(clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
       libdeflate-dev libsqlite3-dev liblmdb-dev libisal-dev
       man-db groff-base dpkg-dev  # the manual-page check and the .deb
       universal-ctags  # the check of file-local names (tests/local_names_test.sh)
       arj 7zip jlha-utils gcab arc  # fixtures of the archive kinds besides ZIP
       pure-ftpd curl openssl  # morq-hook behind a real FTP server
       clamav-daemon clamdscan  # the virus scan against a real clamd, and its peer
       nettle-dev)  # MD5 for the signature database the scan tests make

board=0
if [ "${1:-}" = --board ]; then
  board=1
  shift
fi
packages=("${build_run[@]}")
((board)) || packages+=("${tests[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  # Installing a server (pure-ftpd) must start no service: a policy-rc.d that
  # answers "not now" stands while apt runs, unless the machine has its own.
  policy=/usr/sbin/policy-rc.d
  made_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
    made_policy=1
  fi
  status=0
  $SUDO env RUNLEVEL=1 DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
  ((made_policy)) && $SUDO rm -f "$policy"
  ((status == 0)) || exit "$status"
fi

build=${1:-build}
shift || true
if ((board)); then
  set -- -DMORQ_TESTS=OFF "$@"
else
  set -- -DMORQ_TESTS=ON "$@"
fi
cmake -S . -B "$build" -G Ninja "$@" >/dev/null
# MORQ_JOBS bounds the build on a machine shared with other builders.
cmake --build "$build" -j"${MORQ_JOBS:-$(nproc)}"
