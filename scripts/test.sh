#!/usr/bin/env bash
# Installs what is missing (what building and running need, and what the tests
# add: see scripts/setup.sh), builds morq and runs every test: the plain build,
# then the product code alone under clang with its warnings as errors (g++
# builds it in the plain build), then the AddressSanitizer + UBSan build, then
# a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/setup.sh build
(cd build && ctest --output-on-failure -j"$jobs")

scripts/setup.sh build-clang -DMORQ_TESTS=OFF -DMORQ_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

scripts/setup.sh build-asan -DMORQ_SANITIZE=ON
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
   ctest --output-on-failure -j"$jobs")

if [ -x fuzz/smoke.sh ]; then
  fuzz/smoke.sh
fi
