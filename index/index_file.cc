// See index_file.h.
#include "index/index_file.h"

#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "index/btree_format.h"
#include "index/btree_io.h"
#include "index/read_ahead.h"
#include "index/transaction.h"

IndexFile::IndexFile() = default;
IndexFile::~IndexFile() = default;

namespace {

std::array<IndexFile, kMaxOpenIndexes>& Table() {
  static std::array<IndexFile, kMaxOpenIndexes> table;
  return table;
}

uint64_t NextOpenMark() {
  static uint64_t counter =
      uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull;
  counter += 0x9E3779B97F4A7C15ull;
  return counter == 0 ? ++counter : counter;
}

void Unmap(IndexFile& f) {
  if (f.map) munmap(const_cast<unsigned char*>(f.map), f.mapCapacity);
  f.map = nullptr;
  f.mapCapacity = 0;
}

constexpr size_t kMinMap = size_t(16) << 20;

}  // namespace

IndexFile* AllocIndexSlot(uint16_t& handle) {
  auto& t = Table();
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].inUse) continue;
    t[i].layout = WaLayout();
    t[i].knownLength = 0;
    t[i].inUse = true;
    t[i].openMark = NextOpenMark();
    handle = uint16_t(i + 1);
    return &t[i];
  }
  return nullptr;
}

IndexFile* FindIndexSlot(uint16_t handle, uint64_t openMark) {
  auto& t = Table();
  if (handle == 0 || handle > t.size()) return nullptr;
  IndexFile& f = t[handle - 1];
  return f.inUse && f.openMark == openMark ? &f : nullptr;
}

void ReleaseIndexSlot(IndexFile& f) {
  Unmap(f);
  f.txn.reset();
  f.nodes.Reset(0);  // its memory goes too
  f.generation = NextGeneration();
  f.heldLock = 0;  // the lock goes with the descriptor
  f.inUse = false;
  f.openMark = 0;
  f.fd = -1;
  f.hostPath.clear();
}

namespace {
uint64_t g_mapLimit = UINT64_MAX;
}  // namespace

void BtreeMapLimit(uint64_t bytes) { g_mapLimit = bytes; }

namespace {
size_t g_storeBytes = 0;
}  // namespace

void BtreeNodeStoreLimit(size_t bytes) { g_storeBytes = bytes; }

size_t NodeStoreBound(uint32_t nodeSize) {
  return g_storeBytes == 0 || nodeSize == 0 ? 0 : std::max(kMinStoreNodes, g_storeBytes / nodeSize);
}
void BtreeRingReads(bool on) { btree_io::SetRingReads(on); }

void DropNodeCache(IndexFile& f) {
  f.nodes.DropClean();
  f.generation = NextGeneration();
}

uint32_t NextGeneration() {
  static uint32_t last = 0;
  return ++last;  // four billion changes of one process's files before one comes again
}

bool ChangedInTransaction(IndexFile& f, uint32_t pos) {
  const Transaction* t = f.txn.get();
  if (!t) return false;
  bool dirty = false;
  return (f.nodes.Find(pos, &dirty) && dirty) || pos >= t->oldIndexLength || t->WrittenEarly(pos);
}

bool RefreshIndexLength(IndexFile& f) {
  struct stat st;
  if (fstat(f.fd, &st) != 0) {
    DropNodeCache(f);
    return false;
  }
  // Under a lock held all along only this process changes the file, and its
  // own writes keep the cache in step; without one, anyone may have.
  if (f.heldLock == 0 || uint64_t(st.st_size) != f.knownLength) DropNodeCache(f);
  f.knownLength = uint64_t(st.st_size);
  if (f.map && f.knownLength <= f.mapCapacity) return true;
  Unmap(f);
  // An index of its header alone (an empty ads index, say) has no node to
  // read; it is mapped once it has some.
  if (f.knownLength <= kHeaderSize) return true;
  // Room to grow: the map is made again only when the file doubles.
  size_t want = std::max(kMinMap, size_t(f.knownLength) * 2);
  void* p = f.knownLength <= g_mapLimit ? mmap(nullptr, want, PROT_READ, MAP_SHARED, f.fd, 0)
                                         : MAP_FAILED;
  if (p != MAP_FAILED) {  // without a map, nodes are read with pread
    f.map = static_cast<const unsigned char*>(p);
    f.mapCapacity = want;
  }
  return true;
}

namespace {

// Keeps a node just read from the file under a lock as a clean one (in the
// place of the least recently used clean one once the store is full; not
// at all when dirty nodes fill it).
void KeepNode(IndexFile& f, uint32_t pos, const unsigned char* bytes) {
  if (unsigned char* slot = f.nodes.Add(pos, false)) std::memcpy(slot, bytes, f.layout.nodeSize);
}

}  // namespace

bool ReadIndexBytes(IndexFile& f, uint64_t pos, unsigned char* dst, size_t len) {
  if (f.map && pos + len <= f.knownLength && pos + len <= f.mapCapacity) {
    if (!btree_io::NoteMappedRead(f.hostPath, pos, len)) return false;
    std::memcpy(dst, f.map + pos, len);
    return true;
  }
  return btree_io::ReadExact(f.fd, f.hostPath, dst, len, pos);
}

bool ReadIndexNode(IndexFile& f, uint32_t pos, unsigned char* dst) {
  const uint32_t s = f.layout.nodeSize;
  bool dirty = false;
  const unsigned char* held = f.nodes.Find(pos, &dirty);
  if (held && dirty) {
    std::memcpy(dst, held, s);
    return true;
  }
  if (!IsNodePosition(pos, s, UINT64_MAX)) return false;
  const uint64_t end = uint64_t(pos) + s;
  if (end > f.knownLength || (f.map && end > f.mapCapacity)) {
    if (!RefreshIndexLength(f) || end > f.knownLength) return false;
    held = f.nodes.Find(pos);  // a refresh may have dropped it
  }
  if (f.map && end <= f.mapCapacity) {
    if (!btree_io::NoteMappedRead(f.hostPath, pos, s)) return false;
    std::memcpy(dst, f.map + pos, s);
    return true;
  }
  if (held) {
    std::memcpy(dst, held, s);
    return true;
  }
  if (!btree_io::ReadExact(f.fd, f.hostPath, dst, s, pos)) return false;
  KeepNode(f, pos, dst);
  return true;
}

namespace {

// True when the node at `pos` comes from the file itself: no map, not held
// in memory, and a node position inside the file as last seen.
bool FileServes(IndexFile& f, uint32_t pos) {
  const uint32_t s = f.layout.nodeSize;
  return !f.map && !f.nodes.Find(pos) && IsNodePosition(pos, s, UINT64_MAX) &&
         uint64_t(pos) + s <= f.knownLength;
}

}  // namespace

namespace {

constexpr size_t kStagedBytes = size_t(64) << 10;
// Nodes at most this far apart (one page) are read as one span: the bytes
// between them cost less to copy than another read.
constexpr uint64_t kSpanGap = 4096;

// The bytes of the staged node `pos` at or after where the batch is, or
// null when it is not staged or did not come whole.
const unsigned char* FindStaged(IndexFile& f, LevelReads& r, uint32_t pos, bool& staged) {
  staged = false;
  for (size_t i = r.next; i < r.count; ++i) {
    if (r.nodes[i] != pos) continue;
    r.next = i + 1;
    staged = true;
    const btree_io::CachedRead& span = r.spans[r.nodeSpans[i]];
    const uint64_t at = pos - span.pos;  // pos lies in its span, which holds it whole
    return at + f.layout.nodeSize <= span.got ? span.data + at : nullptr;
  }
  return nullptr;
}

// Reads the next nodes of `ahead` that the file serves from the page cache
// at once, as spans; false when that cannot be done (each node is then
// read alone). `cached` tells whether every span came whole.
bool StageAhead(IndexFile& f, std::span<const uint32_t> ahead, LevelReads& r) {
  r.count = r.next = 0;
  r.cached = false;
  const uint32_t s = f.layout.nodeSize;
  // At most kStagedBytes at once, and no more than 64 nodes take (64 of
  // the board's 810-byte nodes), whatever the index's node size.
  const size_t most = std::max<size_t>(1, std::min(r.nodes.size(), kStagedBytes / s));
  const uint64_t room = uint64_t(most) * s;
  uint64_t bytes = 0;
  size_t spans = 0;
  for (uint32_t p : ahead) {
    if (r.count == most) break;
    if (!FileServes(f, p)) continue;
    btree_io::CachedRead* last = spans ? &r.spans[spans - 1] : nullptr;
    const uint64_t end = last ? last->pos + last->len : 0;
    // A node just after the last span's end (in file order, as a level made
    // level by level is read) joins it with the bytes between.
    if (last && p >= end && p - end <= kSpanGap && bytes + (p + s - end) <= room) {
      bytes += p + s - end;
      last->len = uint32_t(p + s - last->pos);
    } else {
      if (spans == r.spans.size() || bytes + s > room) break;
      r.spans[spans++] = {p, nullptr, s, 0};
      bytes += s;
    }
    r.nodes[r.count] = p;
    r.nodeSpans[r.count++] = uint8_t(spans - 1);
  }
  if (!btree_io::ReadManyIfCached(f.fd, std::span(r.spans).first(spans))) {
    r.count = 0;
    return false;
  }
  r.cached = std::all_of(r.spans.begin(), r.spans.begin() + ptrdiff_t(spans),
                         [](const btree_io::CachedRead& c) { return c.Whole(); });
  return true;
}

}  // namespace

const unsigned char* ReadIndexNodeAhead(IndexFile& f, uint32_t pos, unsigned char* buf,
                                        std::span<const uint32_t> ahead, LevelReads& r) {
  // Served without a read, or refused.
  if (!FileServes(f, pos)) return ReadIndexNode(f, pos, buf) ? buf : nullptr;
  const uint32_t s = f.layout.nodeSize;
  const unsigned char* got = nullptr;
  // While a test's fault hook watches, every read is an ordinary one.
  if (!btree_io::HookSet()) {
    // A node read at once with the ones before it is taken as it came, also
    // once the level has gone to the disk for another.
    // A node not read with the ones before it is read alone first, unless
    // the level's last submission came back whole: a level that must come
    // from the disk is found by one read that is refused at once (a
    // submission of many that the cache does not hold costs far more), and
    // only after it the next nodes are read at once. Once the level has
    // gone to the disk, every node of it is on its way into the cache: the
    // next ones are read at once again, those the cache holds by then come
    // (a level partly out of the cache reads the rest as a warm one), the
    // others are refused at once and read the ordinary way.
    bool staged = false;
    got = FindStaged(f, r, pos, staged);
    if (!staged) {
      if ((r.cached || r.readAhead) && StageAhead(f, ahead, r)) {
        got = FindStaged(f, r, pos, staged);
      } else if (!r.readAhead && btree_io::ReadIfCached(f.fd, buf, s, pos)) {
        got = buf;
        if (ahead.size() > 1) (void)StageAhead(f, ahead.subspan(1), r);
      }
    }
    if (!got && !r.readAhead) {
      r.readAhead = true;
      // Nodes as close together as a span's are asked for as one range.
      uint64_t from = 0, to = 0;
      for (uint32_t p : ahead) {
        if (!FileServes(f, p)) continue;
        if (to != 0 && p >= to && p - to <= kSpanGap) {
          to = uint64_t(p) + s;
          continue;
        }
        if (to != 0) btree_io::ReadAhead(f.fd, from, size_t(to - from));
        from = p;
        to = uint64_t(p) + s;
      }
      if (to != 0) btree_io::ReadAhead(f.fd, from, size_t(to - from));
    }
  }
  if (!got) {
    if (!btree_io::ReadExact(f.fd, f.hostPath, buf, s, pos)) return nullptr;
    got = buf;
  }
  if (f.heldLock == LOCK_EX) KeepNode(f, pos, got);
  return got;
}

bool WriteIndex(IndexFile& f, uint32_t pos, const unsigned char* src, size_t len) {
  const uint32_t s = f.layout.nodeSize;
  bool dirty = false;
  if (Transaction* t = f.txn.get()) {
    // Gathered until the commit, which writes each place once, after its
    // image; dirty nodes that fill half the store go before (WriteDirtyNow).
    if (pos == 0 && len == t->header.size()) {
      std::memcpy(t->header.data(), src, len);
      t->headerPending = true;
      return true;
    }
    if (len != s) {  // only whole nodes and the header are written
      btree_io::NoteFailureText(f.hostPath, "a write that is no whole node");
      return false;
    }
    if (DirtyNodesFillStore(f) && !WriteDirtyNow(f)) return false;
    unsigned char* held = f.nodes.Find(pos, &dirty);
    if (held && dirty) {
      std::memcpy(held, src, len);
      return true;
    }
    // The first change of a place below the old length: its original image
    // is staged, from the slot that holds the node when there is one (which
    // then takes the new bytes), else read from the map or the file. A node
    // written before the commit has its image in the journal already.
    if (pos < t->oldIndexLength && !t->WrittenEarly(pos)) {
      const size_t l = size_t(std::min<uint64_t>(uint64_t(pos) + len, t->oldIndexLength) - pos);
      unsigned char* room = ImageRoom(*t, l);
      if (!room) return false;
      if (held)
        std::memcpy(room, held, l);
      else if (!ReadIndexBytes(f, pos, room, l))
        return false;
      StageImage(*t, -1, pos, l);
    }
    if (held) {
      f.nodes.MarkDirty(pos);
    } else if (!(held = f.nodes.Add(pos, true))) {
      btree_io::NoteFailureText(f.hostPath, "no memory for the changed node");
      return false;
    }
    std::memcpy(held, src, len);
    return true;
  }
  unsigned char* held = f.nodes.Find(pos, &dirty);
  f.generation = NextGeneration();  // a path read before may lead elsewhere now
  if (!btree_io::WriteExact(f.fd, f.hostPath, src, len, pos)) {
    DropNodeCache(f);  // the file's bytes there are not known now
    return false;
  }
  // A held copy of what is written here takes the new bytes.
  if (held && len == s) std::memcpy(held, src, len);
  else if (held) DropNodeCache(f);
  f.knownLength = std::max<uint64_t>(f.knownLength, uint64_t(pos) + len);
  return true;
}
