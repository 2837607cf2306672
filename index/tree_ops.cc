// See tree_ops.h.
#include "index/tree_ops.h"

#include <algorithm>
#include <string_view>

// Checks the caller's work area against the layout of the open file before its stored offsets are
// used. The first size test covers the control fields read here, the later one the whole area. `t`
// is filled only when everything agrees.
bool BindTree(std::span<uint16_t> workArea, Tree& t) {
  if (workArea.size_bytes() < kControlSize) return false;
  unsigned char* w = WaBytes(workArea);
  IndexFile* f = FindIndexSlot(Get16Le(w + kWaHandle), Get64Le(w + kWaOpenMark));
  if (!f) return false;
  const WaLayout& l = f->layout;
  if (workArea.size_bytes() < l.total || Get16Le(w + kWaNodeSize) != l.nodeSize ||
      Get16Le(w + kWaHeight) != l.height || Get16Le(w + kWaHeader + kHdrKeyLength) != l.keyLength ||
      Get16Le(w + kWaHeader + kHdrOrder) != l.order)
    return false;
  const uint32_t b = l.buffers, s = l.nodeSize;
  uint32_t cur = Get16Le(w + kWaRefs + 2 * kRefCurrent), split = Get16Le(w + kWaRefs + 2 * kRefSplit);
  // The current and split buffers may trade places, while spare and root stay fixed. With b = 200
  // and s = 512, current and split are 200 and 712 in either order, spare is 1224 and root 1736.
  if (Get16Le(w + kWaRefs + 2 * kRefKey) != l.key || Get16Le(w + kWaRefs + 2 * kRefPath) != l.path ||
      Get16Le(w + kWaRefs + 2 * kRefSpare) != b + 2 * s ||
      Get16Le(w + kWaRefs + 2 * kRefRoot) != b + 3 * s ||
      !((cur == b && split == b + s) || (cur == b + s && split == b)))
    return false;
  t.w = w;
  t.file = f;
  t.K = l.keyLength;
  t.d = l.order;
  t.S = s;
  t.H = l.height;
  return true;
}

// `n` must exceed neither the key's size nor t.K, as the copy has no bound of its own. The fill
// pads the rest: K = 8, n = 2 and a blank fill give two key bytes and six blanks, and searches
// compare all eight.
void PrepareKey(const Tree& t, std::string_view key, size_t n, unsigned char fill) {
  unsigned char* k = t.Key();
  std::memset(k, fill, t.K);
  std::memcpy(k, key.data(), n);
  Put16Le(t.w + kWaSigLength, uint16_t(n));
}

// Overwrites the current buffer without saving it, so a marked node must go through WriteBack
// first. The root comes from its copy in the work area; position 0 is the header's and never
// matches that copy.
bool ReadNode(const Tree& t, uint32_t pos, bool checkCount) {
  unsigned char* cur = t.Cur();
  const unsigned char* root = t.RootCopy();
  Put32Le(t.w + kWaCurPos, pos);
  if (pos != 0 && pos == Get32Le(root + kNodeOwn)) {
    std::memcpy(cur, root, t.S);
  } else if (!ReadIndexNode(*t.file, pos, cur)) {
    return false;
  }
  // A node that names another position, or more entries than it can hold,
  // is damage: using it would misplace writes or read past its slots.
  return Get32Le(cur + kNodeOwn) == pos && (!checkCount || t.Count(cur) <= 2 * t.d);
}

// The buffer is reused only while its mark is clear; a marked node may differ from the file and is
// read afresh.
bool ReadNodeAgain(const Tree& t, uint32_t pos) {
  const unsigned char* cur = t.Cur();
  if (Get32Le(cur + kNodeOwn) == pos && t.w[kWaNodeMark] == 0) {
    Put32Le(t.w + kWaCurPos, pos);
    return true;
  }
  return ReadNode(t, pos);
}

// On a miss Index is the last entry below the key, or -1 when there is none. For keys 10, 20, 30,
// 40 and key 25, mid 1 moves low to 2, mid 2 moves high to 1, and Index is 1. Low and High are set
// only when Bisected is true.
bool SearchEntries(const unsigned char* node, const unsigned char* key, uint32_t k,
                   EntrySearch& out) {
  const int c = int(Get16Le(node + kNodeCount));
  const uint32_t e = EntrySize(k);
  const unsigned char* slots = node + kNodeFixed;
  out.Bisected = false;
  if (c == 0) {
    out.Index = -1;
    return false;
  }
  if (CompareKeys(key, slots + size_t(c - 1) * e, k) == 0) {
    out.Index = c - 1;
    return true;
  }
  if (CompareKeys(key, slots, k) == 0) {
    out.Index = 0;
    return true;
  }
  out.Bisected = true;
  int low = 0, high = c - 1;
  while (low <= high) {
    int mid = (low + high) / 2;
    int r = CompareKeys(key, slots + size_t(mid) * e, k);
    if (r == 0) {
      out.Low = low;
      out.High = high;
      out.Index = mid;
      return true;
    }
    if (r > 0)
      low = mid + 1;
    else
      high = mid - 1;
  }
  out.Low = low;
  out.High = high;
  out.Index = high;
  return false;
}

bool SearchNode(const Tree& t, const unsigned char* node, int& index) {
  EntrySearch found;
  const bool hit = SearchEntries(node, t.Key(), t.K, found);
  // The work area shows where the bisection stopped, as callers of the
  // format have always been able to read it.
  if (found.Bisected) {
    // A search settled at either end entry, or in an empty node, leaves the earlier values
    // standing. A High of -1 is stored as 65535.
    Put16Le(t.w + kWaLow, uint16_t(found.Low));
    Put16Le(t.w + kWaHigh, uint16_t(found.High));
  }
  index = found.Index;
  return hit;
}

// Records position and entry index for each level, and raises the depth only once that level is
// filled in. After a miss the path ends at the last node searched, so StepNext can go on from
// there to the first greater key.
Descent Descend(const Tree& t) {
  uint32_t depth = 0;
  uint32_t pos = t.HeaderField(kHdrRoot);
  t.SetDepth(0);
  for (;;) {
    if (pos == 0) return Descent::NotFound;
    if (!ReadNode(t, pos)) return Descent::Damaged;
    ++depth;
    // The height bound also ends a cycle of child positions.
    if (depth >= t.H) return Descent::TooDeep;
    int i;
    bool found = SearchNode(t, t.Cur(), i);
    unsigned char* level = t.PathEntry(depth);
    Put32Le(level, pos);
    Put16Le(level + 4, uint16_t(int16_t(i)));
    t.SetDepth(depth);
    if (found) return Descent::Found;
    const unsigned char* cur = t.Cur();
    // The right child of entry i holds the keys between entries i and i + 1; keys below entry 0
    // are under the node's left child.
    pos = i < 0 ? Get32Le(cur + kNodeLeft) : EntryRight(t.Entry(t.Cur(), uint32_t(i)), t.K);
  }
}

// The successor is the leftmost entry under the right child of the current entry, or without such
// a child the next entry here, or else the next one in the nearest ancestor that has one left.
BtreeStatus StepNext(const Tree& t) {
  uint32_t depth = t.Depth();
  if (depth == 0) return kBtreeNotFound;
  unsigned char* top = t.PathEntry(depth);
  if (!ReadNodeAgain(t, Get32Le(top))) return kBtreeIoError;
  int i = int16_t(Get16Le(top + 4));
  unsigned char* cur = t.Cur();
  if (i >= 0 && uint32_t(i) < t.Count(cur)) {
    uint32_t child = EntryRight(t.Entry(cur, uint32_t(i)), t.K);
    while (child != 0) {
      ++depth;
      if (depth >= t.H) return kBtreeTooDeep;
      unsigned char* level = t.PathEntry(depth);
      Put32Le(level, child);
      // Index -1 stands for the left child; the loop below raises it to 0, the first entry, on
      // arrival or when climbing back.
      Put16Le(level + 4, uint16_t(int16_t(-1)));
      t.SetDepth(depth);
      if (!ReadNode(t, child)) return kBtreeIoError;
      child = Get32Le(cur + kNodeLeft);
    }
  }
  for (;;) {
    top = t.PathEntry(depth);
    int next = int16_t(Get16Le(top + 4)) + 1;
    Put16Le(top + 4, uint16_t(int16_t(next)));
    if (uint32_t(next) < t.Count(cur)) return kBtreeOk;
    --depth;
    t.SetDepth(depth);
    if (depth == 0) return kBtreeNotFound;
    if (!ReadNode(t, Get32Le(t.PathEntry(depth)))) return kBtreeIoError;
  }
}

// The node goes out before the header, so a header naming a new node follows that node's bytes. A
// changed root also refreshes its copy, because ReadNode takes the root from there.
bool WriteBack(const Tree& t) {
  unsigned char* w = t.w;
  if (w[kWaNodeMark]) {
    w[kWaNodeMark] = 0;
    unsigned char* cur = t.Cur();
    uint32_t own = Get32Le(cur + kNodeOwn);
    if (own == t.HeaderField(kHdrRoot)) std::memcpy(t.RootCopy(), cur, t.S);
    if (!WriteIndex(*t.file, own, cur, t.S)) {
      t.DropRootCopy();  // it may now differ from the file
      return false;
    }
  }
  if (w[kWaHeaderMark]) {
    w[kWaHeaderMark] = 0;
    if (!WriteIndex(*t.file, 0, t.Header(), kHeaderSize)) return false;
  }
  return true;
}

// Takes the head of the free list, chained through the left-child field, or else extends the file
// by one node. WriteBack comes first because the current buffer is reused. The new node and header
// are only marked here and reach the index at the next WriteBack.
bool TakeNewNode(const Tree& t) {
  if (!WriteBack(t)) return false;
  unsigned char* cur = t.Cur();
  uint32_t head = t.HeaderField(kHdrFree), pos;
  if (head != 0) {
    // A free-list head that is the root, or a free node that links to
    // itself, would hand out a node that is in use.
    if (head == t.HeaderField(kHdrRoot) || head == Get32Le(t.RootCopy() + kNodeOwn)) return false;
    // A free node's entry count is not checked, since it is reset to 0 below.
    if (!ReadNode(t, head, false)) return false;
    uint32_t next = Get32Le(cur + kNodeLeft);
    if (next == head || (next != 0 && !IsNodePosition(next, t.S, UINT64_MAX))) return false;
    t.SetHeaderField(kHdrFree, next);
    pos = head;
  } else {
    uint32_t eof = t.HeaderField(kHdrEof);
    if (!IsNodePosition(eof, t.S, UINT32_MAX)) return false;  // off the grid, or no room left
    t.SetHeaderField(kHdrEof, eof + t.S);
    pos = eof;
  }
  Put32Le(cur + kNodeOwn, pos);
  Put32Le(cur + kNodeLeft, 0);
  Put16Le(cur + kNodeCount, 0);
  Put32Le(t.w + kWaCurPos, pos);
  t.w[kWaHeaderMark] = 1;
  t.w[kWaNodeMark] = 1;
  return true;
}
