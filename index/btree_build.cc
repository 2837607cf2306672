// See btree_build.h. The tree is made level by level from the bottom: the
// entries of a level are cut into nodes of about the asked-for count with
// one separator between each two, spread evenly (so each holds at least d),
// and the separators, each with the node right of it as its right child,
// make the level above. Nodes are laid out in the order they are made:
// leaves first, each level above after the one below, the root last.
#include "index/btree_build.h"

#include <algorithm>
#include <cstring>

#include "dos/large_memory.h"
#include "index/btree_format.h"
#include "index/btree_io.h"

namespace {

// The nodes a level of n entries is cut into: the fewest that hold at most
// `per` entries each, but never so many that one would hold fewer than d;
// one node for at most 2d entries.
uint64_t NodesOfLevel(uint64_t n, uint64_t d, uint64_t per) {
  const uint64_t fewest = n / (per + 1) + 1, most = (n + 1) / (d + 1);
  return std::max<uint64_t>(1, std::min(fewest, most));
}

// The file's size for `total` keys.
uint64_t FileBytes(uint64_t total, uint64_t K, uint64_t d, uint64_t per) {
  uint64_t nodes = 0;
  for (uint64_t n = total; n > 0;) {
    const uint64_t m = NodesOfLevel(n, d, per);
    nodes += m;
    n = m == 1 ? 0 : m - 1;
  }
  return kHeaderSize + nodes * NodeSize(K, d);
}

// A level above the leaves: entry i's key is bytes [i*K, (i+1)*K) of keys.
struct Level {
  std::vector<char> keys;
  std::vector<uint32_t> records, rights;
  void Reserve(uint64_t n, uint32_t K) {
    keys.reserve(size_t(n) * K);
    records.reserve(size_t(n));
    rights.reserve(size_t(n));
  }
  void Add(const char* key, uint32_t K, uint32_t record, uint32_t right) {
    keys.insert(keys.end(), key, key + K);
    records.push_back(record);
    rights.push_back(right);
  }
};

// Makes the tree's nodes and returns the root's position (0 for no key), or
// false. `leaf(record)` gives the next leaf entry's key (K bytes, valid until
// the next call; nullptr ends the build with false) and sets its record;
// `node(pos)` gives the S zeroed bytes of the node at `pos` (asked for in
// ascending positions from kHeaderSize; nullptr ends the build with false).
// `end` is left at the position after the last node.
template <typename Leaf, typename Node>
bool BuildLevels(uint32_t K, uint32_t d, uint32_t per, uint64_t total, Leaf&& leaf, Node&& node,
                 uint32_t& root, uint64_t& end) {
  const uint64_t S = NodeSize(K, d);
  end = kHeaderSize;
  root = 0;
  Level level, up;
  uint32_t leftmost = 0;  // the leftmost child of the level's first node
  for (bool leaves = true;; leaves = false) {
    const uint64_t n = leaves ? total : level.records.size();
    if (n == 0) return true;
    const uint64_t m = NodesOfLevel(n, d, per);
    const uint64_t held = n - (m - 1);
    up = Level();
    up.Reserve(m - 1, K);
    size_t at = 0;
    // The next entry of this level: its key, record and right child.
    auto entry = [&](uint32_t& record, uint32_t& right) -> const char* {
      if (leaves) {
        right = 0;
        return leaf(record);
      }
      record = level.records[at];
      right = level.rights[at];
      return level.keys.data() + at * K;
    };
    uint32_t left = leftmost;
    uint32_t first = 0;
    for (uint64_t k = 0; k < m; ++k) {
      const uint64_t count = held / m + (k < held % m ? 1 : 0);
      const uint64_t pos = end;
      end += S;
      unsigned char* p = node(pos);
      if (p == nullptr) return false;
      Put32Le(p + kNodeOwn, uint32_t(pos));
      Put32Le(p + kNodeLeft, left);
      Put16Le(p + kNodeCount, uint16_t(count));
      for (uint64_t i = 0; i < count; ++i, ++at) {
        unsigned char* slot = EntryAt(p, uint32_t(i), K);
        uint32_t record, right;
        const char* key = entry(record, right);
        if (key == nullptr) return false;
        std::memcpy(slot, key, K);
        Put32Le(slot + K, record);
        Put32Le(slot + K + 4, right);
      }
      if (k == 0) first = uint32_t(pos);
      if (k + 1 < m) {
        // The separator goes up with this node's right neighbour as its
        // right child; its own child becomes the leftmost child of that
        // neighbour.
        uint32_t record, right;
        const char* key = entry(record, right);
        if (key == nullptr) return false;
        ++at;
        left = right;
        up.Add(key, K, record, uint32_t(end));
      }
    }
    if (m == 1) {
      root = first;
      return true;
    }
    // The level above: its first node's leftmost child is this level's first node.
    leftmost = first;
    std::swap(level, up);
  }
}

void PutHeader(unsigned char* h, uint64_t end, uint32_t root, uint16_t K, uint16_t order) {
  Put32Le(h + kHdrEof, uint32_t(end));
  Put32Le(h + kHdrRoot, root);
  Put32Le(h + kHdrFree, 0);
  Put16Le(h + kHdrKeyLength, K);
  Put16Le(h + kHdrOrder, order);
}

}  // namespace

bool BuildIndexBytes(uint16_t order, const BuildKeys& entries, std::string& out) {
  const uint32_t K = entries.K, d = order;
  const uint64_t S = NodeSize(K, d);
  const size_t total = entries.Size();
  if (K == 0 || d == 0 || entries.keys.size() != total * K) return false;
  const char* keys = entries.keys.data();
  for (size_t i = 1; i < total; ++i)
    if (std::memcmp(keys + (i - 1) * K, keys + i * K, K) >= 0) return false;
  // The file made in one piece of its final size.
  const uint64_t size = FileBytes(total, K, d, 2 * d);
  if (size > UINT32_MAX) return false;
  out.clear();
  out.reserve(size_t(size));
  AdviseLargePages(out.data(), size_t(size));
  out.assign(size_t(size), '\0');
  unsigned char* bytes = reinterpret_cast<unsigned char*>(out.data());
  size_t i = 0;
  uint32_t root = 0;
  uint64_t end = 0;
  const bool ok = BuildLevels(
      K, d, 2 * d, total,
      [&](uint32_t& record) {
        record = entries.records[i];
        return keys + i++ * K;
      },
      [&](uint64_t pos) { return pos + S <= size ? bytes + pos : nullptr; }, root, end);
  if (!ok || end != size) return false;
  PutHeader(bytes, end, root, uint16_t(K), order);
  return true;
}

namespace {

// The leaves' entries from `next`, each checked to be above the one before
// (nullptr when it is not).
class OrderedKeys {
 public:
  OrderedKeys(uint32_t K, const NextKey& next) : K_(K), next_(next), last_(K), key_(K) {}
  const char* operator()(uint32_t& record) {
    next_(key_.data(), record);
    if (given_++ > 0 && std::memcmp(last_.data(), key_.data(), K_) >= 0) return nullptr;
    std::memcpy(last_.data(), key_.data(), K_);
    return key_.data();
  }

 private:
  uint32_t K_;
  const NextKey& next_;
  std::vector<char> last_, key_;
  uint64_t given_ = 0;
};

}  // namespace

bool BuildIndexBytes(uint16_t order, uint16_t keyLength, uint64_t count, const NextKey& next,
                     std::string& out) {
  const uint32_t K = keyLength, d = order;
  if (K == 0 || d == 0) return false;
  const uint64_t S = NodeSize(K, d);
  const uint64_t size = FileBytes(count, K, d, 2 * d);
  if (size > UINT32_MAX) return false;
  out.clear();
  out.reserve(size_t(size));
  AdviseLargePages(out.data(), size_t(size));
  out.assign(size_t(size), '\0');
  unsigned char* bytes = reinterpret_cast<unsigned char*>(out.data());
  uint32_t root = 0;
  uint64_t end = 0;
  const bool ok = BuildLevels(
      K, d, 2 * d, count, OrderedKeys(K, next),
      [&](uint64_t pos) { return pos + S <= size ? bytes + pos : nullptr; }, root, end);
  if (!ok || end != size) return false;
  PutHeader(bytes, end, root, uint16_t(K), order);
  return true;
}

bool BuildIndexFile(uint16_t order, uint16_t keyLength, uint64_t count, uint32_t perNode,
                    const NextKey& next, int fd, const std::string& path) {
  const uint32_t K = keyLength, d = order;
  if (K == 0 || d == 0) return false;
  const uint32_t per = std::clamp<uint32_t>(perNode, d, 2 * d);
  const uint64_t S = NodeSize(K, d);
  if (FileBytes(count, K, d, per) > UINT32_MAX) return false;
  // Nodes are made in a buffer of whole nodes, written out when it is full;
  // the header's place stays zero until the end.
  const uint64_t perBuffer = std::max<uint64_t>(1, (uint64_t(8) << 20) / S);
  std::vector<unsigned char> buffer(size_t(perBuffer * S));
  uint64_t bufferAt = kHeaderSize;  // the file position of buffer[0]
  size_t used = 0;
  bool written = true;
  auto flush = [&] {
    written = written && btree_io::WriteExact(fd, path, buffer.data(), used, bufferAt);
    bufferAt += used;
    used = 0;
    std::fill(buffer.begin(), buffer.end(), 0);
  };
  auto node = [&](uint64_t pos) -> unsigned char* {
    if (pos != bufferAt + used) return nullptr;
    if (used + S > buffer.size()) flush();
    if (!written) return nullptr;
    unsigned char* p = buffer.data() + used;
    used += size_t(S);
    return p;
  };
  uint32_t root = 0;
  uint64_t end = 0;
  if (!BuildLevels(K, d, per, count, OrderedKeys(K, next), node, root, end)) return false;
  if (used > 0) flush();
  unsigned char header[kHeaderSize] = {};
  PutHeader(header, end, root, uint16_t(K), order);
  return written && btree_io::WriteExact(fd, path, header, kHeaderSize, 0);
}
