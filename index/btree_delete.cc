// BtreeDelete (btree_delete.h): the key is taken out of its leaf (a key of an
// inner node is first replaced by its successor, the smallest key of its right
// subtree); a node left with fewer than d entries borrows one from a sibling
// through their parent, or is merged with the sibling and the separator into
// one node of at most 2d entries, which takes an entry from the parent and
// may repeat one level up. An inner root left without entries gives way to
// its only child; an emptied leaf root leaves an empty tree.
#include "index/btree_delete.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "index/tree_ops.h"

namespace {

// Scratch nodes of one call: the node being changed, its parent and sibling.
struct Scratch {
  std::vector<unsigned char> node, parent, sibling;
  void Fit(uint32_t s) {
    if (node.size() != s) node.assign(s, 0), parent.assign(s, 0), sibling.assign(s, 0);
  }
};

bool Load(const Tree& t, uint32_t pos, unsigned char* dst) {
  if (!ReadNode(t, pos)) return false;
  std::memcpy(dst, t.Cur(), t.S);
  return true;
}

// Writes a node of the tree at its own position, keeping the root copy in step.
bool WriteNodeInPlace(const Tree& t, const unsigned char* node) {
  const uint32_t own = Get32Le(node + kNodeOwn);
  if (own == t.HeaderField(kHdrRoot)) std::memcpy(t.RootCopy(), node, t.S);
  if (WriteIndex(*t.file, own, node, t.S)) return true;
  t.DropRootCopy();
  return false;
}

// Chains the node at `pos` into the free list: its leftmost-child field
// becomes the link to the old head; its other bytes stay as the file holds them.
bool FreeNode(const Tree& t, uint32_t pos) {
  if (!ReadNode(t, pos)) return false;
  unsigned char* cur = t.Cur();
  Put32Le(cur + kNodeLeft, t.HeaderField(kHdrFree));
  t.SetHeaderField(kHdrFree, pos);
  if (Get32Le(t.RootCopy() + kNodeOwn) == pos) t.DropRootCopy();
  return WriteIndex(*t.file, pos, cur, t.S);
}

uint32_t Left(const unsigned char* node) { return Get32Le(node + kNodeLeft); }

// The child of `node` left of entry i + 1: the leftmost child for i = -1.
uint32_t ChildAt(const Tree& t, unsigned char* node, int i) {
  return i < 0 ? Left(node) : EntryRight(t.Entry(node, uint32_t(i)), t.K);
}

void CopyKeyAndRecord(const Tree& t, unsigned char* dst, const unsigned char* src) {
  std::memcpy(dst, src, t.K + 4);
}

void RemoveEntry(const Tree& t, unsigned char* node, uint32_t i) {
  const uint32_t c = t.Count(node), e = EntrySize(t.K);
  std::memmove(t.Entry(node, i), t.Entry(node, i + 1), size_t(c - i - 1) * e);
  Put16Le(node + kNodeCount, uint16_t(c - 1));
}

// Puts an entry with the key and record of `from` and right child `right`
// at slot i of `node`, moving the later entries up.
void InsertEntry(const Tree& t, unsigned char* node, uint32_t i, const unsigned char* from,
                 uint32_t right) {
  const uint32_t c = t.Count(node), e = EntrySize(t.K);
  std::memmove(t.Entry(node, i + 1), t.Entry(node, i), size_t(c - i) * e);
  unsigned char* slot = t.Entry(node, i);
  std::memmove(slot, from, t.K + 4);
  Put32Le(slot + t.K + 4, right);
  Put16Le(node + kNodeCount, uint16_t(c + 1));
}

// From the path that found the key at the top level: the key is removed and
// the tree mended on the way up. Every read or write failure, and every node
// that does not fit the path, is IoError.
BtreeStatus RemoveFound(const Tree& t, Scratch& b) {
  uint32_t depth = t.Depth();
  unsigned char* node = b.node.data();
  std::memcpy(node, t.Cur(), t.S);
  uint32_t index = Get16Le(t.PathEntry(depth) + 4);
  if (Left(node) != 0) {
    // An inner key gives way to its successor, which then leaves its leaf.
    uint32_t pos = EntryRight(t.Entry(node, index), t.K);
    uint32_t level = depth;
    while (pos != 0) {
      if (++level >= t.H) return kBtreeTooDeep;
      if (!ReadNode(t, pos)) return kBtreeIoError;
      unsigned char* entry = t.PathEntry(level);
      Put32Le(entry, pos);
      Put16Le(entry + 4, uint16_t(int16_t(-1)));
      pos = Left(t.Cur());
    }
    if (level == depth || t.Count(t.Cur()) == 0) return kBtreeIoError;
    CopyKeyAndRecord(t, t.Entry(node, index), t.Entry(t.Cur(), 0));
    if (!WriteNodeInPlace(t, node)) return kBtreeIoError;
    std::memcpy(node, t.Cur(), t.S);
    // The successor is entry 0 of the leaf: the leaf's level names the
    // leftmost child, and the level above it the entry whose right child led there.
    Put16Le(t.PathEntry(level) + 4, 0);
    depth = level;
    index = 0;
  }
  RemoveEntry(t, node, index);
  bool headerChanged = false;
  const uint32_t d = t.d, e = EntrySize(t.K);
  for (;;) {
    const uint32_t c = t.Count(node);
    if (depth == 1) {
      if (c > 0) {
        if (!WriteNodeInPlace(t, node)) return kBtreeIoError;
        break;
      }
      // The root is empty: its only child (none for a leaf) is the new root.
      const uint32_t old = Get32Le(node + kNodeOwn);
      t.SetHeaderField(kHdrRoot, Left(node));
      t.DropRootCopy();
      if (!FreeNode(t, old)) return kBtreeIoError;
      headerChanged = true;
      break;
    }
    if (c >= d) {
      if (!WriteNodeInPlace(t, node)) return kBtreeIoError;
      break;
    }
    // Too few entries: look at a sibling through the parent.
    const unsigned char* up = t.PathEntry(depth - 1);
    unsigned char* parent = b.parent.data();
    unsigned char* sibling = b.sibling.data();
    if (!Load(t, Get32Le(up), parent)) return kBtreeIoError;
    const int pc = int(t.Count(parent));
    const int p = int16_t(Get16Le(up + 4));
    if (pc == 0 || p < -1 || p >= pc || ChildAt(t, parent, p) != Get32Le(node + kNodeOwn))
      return kBtreeIoError;
    const bool rightSibling = p + 1 < pc;
    const uint32_t sep = uint32_t(rightSibling ? p + 1 : p);
    if (!Load(t, ChildAt(t, parent, rightSibling ? p + 1 : p - 1), sibling)) return kBtreeIoError;
    if ((Left(sibling) == 0) != (Left(node) == 0)) return kBtreeIoError;
    unsigned char* lower = rightSibling ? node : sibling;
    unsigned char* upper = rightSibling ? sibling : node;
    unsigned char* sepEntry = t.Entry(parent, sep);
    const uint32_t sc = t.Count(sibling);
    if (sc > d) {
      if (rightSibling) {
        // The separator comes down to the end of the node, the sibling's
        // first key goes up in its place.
        InsertEntry(t, node, c, sepEntry, Left(sibling));
        unsigned char* first = t.Entry(sibling, 0);
        CopyKeyAndRecord(t, sepEntry, first);
        Put32Le(sibling + kNodeLeft, EntryRight(first, t.K));
        RemoveEntry(t, sibling, 0);
      } else {
        // The separator comes down to the front of the node, the sibling's
        // last key goes up in its place.
        unsigned char* last = t.Entry(sibling, sc - 1);
        InsertEntry(t, node, 0, sepEntry, Left(node));
        Put32Le(node + kNodeLeft, EntryRight(last, t.K));
        CopyKeyAndRecord(t, sepEntry, last);
        Put16Le(sibling + kNodeCount, uint16_t(sc - 1));
      }
      if (!WriteNodeInPlace(t, node) || !WriteNodeInPlace(t, sibling) ||
          !WriteNodeInPlace(t, parent))
        return kBtreeIoError;
      break;
    }
    // Merge: the lower node takes the separator and all of the upper node.
    const uint32_t lc = t.Count(lower), uc = t.Count(upper);
    if (lc + 1 + uc > 2 * d) return kBtreeIoError;
    InsertEntry(t, lower, lc, sepEntry, Left(upper));
    std::memcpy(t.Entry(lower, lc + 1), t.Entry(upper, 0), size_t(uc) * e);
    Put16Le(lower + kNodeCount, uint16_t(lc + 1 + uc));
    const uint32_t gone = Get32Le(upper + kNodeOwn);
    RemoveEntry(t, parent, sep);
    if (!WriteNodeInPlace(t, lower) || !FreeNode(t, gone)) return kBtreeIoError;
    headerChanged = true;
    std::memcpy(node, parent, t.S);
    --depth;
  }
  if (headerChanged && !WriteIndex(*t.file, 0, t.Header(), kHeaderSize)) return kBtreeIoError;
  return kBtreeOk;
}

}  // namespace

BtreeStatus BtreeDelete(std::span<uint16_t> workArea, std::string_view key) {
  Tree t;
  if (!BindTree(workArea, t)) return kBtreeInvalid;
  PrepareKey(t, key, std::min<size_t>(key.size(), t.K), ' ');
  const Descent d = Descend(t);
  if (d == Descent::NotFound) return kBtreeNotFound;
  if (d != Descent::Found) return d == Descent::TooDeep ? kBtreeTooDeep : kBtreeInvalid;
  static Scratch scratch;
  scratch.Fit(t.S);
  const BtreeStatus status = RemoveFound(t, scratch);
  // The current buffer may hold an older image of a node written from the
  // scratch nodes; no later step may take it for the file's.
  Put32Le(t.Cur() + kNodeOwn, 0);
  t.w[kWaNodeMark] = t.w[kWaHeaderMark] = 0;
  if (status != kBtreeOk) t.DropRootCopy();
  return status;
}
