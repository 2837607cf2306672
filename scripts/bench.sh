#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench/) and prints every speed and
# memory figure beside its peer, each table from programs run side by side
# in one process:
#   whole tester runs beside unzip -Z1 (10^6 and 10^7 keys; warm, cold, UPLOAD),
#   uploads with nested ZIPs beside unzip, the virus scan beside clamdscan,
#   morq-index rebuild, remove, prune,
#   compact and check beside cp and SQLite, import beside a Python walk and
#   cksum, the index lock under 32 uploads at once (an earlier build paired
#   with MORQ_BEFORE), and the CRC-32 beside zlib, libdeflate, ISA-L and a
#   plain read loop.
#
#   scripts/bench.sh [RUNS]       (default 15 paired runs a row)
#   MORQ_BENCH_KEYS=1000000 scripts/bench.sh   other index sizes for the whole runs
#   MORQ_BENCH_DROP_CACHES=1 ...  cold rows with the whole page cache dropped (root)
#   MORQ_BEFORE=path/to/morq ...  an earlier tester paired in the whole runs
#   MORQ_INDEX_BEFORE=path/to/morq-index ...  an earlier morq-index beside rebuild and compact
#
# Each row stands beside its peer and, where one was measured, its floor: the
# ratio a minimal program making exactly the same reads and writes reached.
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
echo "== whole runs"
MORQ_BENCH_KEYS=${MORQ_BENCH_KEYS:-1000000,10000000} MORQ_BENCH_SINGLE_MIB=${MORQ_BENCH_SINGLE_MIB:-1024} \
  "$b/run_bench" "$runs"
echo "== false duplicates with and without the size file"
"$b/size_match_bench"
echo "== nested ZIPs"
"$b/nested_bench" "$runs"
echo "== virus scan beside clamdscan --stream"
"$b/scan_bench" "$runs" || [ $? -eq 77 ]
echo "== morq-index check, rebuild, remove, prune, compact"
"$b/index_tool_bench"
echo "== morq-index import"
"$b/import_bench"
echo "== the index lock: 32 uploads at once, readers beside an upload, the lock's hold"
"$b/lock_bench" "$runs"
echo "== CRC-32 of a whole file"
"$b/crc32_bench" --benchmark_filter='File/(FileCrc32|read-256KiB)' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true
