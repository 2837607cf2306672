// See btree_build.h. The tree is made level by level from the bottom: the
// entries of a level are cut into the fewest nodes of at most 2d entries with
// one separator between each two, spread evenly (so each holds at least d),
// and the separators, each with the node right of it as its right child,
// make the level above.
#include "index/btree_build.h"

#include <cstring>

#include "dos/large_memory.h"
#include "index/btree_format.h"

namespace {

// An entry of a level: its key (in the caller's block), record and right child.
struct LevelEntry {
  const char* key;
  uint32_t record, right;
};

}  // namespace

bool BuildIndexBytes(uint16_t order, const BuildKeys& entries, std::string& out) {
  const uint32_t K = entries.K, d = order;
  const uint64_t S = NodeSize(K, d);
  const size_t total = entries.Size();
  if (K == 0 || d == 0 || entries.keys.size() != total * K) return false;
  const char* keys = entries.keys.data();
  for (size_t i = 1; i < total; ++i)
    if (std::memcmp(keys + (i - 1) * K, keys + i * K, K) >= 0) return false;
  // The file's size, level by level as below, so that it is made in one piece.
  uint64_t nodes = 0;
  for (uint64_t n = total; n > 0;) {
    const uint64_t m = n <= 2 * d ? 1 : n / (2 * d + 1) + 1;
    nodes += m;
    n = m == 1 ? 0 : m - 1;
  }
  if (kHeaderSize + nodes * S > UINT32_MAX) return false;
  out.clear();
  out.reserve(size_t(kHeaderSize + nodes * S));
  AdviseLargePages(out.data(), size_t(kHeaderSize + nodes * S));
  out.assign(size_t(kHeaderSize + nodes * S), '\0');
  uint64_t end = kHeaderSize;  // where the next node goes
  // The leaves take their entries from the caller's block; each level above
  // from the separators the level below sent up.
  std::vector<LevelEntry> level;
  uint32_t leftmost = 0;  // the leftmost child of the level's first node
  uint32_t root = 0;
  for (bool leaves = true; leaves || !level.empty(); leaves = false) {
    const uint64_t n = leaves ? total : level.size();
    if (n == 0) break;
    auto entry = [&](size_t i) {
      return leaves ? LevelEntry{keys + i * K, entries.records[i], 0} : level[i];
    };
    // Fewest nodes m with m * 2d + (m - 1) >= n.
    const uint64_t m = n <= 2 * d ? 1 : n / (2 * d + 1) + 1;
    const uint64_t held = n - (m - 1);
    std::vector<LevelEntry> up;
    up.reserve(size_t(m - 1));
    size_t at = 0;
    uint32_t left = leftmost;
    uint32_t first = 0;
    for (uint64_t k = 0; k < m; ++k) {
      const uint64_t count = held / m + (k < held % m ? 1 : 0);
      const uint64_t pos = end;
      end += S;
      unsigned char* node = reinterpret_cast<unsigned char*>(out.data()) + pos;
      Put32Le(node + kNodeOwn, uint32_t(pos));
      Put32Le(node + kNodeLeft, left);
      Put16Le(node + kNodeCount, uint16_t(count));
      for (uint64_t i = 0; i < count; ++i, ++at) {
        unsigned char* slot = EntryAt(node, uint32_t(i), K);
        const LevelEntry e = entry(at);
        std::memcpy(slot, e.key, K);
        Put32Le(slot + K, e.record);
        Put32Le(slot + K + 4, e.right);
      }
      if (k == 0) first = uint32_t(pos);
      if (k + 1 < m) {
        // The separator goes up with this node's right neighbour as its right child.
        // Its own child becomes the leftmost child of that neighbour.
        LevelEntry sep = entry(at++);
        left = sep.right;
        sep.right = uint32_t(end);
        up.push_back(sep);
      }
    }
    if (m == 1) {
      root = first;
      break;
    }
    // The level above: its first node's leftmost child is this level's first node.
    leftmost = first;
    level = std::move(up);
  }
  unsigned char* h = reinterpret_cast<unsigned char*>(out.data());
  Put32Le(h + kHdrEof, uint32_t(end));
  Put32Le(h + kHdrRoot, root);
  Put32Le(h + kHdrFree, 0);
  Put16Le(h + kHdrKeyLength, uint16_t(K));
  Put16Le(h + kHdrOrder, order);
  return true;
}
