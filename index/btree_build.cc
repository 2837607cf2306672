// See btree_build.h. The tree is made level by level from the bottom: the
// entries of a level are cut into the fewest nodes of at most 2d entries with
// one separator between each two, spread evenly (so each holds at least d),
// and the separators, each with the node right of it as its right child,
// make the level above.
#include "index/btree_build.h"

#include <cstring>

#include "index/btree_format.h"

namespace {

struct LevelEntry {
  const std::string* key;
  uint32_t record, right;
};

}  // namespace

bool BuildIndexBytes(uint16_t keyLength, uint16_t order, const std::vector<BuildEntry>& entries,
                     std::string& out) {
  const uint32_t K = keyLength, d = order;
  const uint64_t S = NodeSize(K, d);
  if (K == 0 || d == 0) return false;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].key.size() != K) return false;
    if (i > 0 && std::memcmp(entries[i - 1].key.data(), entries[i].key.data(), K) >= 0) return false;
  }
  // The file's size, level by level as below, so that it is made in one piece.
  uint64_t nodes = 0;
  for (uint64_t n = entries.size(); n > 0;) {
    const uint64_t m = n <= 2 * d ? 1 : n / (2 * d + 1) + 1;
    nodes += m;
    n = m == 1 ? 0 : m - 1;
  }
  if (kHeaderSize + nodes * S > UINT32_MAX) return false;
  out.clear();
  out.reserve(size_t(kHeaderSize + nodes * S));
  out.assign(kHeaderSize, '\0');
  std::vector<LevelEntry> level;
  level.reserve(entries.size());
  for (const BuildEntry& b : entries) level.push_back({&b.key, b.record, 0});
  uint32_t leftmost = 0;  // the leftmost child of the level's first node
  uint32_t root = 0;
  while (!level.empty()) {
    const uint64_t n = level.size();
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
      const uint64_t pos = out.size();
      if (pos + S > UINT32_MAX) return false;
      out.resize(size_t(pos + S), '\0');
      unsigned char* node = reinterpret_cast<unsigned char*>(out.data()) + pos;
      Put32Le(node + kNodeOwn, uint32_t(pos));
      Put32Le(node + kNodeLeft, left);
      Put16Le(node + kNodeCount, uint16_t(count));
      for (uint64_t i = 0; i < count; ++i, ++at) {
        unsigned char* slot = EntryAt(node, uint32_t(i), K);
        std::memcpy(slot, level[at].key->data(), K);
        Put32Le(slot + K, level[at].record);
        Put32Le(slot + K + 4, level[at].right);
      }
      if (k == 0) first = uint32_t(pos);
      if (k + 1 < m) {
        // The separator goes up with this node's right neighbour as its right child.
        // Its own child becomes the leftmost child of that neighbour.
        LevelEntry sep = level[at++];
        left = sep.right;
        sep.right = uint32_t(out.size());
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
  Put32Le(h + kHdrEof, uint32_t(out.size()));
  Put32Le(h + kHdrRoot, root);
  Put32Le(h + kHdrFree, 0);
  Put16Le(h + kHdrKeyLength, keyLength);
  Put16Le(h + kHdrOrder, order);
  return true;
}
