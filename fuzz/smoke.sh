#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short, fixed
# time from its seed corpus; any finding (crash, sanitizer report, timeout,
# memory limit) fails the run and leaves the input in build-fuzz/findings/.
#
#   bash fuzz/smoke.sh                  # every target, 30 s each
#   FUZZ_SECONDS=1800 bash fuzz/smoke.sh zip_walk_fuzz   # a long run of one target
#
# A finding becomes a regression input: copy it to fuzz/regressions/<target>/,
# where the normal test suite replays it (ctest -R fuzz_replay).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-30}

mkdir -p "$build"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMORQ_FUZZ=ON -DMORQ_TESTS=OFF > "$build/configure.log" 2>&1 || {
  cat "$build/configure.log"; exit 1; }

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$root"/fuzz/*_fuzz.cc; do targets+=("$(basename "$src" .cc)"); done
fi
cmake --build "$build" --target "${targets[@]}"

# A size an input states can ask a library (libarchive's 7-Zip reader, say)
# for an allocation far beyond any machine. The tester runs such decoders
# where malloc then answers NULL (and in a child under an address-space
# limit), which the libraries check; let the sanitizer's malloc answer the
# same instead of stopping, so that only real faults are findings.
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1}

mkdir -p "$build/findings"
dict=()
[ -f "$root/fuzz/morq.dict" ] && dict=(-dict="$root/fuzz/morq.dict")
failed=0
for t in "${targets[@]}"; do
  work=$(mktemp -d)
  [ -d "$root/fuzz/corpus/$t" ] && cp -r "$root/fuzz/corpus/$t/." "$work/"
  [ -d "$root/fuzz/regressions/$t" ] && cp -r "$root/fuzz/regressions/$t/." "$work/"
  echo "== $t: ${seconds}s"
  if ! "$build/fuzz/$t" "$work" "${dict[@]}" -max_total_time="$seconds" -max_len=65536 \
      -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$t-" 2> "$build/findings/$t.log"; then
    echo "!! $t found a fault; see $build/findings/$t.log"
    tail -40 "$build/findings/$t.log"
    failed=1
  else
    grep -E 'stat::number_of_executed_units|stat::average_exec_per_sec|cov:' "$build/findings/$t.log" \
      | tail -3 || true
  fi
  rm -rf "$work"
done
exit $failed
