#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench/) and prints every speed and
# memory figure beside its peer, each table from programs run side by side
# in one process:
#   whole tester runs beside unzip -Z1 (10^6 and 10^7 keys; warm, cold, UPLOAD),
#   uploads with nested ZIPs beside unzip, ARJ and RAR uploads beside 7zz l,
#   the virus scan beside clamdscan, morq-index rebuild, remove, prune,
#   compact and check beside cp and SQLite, import beside a Python walk and
#   cksum, the index lock under 32 uploads at once, and the CRC-32 beside
#   zlib, libdeflate, ISA-L and a plain read loop.
#
#   scripts/bench.sh [RUNS]       (default 15 paired runs a row)
#   MORQ_BENCH_KEYS=1000000 scripts/bench.sh   other index sizes for the whole runs
#   MORQ_BENCH_LARGE=1 ...        adds ZTEST at 10^8 keys beside 10^6: an index
#                                 made level by level (about 15 s and 2.9 GB in
#                                 MORQ_BENCH_DIR, else TMPDIR or /tmp; removed)
#   MORQ_BENCH_TOOL_ENTRIES=1000000,10000000 ...  the sizes of the morq-index rows
#                                 (default 10^6; 10^7 adds about 5 minutes)
#   MORQ_BENCH_DROP_CACHES=1 ...  cold rows with the whole page cache dropped (root)
#   MORQ_BEFORE=path/to/morq ...  an earlier tester paired in the whole runs, the
#                                 nested, kinds and lock rows (and that build's
#                                 crc32_bench, when beside it, run in the same sitting)
#   MORQ_INDEX_BEFORE=path/to/morq-index ...  an earlier morq-index beside check,
#                                 rebuild, compact and import (default: the one
#                                 beside MORQ_BEFORE, when there is one)
#
# Each row stands beside its peer and, where one was measured, its floor: the
# ratio a minimal program making exactly the same reads and writes reached;
# and beside its goal where there is one. The machine's load (uptime) is
# printed before each table.
#
# Takes several minutes (the 10^7-key index is built first); the machine
# should be otherwise idle for figures worth comparing.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-15}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
scripts/setup.sh build-bench -DCMAKE_BUILD_TYPE=Release -DMORQ_BENCH=ON >"$log" 2>&1 || {
  cat "$log"
  exit 1
}
b=build-bench/bench
before=${MORQ_BEFORE:-}
if [ -n "$before" ] && [ -z "${MORQ_INDEX_BEFORE:-}" ] && [ -x "$(dirname "$before")/morq-index" ]; then
  export MORQ_INDEX_BEFORE="$(dirname "$before")/morq-index"
fi
load() { echo "== $1   ($(uptime | sed 's/.*load/load/'))"; }
keys=${MORQ_BENCH_KEYS:-1000000,10000000}
[ "${MORQ_BENCH_LARGE:-0}" = 1 ] && keys="$keys,100000000"
load "whole runs"
TMPDIR=${MORQ_BENCH_DIR:-${TMPDIR:-/tmp}} MORQ_BENCH_KEYS=$keys \
  MORQ_BENCH_SINGLE_MIB=${MORQ_BENCH_SINGLE_MIB:-1024} "$b/run_bench" "$runs"
load "false duplicates with and without the size file"
"$b/size_match_bench"
load "nested ZIPs"
"$b/nested_bench" "$runs" ${before:+"$before"}
load "ARJ and RAR uploads beside 7zz l"
"$b/kinds_bench" "$runs"
load "virus scan beside clamdscan --stream"
"$b/scan_bench" "$runs" || [ $? -eq 77 ]
for entries in $(echo "${MORQ_BENCH_TOOL_ENTRIES:-1000000}" | tr ',' ' '); do
  load "morq-index check, rebuild, remove, prune, compact ($entries entries)"
  "$b/index_tool_bench" "$entries"
done
load "morq-index import"
"$b/import_bench"
load "the index lock: 32 uploads at once, readers beside an upload, the lock's hold"
"$b/lock_bench" "$runs"
crc() {
  "$1" --benchmark_filter='File/(FileCrc32|read-256KiB)' --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true
}
load "CRC-32 of a whole file"
crc "$b/crc32_bench"
earlier_crc="$(dirname "${before:-.}")/bench/crc32_bench"
if [ -n "$before" ] && [ -x "$earlier_crc" ]; then
  load "CRC-32 of a whole file, the earlier build ($earlier_crc)"
  crc "$earlier_crc"
fi
