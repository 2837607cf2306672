// See btree_build.h. The tree is made level by level from the bottom: the
// entries of a level are cut into nodes of about the asked-for count with
// one separator between each two, spread evenly (so each holds at least d),
// and the separators, each with the node right of it as its right child,
// make the level above. Nodes are laid out in the order they are made:
// leaves first, each level above after the one below, the root last. One
// writer places the entries of a level as they come (LevelWriter); every
// build feeds it, whether it pulls its keys or is handed them.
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

// Gives the S zeroed bytes of the node at `pos`, asked for in ascending
// positions from kHeaderSize; nullptr when it cannot (the build fails).
using NodeSink = std::function<unsigned char*(uint64_t pos)>;

// Places the n entries of one level, in key order, as they are added: node
// after node from `end` on, each holding its share, the entry after a full
// node (but the last) sent up as a separator into `up` with the next node
// as its right child; that separator's own child becomes the next node's
// leftmost child.
class LevelWriter {
 public:
  LevelWriter(uint32_t K, uint32_t d, uint32_t per, uint64_t n, uint32_t leftmost, uint64_t& end,
              const NodeSink& node, Level& up)
      : K_(K), S_(NodeSize(K, d)), m_(n == 0 ? 0 : NodesOfLevel(n, d, per)), held_(n - (m_ ? m_ - 1 : 0)),
        left_(leftmost), end_(end), node_(node), up_(up) {
    up_ = Level();
    if (m_ > 1) up_.Reserve(m_ - 1, K);
    count_ = Share(0);
  }
  // False when the level already holds all its entries or a node cannot be had.
  bool Add(const char* key, uint32_t record, uint32_t right) {
    if (k_ >= m_) return false;
    if (i_ == count_) {
      // Node k_ is full: this entry goes up.
      left_ = right;
      up_.Add(key, K_, record, uint32_t(end_));
      ++k_;
      i_ = 0;
      count_ = Share(k_);
      return true;
    }
    if (i_ == 0) {
      const uint64_t pos = end_;
      end_ += S_;
      p_ = node_(pos);
      if (p_ == nullptr) return false;
      Put32Le(p_ + kNodeOwn, uint32_t(pos));
      Put32Le(p_ + kNodeLeft, left_);
      Put16Le(p_ + kNodeCount, uint16_t(count_));
      if (k_ == 0) first_ = uint32_t(pos);
    }
    unsigned char* slot = EntryAt(p_, uint32_t(i_), K_);
    std::memcpy(slot, key, K_);
    Put32Le(slot + K_, record);
    Put32Le(slot + K_ + 4, right);
    if (++i_ == count_ && k_ + 1 == m_) ++k_;  // the level is whole
    return true;
  }
  bool Whole() const { return k_ == m_; }
  uint64_t Nodes() const { return m_; }
  uint32_t First() const { return first_; }

 private:
  uint64_t Share(uint64_t k) const { return m_ == 0 ? 0 : held_ / m_ + (k < held_ % m_ ? 1 : 0); }

  uint32_t K_;
  uint64_t S_, m_, held_;
  uint64_t k_ = 0, i_ = 0, count_ = 0;  // the node being filled, its next slot, its share
  uint32_t left_, first_ = 0;
  unsigned char* p_ = nullptr;
  uint64_t& end_;
  const NodeSink& node_;
  Level& up_;
};

// The levels above a whole first level whose separators are in `level`
// (`below` wrote it): the root's position, or false.
bool BuildUpperLevels(uint32_t K, uint32_t d, uint32_t per, const LevelWriter& below, Level& level,
                      uint64_t& end, const NodeSink& node, uint32_t& root) {
  root = below.First();
  if (below.Nodes() <= 1) return true;
  uint32_t leftmost = below.First();  // the leftmost child of the level's first node
  Level up;
  for (;;) {
    LevelWriter w(K, d, per, level.records.size(), leftmost, end, node, up);
    for (size_t at = 0; at < level.records.size(); ++at)
      if (!w.Add(level.keys.data() + at * K, level.records[at], level.rights[at])) return false;
    if (!w.Whole()) return false;
    if (w.Nodes() == 1) {
      root = w.First();
      return true;
    }
    leftmost = w.First();
    std::swap(level, up);
  }
}

// Makes the tree's nodes from `total` leaf entries: `leaf(record)` gives the
// next one's key (K bytes, valid until the next call; nullptr ends the build
// with false) and sets its record. The root's position (0 for no key), and
// `end` at the position after the last node; or false.
template <typename Leaf>
bool BuildLevels(uint32_t K, uint32_t d, uint32_t per, uint64_t total, Leaf&& leaf, const NodeSink& node,
                 uint32_t& root, uint64_t& end) {
  end = kHeaderSize;
  root = 0;
  Level level;
  LevelWriter leaves(K, d, per, total, 0, end, node, level);
  for (uint64_t i = 0; i < total; ++i) {
    uint32_t record;
    const char* key = leaf(record);
    if (key == nullptr || !leaves.Add(key, record, 0)) return false;
  }
  return BuildUpperLevels(K, d, per, leaves, level, end, node, root);
}

void PutHeader(unsigned char* h, uint64_t end, uint32_t root, uint16_t K, uint16_t order) {
  Put32Le(h + kHdrEof, uint32_t(end));
  Put32Le(h + kHdrRoot, root);
  Put32Le(h + kHdrFree, 0);
  Put16Le(h + kHdrKeyLength, K);
  Put16Le(h + kHdrOrder, order);
}

// `out` made of `size` zero bytes in one piece, and the sink of its nodes.
NodeSink MemoryNodes(std::string& out, uint64_t size, uint64_t S) {
  out.clear();
  out.reserve(size_t(size));
  AdviseLargePages(out.data(), size_t(size));
  out.assign(size_t(size), '\0');
  unsigned char* bytes = reinterpret_cast<unsigned char*>(out.data());
  return [bytes, size, S](uint64_t pos) { return pos + S <= size ? bytes + pos : nullptr; };
}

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

bool BuildIndexBytes(uint16_t order, const BuildKeys& entries, std::string& out) {
  const uint32_t K = entries.K, d = order;
  const size_t total = entries.Size();
  if (K == 0 || d == 0 || entries.keys.size() != total * K) return false;
  const char* keys = entries.keys.data();
  for (size_t i = 1; i < total; ++i)
    if (std::memcmp(keys + (i - 1) * K, keys + i * K, K) >= 0) return false;
  // The file made in one piece of its final size.
  const uint64_t size = FileBytes(total, K, d, 2 * d);
  if (size > UINT32_MAX) return false;
  const NodeSink node = MemoryNodes(out, size, NodeSize(K, d));
  size_t i = 0;
  uint32_t root = 0;
  uint64_t end = 0;
  const bool ok = BuildLevels(
      K, d, 2 * d, total,
      [&](uint32_t& record) {
        record = entries.records[i];
        return keys + i++ * K;
      },
      node, root, end);
  if (!ok || end != size) return false;
  PutHeader(reinterpret_cast<unsigned char*>(out.data()), end, root, uint16_t(K), order);
  return true;
}

struct IndexBuilder::Leaves {
  NodeSink node;
  uint64_t end = kHeaderSize, size = 0;
  Level level;
  LevelWriter writer;
  std::vector<char> last;
  uint64_t added = 0;
  bool ok = true;
  Leaves(uint32_t K, uint32_t d, uint64_t count, std::string& out, uint64_t fileSize)
      : node(MemoryNodes(out, fileSize, NodeSize(K, d))), size(fileSize),
        writer(K, d, 2 * d, count, 0, end, node, level), last(K) {}
};

IndexBuilder::IndexBuilder() = default;
IndexBuilder::~IndexBuilder() = default;

bool IndexBuilder::Start(uint16_t order, uint16_t keyLength, uint64_t count, std::string& out) {
  leaves_.reset();
  out_ = &out;
  order_ = order;
  K_ = keyLength;
  if (K_ == 0 || order == 0) return false;
  const uint64_t size = FileBytes(count, K_, order, 2 * uint64_t(order));
  if (size > UINT32_MAX) return false;
  leaves_ = std::make_unique<Leaves>(K_, order, count, out, size);
  return true;
}

void IndexBuilder::Add(const char* key, uint32_t record) {
  if (!leaves_) return;
  Leaves& l = *leaves_;
  if (!l.ok) return;
  if (l.added++ > 0 && CompareKeys(l.last.data(), key, K_) >= 0) l.ok = false;
  std::memcpy(l.last.data(), key, K_);
  if (l.ok && !l.writer.Add(key, record, 0)) l.ok = false;
}

bool IndexBuilder::Finish() {
  if (!leaves_) return false;
  Leaves& l = *leaves_;
  uint32_t root = 0;
  const bool ok = l.ok && l.writer.Whole() &&
                  BuildUpperLevels(K_, order_, 2 * uint32_t(order_), l.writer, l.level, l.end, l.node, root) &&
                  l.end == l.size;
  if (ok) PutHeader(reinterpret_cast<unsigned char*>(out_->data()), l.end, root, K_, order_);
  leaves_.reset();
  return ok;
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
