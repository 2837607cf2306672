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
  DropNodeCache(f);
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

void DropNodeCache(IndexFile& f) { f.nodeCache.clear(); }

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

bool ReadIndexNode(IndexFile& f, uint32_t pos, unsigned char* dst) {
  const uint32_t s = f.layout.nodeSize;
  if (Transaction* t = f.txn.get(); t && !t->pending.empty()) {
    auto it = t->pending.find(pos);
    if (it != t->pending.end() && it->second.size() == s) {
      std::memcpy(dst, it->second.data(), s);
      return true;
    }
  }
  if (!IsNodePosition(pos, s, UINT64_MAX)) return false;
  const uint64_t end = uint64_t(pos) + s;
  if (end > f.knownLength || (f.map && end > f.mapCapacity)) {
    if (!RefreshIndexLength(f) || end > f.knownLength) return false;
  }
  if (f.map && end <= f.mapCapacity) {
    if (!btree_io::NoteMappedRead(f.hostPath, pos, s)) return false;
    std::memcpy(dst, f.map + pos, s);
    return true;
  }
  if (auto hit = f.nodeCache.find(pos); hit != f.nodeCache.end() && hit->second.size() == s) {
    std::memcpy(dst, hit->second.data(), s);
    return true;
  }
  if (!btree_io::ReadExact(f.fd, f.hostPath, dst, s, pos)) return false;
  if (f.nodeCache.size() >= kCachedNodes) f.nodeCache.clear();
  f.nodeCache[pos].assign(dst, dst + s);
  return true;
}

namespace {

// True when the node at `pos` comes from the file itself: no map, no pending
// write, no cached copy, and a node position inside the file as last seen.
bool FileServes(const IndexFile& f, uint32_t pos) {
  const uint32_t s = f.layout.nodeSize;
  const Transaction* t = f.txn.get();
  return !f.map && !(t && t->pending.count(pos)) && !f.nodeCache.count(pos) &&
         IsNodePosition(pos, s, UINT64_MAX) && uint64_t(pos) + s <= f.knownLength;
}

}  // namespace

bool ReadIndexNodeAhead(IndexFile& f, uint32_t pos, unsigned char* dst,
                        std::span<const uint32_t> ahead, bool& readAhead) {
  if (!FileServes(f, pos)) return ReadIndexNode(f, pos, dst);  // served without a read, or refused
  const uint32_t s = f.layout.nodeSize;
  // While a test's fault hook watches, every read is an ordinary one.
  bool ok = false;
  if (!readAhead && !btree_io::HookSet()) {
    ok = btree_io::ReadIfCached(f.fd, dst, s, pos);
    if (!ok) {
      readAhead = true;
      for (uint32_t p : ahead)
        if (FileServes(f, p)) btree_io::ReadAhead(f.fd, p, s);
    }
  }
  if (!ok && !btree_io::ReadExact(f.fd, f.hostPath, dst, s, pos)) return false;
  if (f.heldLock == LOCK_EX) {
    if (f.nodeCache.size() >= kCachedNodes) f.nodeCache.clear();
    f.nodeCache[pos].assign(dst, dst + s);
  }
  return true;
}

bool WriteIndex(IndexFile& f, uint32_t pos, const unsigned char* src, size_t len) {
  auto cached = f.nodeCache.find(pos);
  if (Transaction* t = f.txn.get()) {
    // Gathered until the commit, which writes each place once, after its image.
    if (pos == 0 && len == t->header.size()) {
      std::memcpy(t->header.data(), src, len);
      t->headerPending = true;
    } else {
      if (pos < t->oldIndexLength && cached != f.nodeCache.end() && cached->second.size() == len &&
          !t->pending.count(pos))
        t->originals.try_emplace(pos, std::move(cached->second));
      t->pending[pos].assign(src, src + len);
    }
    if (cached != f.nodeCache.end()) f.nodeCache.erase(cached);
    return true;
  }
  // A cached copy of what is written here would be stale, whatever happens.
  if (cached != f.nodeCache.end()) f.nodeCache.erase(cached);
  if (!btree_io::WriteExact(f.fd, f.hostPath, src, len, pos)) return false;
  f.knownLength = std::max<uint64_t>(f.knownLength, uint64_t(pos) + len);
  return true;
}
