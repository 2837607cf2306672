// The work area: the caller's block of 16-bit words that holds one open index.
// Its control part (136 bytes) comes first, then the key buffer (K bytes), the
// path stack (H entries of 6 bytes) and four node buffers of S bytes: current,
// split, spare and root copy. Offsets below are byte offsets into the block;
// numbers in it are little-endian like those in the file. The library checks
// the control part on every call, so a work area that was never opened, was
// closed, or was overwritten is refused instead of being trusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "dos/bytes.h"

//   OFFSET SIZE FIELD
//      0     1  reserved, cleared by BtreeOpen
//      1    65  file name as given, then a zero byte (at most 64 characters)
//     66     2  handle: slot of the library's table of open files, from 1 (0: not open)
//     68     2  node size S
//     70     2  height factor H
//     72     4  pending record number
//     76     4  pending left child
//     80     4  pending right child
//     84     2  path depth
//     86     2  lower bound of the last search inside a node (signed)
//     88     2  upper bound (signed)
//     90     4  current node position
//     94     2  significant key length n
//     96     8  the open mark: a number that the table's slot holds too (the
//               four words the DOS layout keeps reserved)
//    104    12  byte offsets of: key buffer, path stack, current, split, spare, root copy
//    116     2  reserved
//    118     1  header change mark
//    119     1  node change mark
//    120    16  header copy
inline constexpr size_t kWaReserved = 0, kWaName = 1, kWaHandle = 66, kWaNodeSize = 68,
                        kWaHeight = 70, kWaPendRecord = 72, kWaPendLeft = 76, kWaPendRight = 80,
                        kWaDepth = 84, kWaLow = 86, kWaHigh = 88, kWaCurPos = 90, kWaSigLength = 94,
                        kWaOpenMark = 96, kWaRefs = 104, kWaHeaderMark = 118, kWaNodeMark = 119,
                        kWaHeader = 120;
inline constexpr size_t kWaNameField = 65, kWaMaxName = 64;
inline constexpr size_t kControlSize = 1 + 65 + 2 + 2 + 2 + 4 + 4 + 4 + 2 + 2 + 2 + 4 + 2 + 8 +
                                       12 + 2 + 1 + 1 + 16;
static_assert(kControlSize == 136);
static_assert(kWaHeader + 16 == kControlSize);

enum WaRef : size_t { kRefKey = 0, kRefPath, kRefCurrent, kRefSplit, kRefSpare, kRefRoot };
inline constexpr size_t kPathEntrySize = 4 + 2;

// The parts' places for one K, d, H. `ok` is false when they do not fit the
// 16-bit offsets and sizes of the layout (or K or d is 0).
struct WaLayout {
  bool ok = false;
  uint32_t keyLength = 0, order = 0, height = 0, nodeSize = 0;
  uint32_t key = 0, path = 0, buffers = 0;  // buffers: the first of the four
  uint32_t total = 0;                       // bytes
};

inline WaLayout ComputeLayout(uint32_t keyLength, uint32_t order, uint32_t height) {
  WaLayout l;
  l.keyLength = keyLength;
  l.order = order;
  l.height = height;
  uint64_t s = 10 + 2ull * order * (keyLength + 8ull);
  uint64_t total = kControlSize + keyLength + kPathEntrySize * height + 4 * s;
  if (keyLength == 0 || order == 0 || height == 0 || s > 0xFFFF || total > 0xFFFF) return l;
  l.nodeSize = uint32_t(s);
  l.key = uint32_t(kControlSize);
  l.path = l.key + keyLength;
  l.buffers = l.path + uint32_t(kPathEntrySize * height);
  l.total = uint32_t(total);
  l.ok = true;
  return l;
}

inline unsigned char* WaBytes(std::span<uint16_t> wa) {
  return reinterpret_cast<unsigned char*>(wa.data());
}
