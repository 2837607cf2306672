// The index file: a 16-byte header at position 0, then nodes of one fixed
// size addressed by their byte position (0 stands for "no node"). Keys are K
// bytes compared as unsigned bytes; a node holds at most 2d entries. All
// numbers little-endian, read and written byte by byte (dos/bytes.h).
// Used by every part of the index library and by the structure check.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dos/bytes.h"

// Header, at position 0:
//   OFFSET SIZE FIELD
//      0     4  end-of-file position: where the next node taken from the end goes
//      4     4  root position (0: the tree holds no key)
//      8     4  free-list head (0: no free node)
//     12     2  key length K
//     14     2  order d
inline constexpr size_t kHdrEof = 0, kHdrRoot = 4, kHdrFree = 8, kHdrKeyLength = 12,
                        kHdrOrder = 14;
inline constexpr size_t kHeaderSize = 4 + 4 + 4 + 2 + 2;
static_assert(kHeaderSize == 16);

// Node, S = 10 + 2d(K + 8) bytes, at the position its first field names:
//   OFFSET SIZE FIELD
//      0     4  own position
//      4     4  leftmost child (0 in a leaf); in a free node, the next free node
//      8     2  entry count, 0 to 2d
//     10  2d(K+8) entry slots; only the first `count` are significant
// Entry i at node offset 10 + i(K + 8):
//      0     K  key
//      K     4  record number (given back unchanged)
//    K+4     4  right child (0 in a leaf)
inline constexpr size_t kNodeOwn = 0, kNodeLeft = 4, kNodeCount = 8;
inline constexpr size_t kNodeFixed = 4 + 4 + 2;
static_assert(kNodeFixed == 10);

inline constexpr uint32_t EntrySize(uint32_t keyLength) { return keyLength + 8; }
// In 64 bits: the 16-bit key length and order of a damaged header can make
// nodes larger than 32 bits can count.
inline constexpr uint64_t NodeSize(uint64_t keyLength, uint64_t order) {
  return kNodeFixed + 2 * order * (keyLength + 8);
}
static_assert(NodeSize(12, 20) == 810);

inline unsigned char* EntryAt(unsigned char* node, uint32_t i, uint32_t keyLength) {
  return node + kNodeFixed + size_t(i) * EntrySize(keyLength);
}
inline const unsigned char* EntryAt(const unsigned char* node, uint32_t i, uint32_t keyLength) {
  return node + kNodeFixed + size_t(i) * EntrySize(keyLength);
}
inline uint32_t EntryRecord(const unsigned char* e, uint32_t keyLength) { return Get32Le(e + keyLength); }
inline uint32_t EntryRight(const unsigned char* e, uint32_t keyLength) {
  return Get32Le(e + keyLength + 4);
}

// True when `pos` can hold a node of size `nodeSize` that ends within `limit`
// bytes: past the header, on the grid 16 + k*S.
inline bool IsNodePosition(uint64_t pos, uint64_t nodeSize, uint64_t limit) {
  return pos >= kHeaderSize && (pos - kHeaderSize) % nodeSize == 0 && pos + nodeSize <= limit;
}

// The order of two keys of K bytes, as memcmp gives it (unsigned bytes), a
// word at a time and without a call: for the walks that compare every key
// of a whole file with the one before it.
inline int CompareKeys(const void* a, const void* b, uint32_t K) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  uint32_t i = 0;
  for (; i + 8 <= K; i += 8) {
    uint64_t u, v;
    std::memcpy(&u, x + i, 8);
    std::memcpy(&v, y + i, 8);
    if (u != v) {
      if constexpr (std::endian::native == std::endian::little) {
        u = __builtin_bswap64(u);
        v = __builtin_bswap64(v);
      }
      return u < v ? -1 : 1;
    }
  }
  for (; i < K; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}
