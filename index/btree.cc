// BtreeFind, BtreeInsert, BtreeInsertAlong, BtreeReadNodesAhead and
// BtreeForEach (btree.h).
#include "index/btree.h"

#include <sys/file.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "index/tree_ops.h"

namespace {

// Places the pending entry (key buffer, pending record number and right
// child) into `node`, which has room for it.
void PlaceEntry(const Tree& t, unsigned char* node) {
  int index;
  SearchNode(t, node, index);
  // The index found is the last smaller entry's, -1 when there is none, so the new entry goes
  // right behind it.
  const uint32_t j = uint32_t(index + 1), c = t.Count(node), e = EntrySize(t.K);
  std::memmove(t.Entry(node, j + 1), t.Entry(node, j), size_t(c - j) * e);
  Put16Le(node + kNodeCount, uint16_t(c + 1));
  unsigned char* slot = t.Entry(node, j);
  std::memcpy(slot, t.Key(), t.K);
  Put32Le(slot + t.K, Get32Le(t.w + kWaPendRecord));
  Put32Le(slot + t.K + 4, Get32Le(t.w + kWaPendRight));
  t.w[kWaNodeMark] = 1;
}

// Splits the full node in the current buffer around the pending entry: the
// lower half stays in place, the upper half goes to a new node, and the
// middle entry becomes the pending entry for the level above.
bool SplitNode(const Tree& t) {
  unsigned char* lower = t.Cur();
  unsigned char* upper = t.Split();
  const uint32_t d = t.d, e = EntrySize(t.K);
  std::memcpy(upper, lower, t.S);
  Put16Le(lower + kNodeCount, uint16_t(d));
  Put16Le(upper + kNodeCount, uint16_t(d));
  std::memmove(t.Entry(upper, 0), t.Entry(upper, d), size_t(d) * e);
  // The middle entry is kept in the spare buffer while the halves change.
  unsigned char* middle = t.Part(kRefSpare);
  uint32_t middleRight;
  // With d = 2 and a full node 10 20 30 40, pending 15 goes low: 10 15 20, and 20 moves up.
  // Pending 25 goes high: 25 30 40, and 25 moves up. Either way both halves end with d entries.
  if (std::memcmp(t.Key(), t.Entry(lower, d - 1), t.K) <= 0) {
    PlaceEntry(t, lower);
    std::memcpy(middle, t.Entry(lower, d), e);
    Put16Le(lower + kNodeCount, uint16_t(d));
  } else {
    PlaceEntry(t, upper);
    std::memcpy(middle, t.Entry(upper, 0), e);
    std::memmove(t.Entry(upper, 0), t.Entry(upper, 1), size_t(d) * e);
    Put16Le(upper + kNodeCount, uint16_t(d));
  }
  middleRight = EntryRight(middle, t.K);
  // Keys between the middle entry and the upper half lie under the middle's right child, so that
  // becomes the upper node's leftmost child.
  Put32Le(upper + kNodeLeft, middleRight);
  std::memcpy(t.Key(), middle, t.K);
  Put32Le(t.w + kWaPendRecord, EntryRecord(middle, t.K));
  Put32Le(t.w + kWaPendLeft, Get32Le(lower + kNodeOwn));
  t.w[kWaNodeMark] = 1;
  if (!TakeNewNode(t)) return false;  // writes the lower half back first
  const uint32_t pos = Get32Le(t.Cur() + kNodeOwn);
  Put32Le(upper + kNodeOwn, pos);
  Put32Le(t.w + kWaPendRight, pos);
  // The buffers change roles instead of copying the upper half.
  unsigned char* refs = t.w + kWaRefs;
  // The lower half is already written back, so its buffer can be given up; the swap makes the
  // upper half current for WriteBack.
  uint16_t cur = Get16Le(refs + 2 * kRefCurrent);
  Put16Le(refs + 2 * kRefCurrent, Get16Le(refs + 2 * kRefSplit));
  Put16Le(refs + 2 * kRefSplit, cur);
  t.w[kWaNodeMark] = 1;
  return WriteBack(t);
}

BtreeStatus DescentStatus(Descent d) { return d == Descent::TooDeep ? kBtreeTooDeep : kBtreeInvalid; }

}  // namespace

// Only the first prefixLength bytes of key are compared. On success key becomes the whole stored
// key; on any other status key and recordNumber stay unchanged.
void BtreeFind(uint16_t prefixLength, std::string& key, std::span<uint16_t> workArea,
               int32_t& recordNumber, BtreeStatus& status) {
  Tree t;
  if (!BindTree(workArea, t) || prefixLength > t.K) {
    status = kBtreeInvalid;  // a longer prefix would be read past the key buffer
    return;
  }
  const size_t n = std::min<size_t>(key.size(), prefixLength);
  if (n == 0) {
    status = kBtreeNotFound;
    return;
  }
  // Zero fill sorts before longer keys with the same prefix: with K = 4, AB misses AB12 in the
  // descent, and StepNext then lands on it.
  PrepareKey(t, key, n, 0x00);
  Descent d = Descend(t);
  if (d == Descent::Damaged || d == Descent::TooDeep) {
    status = DescentStatus(d);
    return;
  }
  if (d == Descent::NotFound) {
    status = StepNext(t);
    if (status != kBtreeOk) return;
  }
  const unsigned char* top = t.PathEntry(t.Depth());
  const unsigned char* entry = t.Entry(t.Cur(), Get16Le(top + 4));
  if (std::memcmp(entry, t.Key(), n) != 0) {
    status = kBtreeNotFound;
    return;
  }
  key.assign(reinterpret_cast<const char*>(entry), t.K);
  recordNumber = int32_t(EntryRecord(entry, t.K));
  status = kBtreeOk;
}

namespace {

// Fills the path stack from `path` and searches its leaf for the key
// buffer, as Descend would: true (with Found or NotFound in `d`) when the
// path stands for the tree as it is. Its nodes above the leaf were read in
// the same state of the file, none has changed since, and none held a key
// with the key's prefix below the path's bound then: the key falls below
// each of them where the lookup's did, so none needs reading.
bool DescendAlong(const Tree& t, const BtreePath& path, Descent& d) {
  const uint32_t depth = path.length;
  if (depth == 0 || depth > kBtreePathLevels || depth >= t.H || path.generation != t.file->generation ||
      path.prefixLength == 0 || path.prefixLength > std::min<size_t>(kBtreePathPrefix, t.K) ||
      std::memcmp(t.Key(), path.prefix.data(), path.prefixLength) != 0 ||
      (path.hasBound && (t.K > kBtreePathBound || CompareKeys(t.Key(), path.bound.data(), t.K) >= 0)) ||
      path.nodes[0] != t.HeaderField(kHdrRoot))
    return false;
  for (uint32_t level = 0; level + 1 < depth; ++level)
    if (ChangedInTransaction(*t.file, path.nodes[level])) return false;
  const uint32_t leaf = path.nodes[depth - 1];
  if (!ReadNode(t, leaf)) return false;  // Descend meets the damage itself
  int i;
  const bool found = SearchNode(t, t.Cur(), i);
  const unsigned char* cur = t.Cur();
  if (!found && (i < 0 ? Get32Le(cur + kNodeLeft) : EntryRight(t.Entry(t.Cur(), uint32_t(i)), t.K)) != 0)
    return false;  // not a leaf: the path does not stand
  for (uint32_t level = 1; level < depth; ++level) {
    Put32Le(t.PathEntry(level), path.nodes[level - 1]);
    Put16Le(t.PathEntry(level) + 4, uint16_t(int16_t(-1)));
  }
  Put32Le(t.PathEntry(depth), leaf);
  Put16Le(t.PathEntry(depth) + 4, uint16_t(int16_t(i)));
  t.SetDepth(depth);
  d = found ? Descent::Found : Descent::NotFound;
  return true;
}

void Insert(std::string_view key, const BtreePath* path, std::span<uint16_t> workArea,
            int32_t& recordNumber, BtreeStatus& status) {
  Tree t;
  if (!BindTree(workArea, t)) {
    status = kBtreeInvalid;
    return;
  }
  PrepareKey(t, key, std::min<size_t>(key.size(), t.K), ' ');
  Descent d;
  if (!path || !DescendAlong(t, *path, d)) d = Descend(t);
  if (d == Descent::Found) {
    const unsigned char* top = t.PathEntry(t.Depth());
    recordNumber = int32_t(EntryRecord(t.Entry(t.Cur(), Get16Le(top + 4)), t.K));
    status = kBtreeKeyExists;
    return;
  }
  if (d != Descent::NotFound) {
    status = DescentStatus(d);
    return;
  }
  Put32Le(t.w + kWaPendRecord, uint32_t(recordNumber));
  Put32Le(t.w + kWaPendRight, 0);
  Put32Le(t.w + kWaPendLeft, 0);
  for (;;) {
    uint32_t depth = t.Depth();
    if (depth == 0) {
      if (!TakeNewNode(t)) break;
      Put32Le(t.Cur() + kNodeLeft, Get32Le(t.w + kWaPendLeft));
      Put32Le(t.w + kWaPendLeft, 0);
      t.SetHeaderField(kHdrRoot, Get32Le(t.Cur() + kNodeOwn));
    } else {
      t.SetDepth(depth - 1);
      if (!ReadNodeAgain(t, Get32Le(t.PathEntry(depth)))) break;
    }
    if (t.Count(t.Cur()) < 2 * t.d) {
      PlaceEntry(t, t.Cur());
      status = WriteBack(t) ? kBtreeOk : kBtreeIoError;
      return;
    }
    if (!SplitNode(t)) break;
  }
  t.w[kWaNodeMark] = t.w[kWaHeaderMark] = 0;
  t.DropRootCopy();
  status = kBtreeIoError;
}

}  // namespace

void BtreeInsert(std::string_view key, std::span<uint16_t> workArea, int32_t& recordNumber,
                 BtreeStatus& status) {
  Insert(key, nullptr, workArea, recordNumber, status);
}

void BtreeInsertAlong(std::string_view key, const BtreePath& path, std::span<uint16_t> workArea,
                      int32_t& recordNumber, BtreeStatus& status) {
  Insert(key, &path, workArea, recordNumber, status);
}

void BtreeReadNodesAhead(std::span<const uint32_t> positions, std::span<uint16_t> workArea) {
  Tree t;
  if (!BindTree(workArea, t) || t.file->heldLock != LOCK_EX || positions.empty()) return;
  // In position order, each once: the reads from the page cache go many to
  // a call (index/index_file.h), each node into one buffer and from there
  // into the store.
  std::vector<uint32_t> at(positions.begin(), positions.end());
  std::sort(at.begin(), at.end());
  at.erase(std::unique(at.begin(), at.end()), at.end());
  std::vector<unsigned char> node(t.S);
  LevelReads reads;
  reads.NewLevel();
  for (size_t i = 0; i < at.size(); ++i)
    (void)ReadIndexNodeAhead(*t.file, at[i], node.data(), std::span(at).subspan(i), reads);
}

// visit must not use the same work area, since the loop continues from the path and key kept
// there. The key view is overwritten by the next entry, so visit must copy what it keeps.
void BtreeForEach(std::span<uint16_t> workArea, std::string_view prefix,
                  const std::function<bool(std::string_view key, int32_t recordNumber)>& visit,
                  BtreeStatus& status) {
  Tree t;
  if (!BindTree(workArea, t) || prefix.size() > t.K) {
    status = kBtreeInvalid;
    return;
  }
  const size_t n = prefix.size();
  PrepareKey(t, prefix, n, 0x00);
  Descent d = Descend(t);
  if (d == Descent::Damaged || d == Descent::TooDeep) {
    status = DescentStatus(d);
    return;
  }
  std::string key(t.K, '\0');
  if (d == Descent::NotFound) {
    status = StepNext(t);
  } else {
    status = kBtreeOk;
  }
  while (status == kBtreeOk) {
    const unsigned char* top = t.PathEntry(t.Depth());
    const unsigned char* entry = t.Entry(t.Cur(), Get16Le(top + 4));
    // An empty prefix matches every key; otherwise the first mismatch ends the walk, as keys come
    // in ascending order.
    if (std::memcmp(entry, t.Key(), n) != 0) break;
    key.assign(reinterpret_cast<const char*>(entry), t.K);
    if (!visit(key, int32_t(EntryRecord(entry, t.K)))) break;
    status = StepNext(t);
  }
  // Running past the last key is a normal end.
  if (status == kBtreeNotFound) status = kBtreeOk;
}
