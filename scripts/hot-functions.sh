#!/usr/bin/env bash
# Writes cmake/hot_functions.txt: the functions (link names) that the tester
# executes in a ZTEST and an UPLOAD of the benchmark's 425-member ZIP (its
# members new, then all duplicates) and in a ZTEST of a single file large
# enough for the CRC reader's threads, as callgrind sees them, after what a
# run executes that callgrind cannot see (below). The tester's link lays them side by side at the start
# of its code (CMakeLists.txt, morq_hot_layout), so that a run maps a few
# 64 KiB pieces of the program instead of most of them. Run it after a change
# that renames or adds much of what a run executes; a stale list only costs
# memory, never a wrong result.
#
#   scripts/hot-functions.sh        (builds build-bench/ first; needs valgrind)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORQ_BENCH=ON >/dev/null
cmake --build build-bench -j"${MORQ_JOBS:-6}" >/dev/null
# A short path: the index file names must stay within 64 characters.
work=$(mktemp -d /tmp/MQH-XXXX)
trap 'rm -rf "$work"' EXIT
# A small board from the run benchmark, kept: its configuration, index and ZIP.
board=$(MORQ_BENCH_KEEP=1 MORQ_BENCH_KEYS=1000000 TMPDIR="$work" build-bench/bench/run_bench 1 |
        sed -n 's/^board kept in //p')
# The board of the 10^6-key index: its home holds the MORQ.CFG that names it.
export MORQ_HOME="$board/home1000000"
[ -f "$MORQ_HOME/MORQ.CFG" ] || { echo "no MORQ.CFG in $MORQ_HOME" >&2; exit 1; }
cd "$board/node"
valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/z.out" \
  "$OLDPWD/build-bench/morq" "$board/node/BIG.ZIP" ZTEST >/dev/null 2>&1 || true
rm -f "$board"/index*/MORQ.DAT "$board"/index*/MORQ.PTH
valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/u.out" \
  "$OLDPWD/build-bench/morq" "$board/node/BIG.ZIP" UPLOAD >/dev/null 2>&1 || true
# The same upload again: every member a duplicate, the upload declined.
valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/d.out" \
  "$OLDPWD/build-bench/morq" "$board/node/BIG.ZIP" UPLOAD >/dev/null 2>&1 || true
# A single file of 16 MiB: read in parts by the CRC reader's threads.
head -c $((16 << 20)) /dev/urandom > "$board/node/SINGLE.BIN"
valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/s.out" \
  "$OLDPWD/build-bench/morq" "$board/node/SINGLE.BIN" ZTEST >/dev/null 2>&1 || true
cd "$OLDPWD"
# What every run executes or reads on the machine itself but not under
# valgrind, whose CPU offers no VPCLMULQDQ and whose processes have no vDSO
# and no io_uring: the CRC kernels of each CPU, the start's set-up of the
# vDSO, the C start-up's frame registration, the ring's calls; and the
# read-only data the C library's start reads (a section named by a symbol in
# it is placed as a function is). Each such piece left among cold code costs
# a 64 KiB piece of the program mapped.
cat > "$work/native.txt" <<'LIST'
_ZN12_GLOBAL__N_114Crc32Vclmul256ILm8EEEjjPKvm
_ZN12_GLOBAL__N_113Crc32Clmul128ILm8EEEjjPKvm
_dl_new_object
_dl_add_to_namespace_list
_dl_setup_hash
_dl_vdso_vsym
_dl_lookup_symbol_x
do_lookup_x
check_match
_dl_name_match_p
frame_dummy
register_tm_clones
deregister_tm_clones
__do_global_dtors_aux
__mmap
io_uring_queue_mmap
io_uring_ring_dontfork
io_uring_queue_init_params
io_uring_queue_init
io_uring_register_files_sparse
io_uring_register_buffers
io_uring_unregister_buffers
io_uring_register_files_update
io_uring_get_sqe
io_uring_submit_and_wait
__io_uring_submit
__io_uring_flush_sq
__io_uring_get_cqe
_io_uring_get_cqe
posix_fadvise
preadv2
system_dirs_len
system_dirs
terminator.1
intel_02_known
LIST
# Each function once, in the order callgrind first names it; addresses of
# code without a symbol are left out.
{ cat "$work/native.txt"
  sed -n 's/^c\{0,1\}fn=([0-9]*) \(.*\)$/\1/p' "$work/z.out" "$work/u.out" "$work/d.out" "$work/s.out"
} |
  sed "s/'[0-9]*$//" | grep -v '^0x' | awk '!seen[$0]++' > cmake/hot_functions.txt
# A run that ended before its lookups (no index, say) would give a list
# without them.
grep -q BtreeFindBatch cmake/hot_functions.txt || { echo "the runs made no lookups" >&2; exit 1; }
echo "cmake/hot_functions.txt: $(wc -l < cmake/hot_functions.txt) functions"
