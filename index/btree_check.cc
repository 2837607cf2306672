// See btree_check.h.
#include "index/btree_check.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "index/btree_format.h"
#include "index/btree_io.h"

namespace {

constexpr uint32_t kMaxLevels = 64;

class Checker {
 public:
  Checker(BtreeCheckReport& r, const BtreeCheckVisit* visit) : r_(r), visit_(visit) {}

  void Problem(std::string text) {
    r_.ok = false;
    if (r_.problems.size() < kMaxCheckProblems) r_.problems.push_back(std::move(text));
  }

  // `bytes`: the file's bytes in memory (null: the file is opened and read).
  void Run(std::string_view hostPath, const std::string_view* bytes = nullptr) {
    std::string path(hostPath);
    path_ = path;
    r_.ok = true;  // until a problem is found
    bytes_ = bytes;
    if (bytes_ != nullptr) {
      r_.fileBytes = bytes_->size();
    } else {
      fd_ = btree_io::Open(path, O_RDONLY);
      if (fd_ < 0) return Problem("cannot open " + path + ": " + std::strerror(errno));
      struct stat st;
      if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return Problem(path + " is no regular file");
      r_.fileBytes = uint64_t(st.st_size);
    }
    unsigned char h[kHeaderSize];
    if (r_.fileBytes < kHeaderSize || !Read(0, h, kHeaderSize))
      return Problem("file of " + std::to_string(r_.fileBytes) + " bytes holds no 16-byte header");
    r_.keyLength = Get16Le(h + kHdrKeyLength);
    r_.order = Get16Le(h + kHdrOrder);
    eof_ = Get32Le(h + kHdrEof);
    root_ = Get32Le(h + kHdrRoot);
    free_ = Get32Le(h + kHdrFree);
    if (r_.keyLength == 0 || r_.order == 0)
      return Problem("header: key length " + std::to_string(r_.keyLength) + ", order " +
                     std::to_string(r_.order));
    k_ = r_.keyLength;
    d_ = r_.order;
    s_ = NodeSize(k_, d_);
    if (eof_ < kHeaderSize || (eof_ - kHeaderSize) % s_ != 0)
      Problem("header: end-of-file position " + std::to_string(eof_) + " is off the node grid");
    if (eof_ > r_.fileBytes)
      Problem("header: end-of-file position " + std::to_string(eof_) + " beyond the file's " +
              std::to_string(r_.fileBytes) + " bytes");
    limit_ = std::min<uint64_t>(eof_, r_.fileBytes);
    // The walk goes in key order, not in file order: the kernel is asked to
    // read the whole file ahead, so that a file not yet in the page cache
    // comes in large reads instead of one wait per node.
    if (fd_ >= 0) (void)posix_fadvise(fd_, 0, off_t(limit_), POSIX_FADV_WILLNEED);
    slots_ = limit_ >= kHeaderSize ? (limit_ - kHeaderSize) / s_ : 0;
    seen_.assign(size_t(slots_), 0);
    // No node can be larger than the file: such a header can only stand
    // before an empty tree, and every position it names is refused.
    node_.resize(size_t(std::min<uint64_t>(s_, r_.fileBytes)));
    WalkTree();
    WalkFreeList();
    uint64_t lost = 0;
    for (uint64_t i = 0; i < slots_; ++i) {
      if (seen_[size_t(i)] == 0 && ++lost <= 5)
        Problem("node at " + std::to_string(kHeaderSize + i * s_) +
                " is neither in the tree nor in the free list");
    }
    if (lost > 5) Problem(std::to_string(lost) + " nodes in all are neither in the tree nor free");
    if (r_.nodes > 0) r_.fill = double(r_.keys) / (double(r_.nodes) * 2.0 * d_);
  }

  ~Checker() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  BtreeCheckReport& r_;
  const BtreeCheckVisit* visit_;  // null: keys are not handed out
  int fd_ = -1;
  const std::string_view* bytes_ = nullptr;
  std::string path_;
  uint32_t k_ = 0, d_ = 0, eof_ = 0, root_ = 0, free_ = 0;
  uint64_t s_ = 0;
  uint64_t limit_ = 0, slots_ = 0;
  std::vector<uint8_t> seen_;  // per node slot: 1 in the tree, 2 free
  std::vector<unsigned char> node_;
  const unsigned char* at_ = nullptr;  // the node last claimed: in the bytes, or read into node_
  std::vector<uint32_t> children_, records_;
  std::vector<std::string_view> keys_;  // the node's keys, where at_ holds them

  // Through the library's one read wrapper, so that EINTR and the test
  // fault seam are handled as for every other index read; or from the bytes
  // in memory.
  bool Read(uint64_t pos, unsigned char* buf, size_t len) {
    if (bytes_ == nullptr) return btree_io::ReadExact(fd_, path_, buf, len, pos);
    if (pos > bytes_->size() || len > bytes_->size() - pos) return false;
    std::memcpy(buf, bytes_->data() + pos, len);
    return true;
  }

  // Checks a position named by `what` and marks its slot; false when it
  // cannot be followed.
  bool Claim(uint64_t pos, uint8_t as, const std::string& what) {
    if (!IsNodePosition(pos, s_, limit_)) {
      Problem(what + " " + std::to_string(pos) + " is no node position inside the file");
      return false;
    }
    uint8_t& mark = seen_[size_t((pos - kHeaderSize) / s_)];
    if (mark != 0) {
      Problem(what + " " + std::to_string(pos) + " is reached a second time" +
              (mark == 2 ? " (it is in the free list)" : ""));
      return false;
    }
    mark = as;
    // From the bytes in memory the node is used where it lies.
    const bool inBytes = bytes_ != nullptr && pos <= bytes_->size() && s_ <= bytes_->size() - pos;
    if (!inBytes && !Read(pos, node_.data(), size_t(s_))) {
      Problem("node at " + std::to_string(pos) + " cannot be read");
      return false;
    }
    at_ = inBytes ? reinterpret_cast<const unsigned char*>(bytes_->data()) + pos : node_.data();
    if (Get32Le(at_ + kNodeOwn) != pos) {
      Problem("node at " + std::to_string(pos) + " names own position " +
              std::to_string(Get32Le(at_ + kNodeOwn)));
      return false;
    }
    return true;
  }

  // A subtree still to be walked, or (isKey) a key of an inner node handed
  // to the visitor once the subtree to its left has been walked.
  struct Frame {
    uint32_t pos;
    uint32_t depth;
    std::string low, high;  // exclusive bounds of the subtree's keys; empty: none
    bool hasLow, hasHigh;
    bool isKey = false;  // low is the key, pos its record number
  };

  static std::string Printable(std::string_view key) {
    std::string s;
    for (char c : key) s += (c >= 0x20 && c < 0x7F) ? c : '.';
    return s;
  }

  void WalkTree() {
    if (root_ == 0) return;
    std::vector<Frame> stack;
    stack.push_back({root_, 1, "", "", false, false});
    int64_t leafDepth = -1;
    while (!stack.empty() && r_.problems.size() < kMaxCheckProblems) {
      Frame f = std::move(stack.back());
      stack.pop_back();
      if (f.isKey) {
        (*visit_)(f.low, int32_t(f.pos));
        continue;
      }
      // Made only for a problem's line (most nodes have none).
      auto where = [&f] { return "node at " + std::to_string(f.pos); };
      if (f.depth > kMaxLevels) {
        Problem(where() + " lies deeper than " + std::to_string(kMaxLevels) + " levels");
        continue;
      }
      if (!Claim(f.pos, 1, f.depth == 1 ? "root position" : "child position")) continue;
      ++r_.nodes;
      r_.height = uint16_t(std::max<uint32_t>(r_.height, f.depth));
      const unsigned char* n = at_;
      uint32_t count = Get16Le(n + kNodeCount);
      if (count > 2 * d_) {
        Problem(where() + " holds " + std::to_string(count) + " entries, more than " +
                std::to_string(2 * d_));
        continue;
      }
      if (f.depth == 1 && count == 0) Problem("the root holds no entry");
      if (f.depth > 1 && count < d_)
        Problem(where() + " holds " + std::to_string(count) + " entries, fewer than " +
                std::to_string(d_));
      r_.keys += count;
      // One node's children, keys and records, in lists kept from node to
      // node (a walk of a large file allocates nothing per node).
      std::vector<uint32_t>& children = children_;
      std::vector<std::string_view>& keys = keys_;
      std::vector<uint32_t>& records = records_;
      children.assign(1, Get32Le(n + kNodeLeft));
      keys.resize(count);
      records.clear();
      for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* e = EntryAt(n, i, k_);
        keys[i] = std::string_view(reinterpret_cast<const char*>(e), k_);
        records.push_back(EntryRecord(e, k_));
        children.push_back(EntryRight(e, k_));
      }
      // Keys in ascending order lie above the lower bound when the first
      // does and below the upper one when the last does: only then are the
      // bounds compared with those two alone (the walk of a large file
      // makes a third of the comparisons); otherwise every key is, and each
      // that is out of place has its line.
      bool ascending = true;
      for (uint32_t i = 1; i < count; ++i)
        if (CompareKeys(keys[i - 1].data(), keys[i].data(), k_) >= 0) {
          ascending = false;
          break;
        }
      const bool bounded = ascending && count > 0 && (!f.hasLow || f.low < keys[0]) &&
                           (!f.hasHigh || keys[count - 1] < f.high);
      for (uint32_t i = 0; !bounded && i < count; ++i) {
        const std::string_view key = keys[i];
        if (i > 0 && !(keys[i - 1] < key))
          Problem(where() + ": key " + Printable(key) + " does not follow " + Printable(keys[i - 1]));
        if (f.hasLow && !(f.low < key))
          Problem(where() + ": key " + Printable(key) + " is not above its parent's " + Printable(f.low));
        if (f.hasHigh && !(key < f.high))
          Problem(where() + ": key " + Printable(key) + " is not below its parent's " + Printable(f.high));
      }
      size_t zero = 0;
      for (uint32_t c : children) zero += c == 0;
      if (zero == children.size()) {
        if (leafDepth < 0) leafDepth = f.depth;
        if (leafDepth != int64_t(f.depth))
          Problem(where() + " is a leaf at level " + std::to_string(f.depth) + ", others at " +
                  std::to_string(leafDepth));
        if (visit_)
          for (uint32_t i = 0; i < count; ++i) (*visit_)(keys[i], int32_t(records[i]));
        continue;
      }
      if (zero != 0) {
        Problem(where() + " has " + std::to_string(zero) + " empty child positions among others");
        continue;
      }
      // Right to left, so that the tree is walked in key order.
      for (size_t i = children.size(); i-- > 0;) {
        Frame c{children[i], f.depth + 1, "", "", false, false};
        if (i > 0) c.low = keys[i - 1], c.hasLow = true;
        else c.low = f.low, c.hasLow = f.hasLow;
        if (i < keys.size()) c.high = keys[i], c.hasHigh = true;
        else c.high = f.high, c.hasHigh = f.hasHigh;
        stack.push_back(std::move(c));
        if (visit_ && i > 0) stack.push_back({records[i - 1], 0, std::string(keys[i - 1]), "", false, false, true});
      }
    }
  }

  void WalkFreeList() {
    uint64_t pos = free_;
    while (pos != 0 && r_.problems.size() < kMaxCheckProblems) {
      if (!Claim(pos, 2, "free-list position")) return;
      ++r_.freeNodes;
      pos = Get32Le(at_ + kNodeLeft);
    }
  }
};

}  // namespace

BtreeCheckReport BtreeCheck(std::string_view hostPath) {
  BtreeCheckReport r;
  Checker(r, nullptr).Run(hostPath);
  return r;
}

BtreeCheckReport BtreeCheck(std::string_view hostPath, const BtreeCheckVisit& visit) {
  BtreeCheckReport r;
  Checker(r, visit ? &visit : nullptr).Run(hostPath);
  return r;
}

BtreeCheckReport BtreeCheckBytes(std::string_view bytes, std::string_view name,
                                 const BtreeCheckVisit& visit) {
  BtreeCheckReport r;
  Checker(r, visit ? &visit : nullptr).Run(name, &bytes);
  return r;
}

uint64_t BtreeCountKeys(std::string_view bytes) {
  if (bytes.size() < kHeaderSize) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const uint64_t K = Get16Le(b + kHdrKeyLength), d = Get16Le(b + kHdrOrder);
  if (K == 0 || d == 0) return 0;
  const uint64_t S = NodeSize(K, d);
  const uint64_t limit = std::min<uint64_t>(Get32Le(b + kHdrEof), bytes.size());
  if (limit < kHeaderSize + S) return 0;
  const uint64_t slots = (limit - kHeaderSize) / S;
  // Every slot's count less the free nodes' (whatever a free node's count
  // field holds; a tree node's is at most 2d in a sound index).
  uint64_t all = 0, free = 0;
  for (uint64_t i = 0; i < slots; ++i) all += Get16Le(b + kHeaderSize + i * S + kNodeCount);
  // The free list, followed at most once per slot (a cycle ends it).
  uint64_t pos = Get32Le(b + kHdrFree);
  for (uint64_t steps = 0; pos != 0 && steps < slots && IsNodePosition(pos, S, limit); ++steps) {
    free += Get16Le(b + pos + kNodeCount);
    pos = Get32Le(b + pos + kNodeLeft);
  }
  if (free > all || all - free > slots * 2 * d) return 0;
  return all - free;
}
