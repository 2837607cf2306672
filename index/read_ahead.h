// The two reads the batched lookups make besides the ordinary positioned
// read: one that the page cache serves at once or refuses (it never waits
// for the disk), and a hint that starts reading a place from the disk without
// waiting for it, so that the nodes of one level of a cold index arrive
// together instead of one after another. Neither is made while a test's
// fault hook watches (the caller then reads each node the ordinary way).
// Used by the index file table. Internal to index/.
#pragma once

#include <cstddef>
#include <cstdint>

namespace btree_io {

// All `len` bytes at `pos` when the page cache holds them; false (nothing
// promised about buf) when the read would wait or fails.
[[nodiscard]] bool ReadIfCached(int fd, void* buf, size_t len, uint64_t pos);

// Starts reading [pos, pos + len) into the page cache; returns at once.
void ReadAhead(int fd, uint64_t pos, size_t len);

}  // namespace btree_io
