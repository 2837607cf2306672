// The steps that the index operations are made of, on one bound work area:
// reading a node into the current buffer (from the root copy when it holds
// it), the search inside a node, the descent from the root, stepping to the
// next key, writing back, and taking a new node. Internal to index/.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "index/btree_format.h"
#include "index/btree_status.h"
#include "index/index_file.h"
#include "index/work_area.h"

// One call's view of an open work area, checked by BindTree.
struct Tree {
  unsigned char* w = nullptr;
  IndexFile* file = nullptr;
  uint32_t K = 0, d = 0, S = 0, H = 0;

  unsigned char* Part(WaRef r) const { return w + Get16Le(w + kWaRefs + 2 * r); }
  unsigned char* Key() const { return Part(kRefKey); }
  unsigned char* Cur() const { return Part(kRefCurrent); }
  unsigned char* Split() const { return Part(kRefSplit); }
  unsigned char* RootCopy() const { return Part(kRefRoot); }
  unsigned char* Header() const { return w + kWaHeader; }
  unsigned char* PathEntry(uint32_t level) const {  // level from 1
    return Part(kRefPath) + kPathEntrySize * (level - 1);
  }
  uint32_t Depth() const { return Get16Le(w + kWaDepth); }
  void SetDepth(uint32_t depth) const { Put16Le(w + kWaDepth, uint16_t(depth)); }
  uint32_t HeaderField(size_t off) const { return Get32Le(Header() + off); }
  void SetHeaderField(size_t off, uint32_t v) const { Put32Le(Header() + off, v); }
  uint32_t Count(const unsigned char* node) const { return Get16Le(node + kNodeCount); }
  unsigned char* Entry(unsigned char* node, uint32_t i) const { return EntryAt(node, i, K); }
  void DropRootCopy() const { Put32Le(RootCopy() + kNodeOwn, 0); }
};

// Checks that the work area is open (handle and open mark name a slot of the
// table), that its sizes and part offsets are the ones of that slot's layout,
// and fills `t`. False: kBtreeInvalid.
[[nodiscard]] bool BindTree(std::span<uint16_t> workArea, Tree& t);

// Fills the key buffer with `fill`, copies the first n characters of `key`
// and stores n as the significant key length.
void PrepareKey(const Tree& t, std::string_view key, size_t n, unsigned char fill);

// The node at `pos` into the current buffer (from the root copy when it holds
// that position). The node must name `pos` as its own position and hold at
// most 2d entries (`checkCount` false for a free node, whose count is not
// significant). False on any failure.
[[nodiscard]] bool ReadNode(const Tree& t, uint32_t pos, bool checkCount = true);

// The node at `pos` into the current buffer, unless the buffer holds it
// unchanged already (it was read earlier in the same call).
[[nodiscard]] bool ReadNodeAgain(const Tree& t, uint32_t pos);

// Compares keys of k bytes as unsigned bytes, first byte first (memcmp's
// order), eight bytes at a time.
inline int CompareKeys(const unsigned char* a, const unsigned char* b, uint32_t k) {
  for (; k >= 8; k -= 8, a += 8, b += 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
      }
      return x < y ? -1 : 1;
    }
  }
  for (; k > 0; --k, ++a, ++b) {
    if (*a != *b) return *a < *b ? -1 : 1;
  }
  return 0;
}

// Where a key falls among a node's entries: Index is the entry found, or the
// last entry smaller than the key (-1 for none); Low and High are where the
// bisection stopped, set only when it ran (Bisected).
struct EntrySearch {
  int Index = -1;
  bool Bisected = false;
  int Low = 0, High = 0;
};

// Searches `key` (k bytes) among the entries of `node`, touching nothing
// else: true when found. The one search every lookup uses.
bool SearchEntries(const unsigned char* node, const unsigned char* key, uint32_t k,
                   EntrySearch& out);

// Search for the key buffer in `node`: true when found at `index`; otherwise
// `index` is the last entry smaller than the key (-1 for none). Leaves the
// bisection's bounds in the work area.
bool SearchNode(const Tree& t, const unsigned char* node, int& index);

enum class Descent { Found, NotFound, Damaged, TooDeep };
// From the root towards the key buffer, recording the path. Found: the entry
// is at the top level's index in the current buffer.
Descent Descend(const Tree& t);

// Steps from the path to the next key in key order: kBtreeOk with the entry
// at the top level's index in the current buffer, else kBtreeNotFound,
// kBtreeIoError or kBtreeTooDeep.
[[nodiscard]] BtreeStatus StepNext(const Tree& t);

// Writes the current buffer (when its change mark is set), then the header
// (when its mark is set). False when a write fails; what follows is not written.
[[nodiscard]] bool WriteBack(const Tree& t);

// Takes the node for a new one from the free list, else from the end of the
// file, into the current buffer (count 0, no child), writing back first.
[[nodiscard]] bool TakeNewNode(const Tree& t);
