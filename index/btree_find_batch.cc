// See btree_find_batch.h.
#include "index/btree_find_batch.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "index/tree_ops.h"

namespace {

// One query on its way down. Its key (the query's first n characters filled
// up with zero bytes, as BtreeFind fills them) and the smallest entry above
// the key seen so far (the deepest one, as stepping to the next key would
// find it) lie in the batch's one key block at 2K * slot, key then next key,
// so that a walk owns no memory.
struct Walk {
  size_t query;
  size_t slot;
  uint32_t pos;  // the node it reads next
  uint32_t n;
  uint32_t depth = 0;
  uint32_t nextRecord = 0;
  bool haveNext = false;
  bool leaf = false;           // it ended in a leaf, without a hit
  bool boundHasPrefix = false;  // the nearest entry above it in the nodes above its leaf starts with the prefix
};

struct Batch {
  const Tree& t;
  std::span<BtreeFindQuery> queries;
  BtreePath* paths;  // one per query, or null: none asked
  unsigned char* keys;
  const unsigned char* Key(const Walk& w) const { return keys + 2 * size_t(t.K) * w.slot; }
  unsigned char* NextKey(const Walk& w) const { return keys + 2 * size_t(t.K) * w.slot + t.K; }
};

void Answer(BtreeFindQuery& q, const Batch& b, const Walk& w, const unsigned char* entry,
            uint32_t record) {
  if (std::memcmp(entry, b.Key(w), w.n) != 0) {
    q.status = kBtreeNotFound;
    return;
  }
  q.key.assign(reinterpret_cast<const char*>(entry), b.t.K);
  q.recordNumber = int32_t(record);
  q.status = kBtreeOk;
}

// One step of walk `w` through `node` (sound: read, at its own position,
// within 2d entries): true when it goes on to the child it names in w.pos,
// false when its query is answered.
bool DescendOneLevel(const Batch& b, Walk& w, const unsigned char* node) {
  const Tree& t = b.t;
  BtreeFindQuery& q = b.queries[w.query];
  if (++w.depth >= t.H) {
    q.status = kBtreeTooDeep;  // the height bound also ends a cycle of children
    return false;
  }
  EntrySearch found;
  const bool hit = SearchEntries(node, b.Key(w), t.K, found);
  const int i = found.Index;
  if (hit) {
    const unsigned char* entry = EntryAt(node, uint32_t(i), t.K);
    Answer(q, b, w, entry, EntryRecord(entry, t.K));
    return false;
  }
  if (uint32_t(i + 1) < t.Count(node)) {
    const unsigned char* entry = EntryAt(node, uint32_t(i + 1), t.K);
    w.haveNext = true;
    std::memcpy(b.NextKey(w), entry, t.K);
    w.nextRecord = EntryRecord(entry, t.K);
  }
  w.pos = i < 0 ? Get32Le(node + kNodeLeft) : EntryRight(EntryAt(node, uint32_t(i), t.K), t.K);
  if (w.pos != 0) {
    if (b.paths && uint32_t(i + 1) < t.Count(node)) {
      BtreePath& path = b.paths[w.query];
      const unsigned char* above = EntryAt(node, uint32_t(i + 1), t.K);
      w.boundHasPrefix = std::memcmp(above, b.Key(w), w.n) == 0;
      path.hasBound = w.boundHasPrefix && t.K <= kBtreePathBound;
      if (path.hasBound) std::memcpy(path.bound.data(), above, t.K);
    }
    return true;
  }
  w.leaf = true;
  if (w.haveNext) Answer(q, b, w, b.NextKey(w), w.nextRecord);
  return false;
}

// Notes the node a walk reads at `depth` (from 0) in its query's path.
void NotePathStep(BtreePath& path, uint32_t depth, uint32_t pos) {
  if (depth >= kBtreePathLevels) {
    path.length = 0;  // deeper than a path holds: none
    return;
  }
  path.nodes[depth] = pos;
  path.length = uint8_t(depth + 1);
}

}  // namespace

void BtreeFindBatch(std::span<BtreeFindQuery> queries, std::span<uint16_t> workArea,
                    std::span<BtreePath> paths) {
  Tree t;
  if (!BindTree(workArea, t)) {
    for (BtreeFindQuery& q : queries) q.status = kBtreeInvalid;
    for (BtreePath& path : paths) path.length = 0;
    return;
  }
  const uint32_t root = t.HeaderField(kHdrRoot);
  const uint32_t generation = t.file->generation;
  std::vector<Walk> walks;
  walks.reserve(queries.size());
  std::vector<unsigned char> keys(queries.size() * 2 * size_t(t.K));
  BtreePath* const notes = paths.size() == queries.size() ? paths.data() : nullptr;
  const Batch b{t, queries, notes, keys.data()};
  for (size_t i = 0; i < queries.size(); ++i) {
    BtreeFindQuery& q = queries[i];
    if (notes) {
      notes[i].length = 0;
      notes[i].hasBound = false;
      notes[i].prefixLength = 0;
    }
    if (q.prefixLength > t.K) {
      q.status = kBtreeInvalid;
      continue;
    }
    const size_t n = std::min<size_t>(q.key.size(), q.prefixLength);
    q.status = kBtreeNotFound;
    if (n == 0 || root == 0) continue;
    Walk w{i, walks.size(), root, uint32_t(n)};
    std::memcpy(keys.data() + 2 * size_t(t.K) * w.slot, q.key.data(), n);
    if (notes) {
      // A longer prefix than a path holds gives none (prefix length 0).
      notes[i].prefixLength = uint8_t(n <= kBtreePathPrefix ? n : 0);
      std::memcpy(notes[i].prefix.data(), q.key.data(), notes[i].prefixLength);
    }
    walks.push_back(w);
  }
  // In key order: the walks through one node are then neighbours at every
  // level (a node's children hold key ranges in order), so that each node is
  // read once for all of them, and the walks stay in that order as they go.
  std::sort(walks.begin(), walks.end(), [&](const Walk& x, const Walk& y) {
    const int c = std::memcmp(b.Key(x), b.Key(y), t.K);
    return c != 0 ? c < 0 : x.query < y.query;
  });

  // Every node read alone goes through this one buffer, the others are
  // taken where they were read together; a level's distinct nodes, in the
  // order they are read, are what the read-ahead asks for once the disk is
  // found to be needed.
  std::vector<unsigned char> buffer(t.S);
  LevelReads reads;
  std::vector<uint32_t> level;
  level.reserve(walks.size());
  const unsigned char* rootCopy = t.RootCopy();
  size_t live = walks.size();
  while (live > 0) {
    level.clear();
    for (size_t i = 0; i < live; ++i)
      if (i == 0 || walks[i].pos != walks[i - 1].pos) level.push_back(walks[i].pos);
    reads.NewLevel();
    size_t kept = 0, run = 0;
    for (size_t from = 0; from < live; ++run) {
      const uint32_t pos = walks[from].pos;
      size_t to = from + 1;
      while (to < live && walks[to].pos == pos) ++to;
      const unsigned char* node;
      if (pos == Get32Le(rootCopy + kNodeOwn))  // what BtreeFind reads for that position
        node = rootCopy;
      else
        node = ReadIndexNodeAhead(*t.file, pos, buffer.data(), std::span(level).subspan(run), reads);
      // A node that names another position, or more entries than it can
      // hold, is damage, as ReadNode finds it.
      const bool ok = node && Get32Le(node + kNodeOwn) == pos && t.Count(node) <= 2 * t.d;
      for (size_t k = from; k < to; ++k) {
        Walk w = walks[k];
        if (!ok) {
          queries[w.query].status = kBtreeInvalid;
          continue;
        }
        if (notes && (w.depth == 0 || notes[w.query].length != 0)) NotePathStep(notes[w.query], w.depth, pos);
        if (DescendOneLevel(b, w, node))
          walks[kept++] = w;  // kept <= k: in place, still in key order
        else if (notes && (!w.leaf || (w.boundHasPrefix && !notes[w.query].hasBound)))
          notes[w.query].length = 0;  // keys of the prefix may lie below other nodes
      }
      from = to;
    }
    live = kept;
  }
  // A path is kept where every key with the prefix falls into its leaf
  // (none of the nodes above holds one), and only when the file was not
  // found changed while the batch read it.
  if (!notes) return;
  const bool unchanged = t.file->generation == generation;
  for (size_t i = 0; i < queries.size(); ++i) {
    BtreePath& path = notes[i];
    path.generation = generation;
    const BtreeStatus st = queries[i].status;
    if ((st != kBtreeNotFound && st != kBtreeOk) || !unchanged || path.prefixLength == 0) path.length = 0;
  }
}
