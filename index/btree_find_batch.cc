// See btree_find_batch.h.
#include "index/btree_find_batch.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "index/tree_ops.h"

namespace {

// One query on its way down: the key filled up with zero bytes as BtreeFind
// fills it, the node it reads next, and the smallest entry above the key seen
// so far (the deepest one, as stepping to the next key would find it).
struct Walk {
  size_t query;
  std::string padded;
  size_t n;
  uint32_t pos;
  uint32_t depth = 0;
  bool haveNext = false;
  std::string nextKey;
  uint32_t nextRecord = 0;
};

// The search every lookup uses, without touching the work area: true when
// found at `index`, else `index` is the last entry taken as smaller (-1 for
// none).
bool Search(const Tree& t, const unsigned char* node, const unsigned char* key, int& index) {
  EntrySearch found;
  const bool hit = SearchEntries(node, key, t.K, found);
  index = found.Index;
  return hit;
}

void Answer(BtreeFindQuery& q, const Walk& w, const unsigned char* entry, uint32_t record,
            uint32_t k) {
  if (std::memcmp(entry, w.padded.data(), w.n) != 0) {
    q.status = kBtreeNotFound;
    return;
  }
  q.key.assign(reinterpret_cast<const char*>(entry), k);
  q.recordNumber = int32_t(record);
  q.status = kBtreeOk;
}

// One level for `walks`, whose nodes are `level` (sorted) in `nodes`: each
// walk is answered, or goes on to `next` with the child it reads next.
void Step(const Tree& t, std::span<BtreeFindQuery> queries, std::span<Walk> walks,
          const std::vector<uint32_t>& level, const std::vector<unsigned char>& nodes,
          const std::vector<bool>& ok, std::vector<Walk>& next) {
  for (Walk& w : walks) {
    BtreeFindQuery& q = queries[w.query];
    const size_t at = size_t(std::lower_bound(level.begin(), level.end(), w.pos) - level.begin());
    const unsigned char* node = nodes.data() + at * t.S;
    if (!ok[at] || Get32Le(node + kNodeOwn) != w.pos || t.Count(node) > 2 * t.d) {
      q.status = kBtreeInvalid;
      continue;
    }
    if (++w.depth >= t.H) {
      q.status = kBtreeTooDeep;
      continue;
    }
    int i;
    const auto* key = reinterpret_cast<const unsigned char*>(w.padded.data());
    const bool found = Search(t, node, key, i);
    const unsigned char* slots = node + kNodeFixed;
    const uint32_t e = EntrySize(t.K);
    if (found) {
      const unsigned char* entry = slots + size_t(i) * e;
      Answer(q, w, entry, EntryRecord(entry, t.K), t.K);
      continue;
    }
    if (uint32_t(i + 1) < t.Count(node)) {
      const unsigned char* entry = slots + size_t(i + 1) * e;
      w.haveNext = true;
      w.nextKey.assign(reinterpret_cast<const char*>(entry), t.K);
      w.nextRecord = EntryRecord(entry, t.K);
    }
    w.pos = i < 0 ? Get32Le(node + kNodeLeft) : EntryRight(slots + size_t(i) * e, t.K);
    if (w.pos != 0) {
      next.push_back(std::move(w));
      continue;
    }
    if (w.haveNext)
      Answer(q, w, reinterpret_cast<const unsigned char*>(w.nextKey.data()), w.nextRecord, t.K);
  }
}

// Up to this many nodes of a level are read in one round (415 KB of
// 810-byte nodes): a level of a few hundred lookups is one round trip to a
// cold disk.
constexpr size_t kGroup = 512;

}  // namespace

void BtreeFindBatch(std::span<BtreeFindQuery> queries, std::span<uint16_t> workArea) {
  Tree t;
  if (!BindTree(workArea, t)) {
    for (BtreeFindQuery& q : queries) q.status = kBtreeInvalid;
    return;
  }
  const uint32_t root = t.HeaderField(kHdrRoot);
  std::vector<Walk> walks;
  for (size_t i = 0; i < queries.size(); ++i) {
    BtreeFindQuery& q = queries[i];
    if (q.prefixLength > t.K) {
      q.status = kBtreeInvalid;
      continue;
    }
    const size_t n = std::min<size_t>(q.key.size(), q.prefixLength);
    q.status = kBtreeNotFound;
    if (n == 0 || root == 0) continue;
    Walk w{i, std::string(t.K, '\0'), n, root, 0, false, {}, 0};
    std::memcpy(w.padded.data(), q.key.data(), n);
    walks.push_back(std::move(w));
  }
  // In key order, so that the queries that share a node are neighbours.
  std::sort(walks.begin(), walks.end(),
            [](const Walk& a, const Walk& b) { return a.padded < b.padded; });

  const unsigned char* rootCopy = t.RootCopy();
  std::vector<uint32_t> level;
  std::vector<unsigned char> nodes;
  std::vector<bool> ok;
  while (!walks.empty()) {
    std::vector<Walk> next;
    // A level's nodes in groups of kGroup, in the walks' key order (the
    // walks through one node are neighbours): one round of reads each, in a
    // buffer small enough to be reused instead of mapped afresh.
    for (size_t from = 0; from < walks.size();) {
      level.clear();
      size_t to = from;
      for (; to < walks.size(); ++to) {
        if (level.empty() || level.back() != walks[to].pos) {
          if (level.size() == kGroup) break;
          level.push_back(walks[to].pos);
        }
      }
      std::vector<uint32_t> sorted = level;
      std::sort(sorted.begin(), sorted.end());
      sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
      level = std::move(sorted);
      nodes.resize(level.size() * size_t(t.S));
      ReadIndexNodes(*t.file, level, nodes.data(), ok);
      for (size_t i = 0; i < level.size(); ++i) {
        // The root copy is what BtreeFind reads for its position.
        if (level[i] == Get32Le(rootCopy + kNodeOwn)) {
          std::memcpy(nodes.data() + i * t.S, rootCopy, t.S);
          ok[i] = true;
        }
      }
      Step(t, queries, std::span(walks).subspan(from, to - from), level, nodes, ok, next);
      from = to;
    }
    walks = std::move(next);
  }
}
