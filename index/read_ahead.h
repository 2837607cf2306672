// The reads the batched lookups make besides the ordinary positioned read:
// one that the page cache serves at once or refuses (it never waits for the
// disk), the same for many places at once through one submission, and a hint
// that starts reading a place from the disk without waiting for it, so that
// the nodes of one level of a cold index arrive together instead of one after
// another. None is made while a test's fault hook watches (the caller then
// reads each node the ordinary way). Used by the index file table. Internal
// to index/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace btree_io {

// All `len` bytes at `pos` when the page cache holds them; false (nothing
// promised about buf) when the read would wait or fails.
[[nodiscard]] bool ReadIfCached(int fd, void* buf, size_t len, uint64_t pos);

// One place of ReadManyIfCached: in, where and how much; out, where its
// bytes are and how many of its first bytes came (a read the cache holds
// only the start of comes short).
struct CachedRead {
  uint64_t pos = 0;
  const unsigned char* data = nullptr;
  uint32_t len = 0;
  uint32_t got = 0;
  bool Whole() const { return got == len; }
};
inline constexpr size_t kCachedReadsAtOnce = 64;

// ReadIfCached for at most kCachedReadsAtOnce places, all submitted to the
// kernel in one call (io_uring) instead of one call each: a run's few hundred
// node reads from the page cache cost a few calls. The bytes land in a block
// of this module's, which the next call reuses. False when that way is not
// to be had (io_uring refused by the system, or failed once): the caller
// reads each place by itself. True: each place's `ok` tells. The ring is
// the process's: one thread makes the index reads, as the index file table
// (index_file.h) expects. Where the system allows, the block is registered
// with the ring and `fd` is put in the ring's table of files (once, for the
// calls that follow with the same descriptor), which saves the kernel
// work on every read; the file stays there, and so open however the
// descriptor is closed, until ReleaseRingFile.
[[nodiscard]] bool ReadManyIfCached(int fd, std::span<CachedRead> reads);

// Takes the file of the last ReadManyIfCached out of the ring's table: to
// be called once the reads of a batch are made, before its descriptor may
// be closed (the ring's hold would keep the file, and its lock, open).
void ReleaseRingFile();

// ReadManyIfCached is used (the default) or always false (BtreeRingReads).
void SetRingReads(bool on);

// Starts reading [pos, pos + len) into the page cache; returns at once.
void ReadAhead(int fd, uint64_t pos, size_t len);

}  // namespace btree_io
