// See node_store.h.
#include "index/node_store.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace {

// A block of slots holds about 64 KiB of nodes (at least one node).
constexpr size_t kBlockBytes = size_t(64) << 10;
constexpr size_t kFaultPiece = size_t(32) << 10;
// A node found this often since the hand last passed outlasts as many passes.
constexpr uint8_t kMostFound = 3;
// Room for a store of kNodeStoreBytes of the board's nodes without a rehash.
constexpr size_t kFirstTable = 512;

size_t Hash(uint32_t pos, size_t mask) {
  return size_t((uint64_t(pos) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

}  // namespace

void FaultInPages(void* block, size_t len) {
#ifdef MADV_POPULATE_WRITE
  const uintptr_t page = 4096, at = reinterpret_cast<uintptr_t>(block);
  // Every page the block touches (the heap's pages around it are the
  // process's own; faulting them in changes no byte).
  const uintptr_t from = at & ~(page - 1), to = (at + len + page - 1) & ~(page - 1);
  // Refused by a kernel before 5.14: the pages are then faulted in as used.
  if (len > 0) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)block;
  (void)len;
#endif
}

NodeStore::NodeStore() = default;
NodeStore::~NodeStore() = default;

void NodeStore::Reset(uint32_t nodeSize, size_t nodes) {
  blocks_.clear();
  pos_.clear();
  state_.clear();
  found_.clear();
  hand_ = 0;
  freeSlots_.clear();
  table_.clear();
  clean_ = dirty_ = 0;
  nodeSize_ = nodeSize;
  perBlock_ = nodeSize == 0 ? 0 : uint32_t(std::max<size_t>(1, kBlockBytes / nodeSize));
  bound_ = nodes != 0 ? nodes
                      : nodeSize == 0 ? 0 : std::max(kMinStoreNodes, kNodeStoreBytes / nodeSize);
}

unsigned char* NodeStore::Bytes(uint32_t slot) const {
  return blocks_[slot / perBlock_].get() + size_t(slot % perBlock_) * nodeSize_;
}

size_t NodeStore::Probe(uint32_t pos) const {
  const size_t mask = table_.size() - 1;
  size_t i = Hash(pos, mask);
  while (table_[i] != 0 && pos_[table_[i] - 1] != pos) i = (i + 1) & mask;
  return i;
}

unsigned char* NodeStore::Find(uint32_t pos, bool* dirty) {
  if (clean_ + dirty_ == 0) return nullptr;
  const uint32_t e = table_[Probe(pos)];
  if (e == 0) return nullptr;
  if (dirty) *dirty = state_[e - 1] == kDirty;
  if (found_[e - 1] < kMostFound) ++found_[e - 1];
  return Bytes(e - 1);
}

void NodeStore::Unlist(size_t entry) {
  // Linear probing without tombstones: each entry after the emptied one, up
  // to the next empty entry, moves into the hole unless its home lies
  // cyclically after the hole (it would then no longer be found).
  const size_t mask = table_.size() - 1;
  size_t hole = entry;
  for (size_t i = (hole + 1) & mask; table_[i] != 0; i = (i + 1) & mask) {
    const size_t home = Hash(pos_[table_[i] - 1], mask);
    const bool stays = hole <= i ? hole < home && home <= i : hole < home || home <= i;
    if (stays) continue;
    table_[hole] = table_[i];
    hole = i;
  }
  table_[hole] = 0;
}

uint32_t NodeStore::TakeClean() {
  // Some slot is clean: the hand finds it within kMostFound + 1 rounds.
  for (;;) {
    const uint32_t slot = hand_;
    hand_ = hand_ + 1 == pos_.size() ? 0 : hand_ + 1;
    if (state_[slot] != kClean) continue;
    if (found_[slot] > 0) {
      --found_[slot];
      continue;
    }
    Unlist(Probe(pos_[slot]));
    state_[slot] = kFree;
    --clean_;
    return slot;
  }
}

void NodeStore::Rehash(size_t capacity) {
  table_.assign(capacity, 0);
  for (uint32_t slot = 0; slot < pos_.size(); ++slot)
    if (state_[slot] != kFree) table_[Probe(pos_[slot])] = slot + 1;
}

unsigned char* NodeStore::Add(uint32_t pos, bool dirty) {
  if (perBlock_ == 0) return nullptr;
  // At most half the table in use keeps the probes short.
  const size_t live = clean_ + dirty_ + 1;
  if (table_.size() < 2 * live) {
    size_t capacity = std::max(kFirstTable, table_.size());
    while (capacity < 2 * live) capacity *= 2;
    Rehash(capacity);
  }
  uint32_t slot;
  if (clean_ + dirty_ >= bound_ && clean_ > 0) {
    slot = TakeClean();
  } else if (clean_ + dirty_ >= bound_ && !dirty) {
    return nullptr;  // only dirty nodes may pass the bound
  } else if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    if (pos_.size() == size_t(blocks_.size()) * perBlock_) {
      // Not zeroed: its pages are touched only as its slots are used.
      unsigned char* block = new (std::nothrow) unsigned char[size_t(perBlock_) * nodeSize_];
      if (!block) return nullptr;
      blocks_.emplace_back(block);
      faultedTo_ = 0;
      const size_t slots = blocks_.size() * perBlock_;  // grown a block at a time, not doubled
      pos_.reserve(slots);
      state_.reserve(slots);
      found_.reserve(slots);
    }
    slot = uint32_t(pos_.size());
    // The newest block's pages are faulted in a piece at a time as its
    // slots are first handed out: a large update pays half for them, a
    // small one no more than a piece.
    const size_t in = size_t(slot % perBlock_) * nodeSize_, end = in + nodeSize_;
    if (end > faultedTo_) {
      const size_t to = std::min(size_t(perBlock_) * nodeSize_, std::max(end, faultedTo_ + kFaultPiece));
      FaultInPages(blocks_.back().get() + faultedTo_, to - faultedTo_);
      faultedTo_ = to;
    }
    pos_.push_back(0);
    state_.push_back(kFree);
    found_.push_back(0);
  }
  pos_[slot] = pos;
  state_[slot] = dirty ? kDirty : kClean;
  found_[slot] = 1;  // read to be used: it outlasts one pass of the hand
  ++(dirty ? dirty_ : clean_);
  table_[Probe(pos)] = slot + 1;
  return Bytes(slot);
}

void NodeStore::MarkDirty(uint32_t pos) {
  if (clean_ + dirty_ == 0) return;
  const uint32_t e = table_[Probe(pos)];
  if (e == 0 || state_[e - 1] == kDirty) return;
  state_[e - 1] = kDirty;
  --clean_;
  ++dirty_;
}

void NodeStore::Rebuild(uint8_t keep) {
  freeSlots_.clear();
  clean_ = dirty_ = 0;
  for (uint32_t slot = uint32_t(pos_.size()); slot-- > 0;) {
    if (state_[slot] != kFree && state_[slot] == keep) {
      ++(keep == kDirty ? dirty_ : clean_);
    } else {
      state_[slot] = kFree;
      freeSlots_.push_back(slot);
    }
  }
  if (!table_.empty()) Rehash(table_.size());
}

void NodeStore::DropClean() {
  if (clean_ != 0) Rebuild(kDirty);
}

void NodeStore::DropDirty() {
  if (dirty_ != 0) Rebuild(kClean);
}

void NodeStore::Clear() {
  if (clean_ + dirty_ != 0) Rebuild(kFree);
}

void NodeStore::CleanAll() {
  // A node just written has had its change: it is the first to go.
  for (size_t slot = 0; slot < state_.size(); ++slot)
    if (state_[slot] == kDirty) state_[slot] = kClean, found_[slot] = 0;
  clean_ += dirty_;
  dirty_ = 0;
  // Dirty nodes that passed the bound: as many clean ones go.
  while (clean_ > bound_) freeSlots_.push_back(TakeClean());
}

std::vector<NodeStore::DirtyNode> NodeStore::DirtyInOrder() const {
  std::vector<DirtyNode> out;
  out.reserve(dirty_);
  for (uint32_t slot = 0; slot < pos_.size(); ++slot)
    if (state_[slot] == kDirty) out.push_back({pos_[slot], Bytes(slot)});
  std::sort(out.begin(), out.end(), [](const DirtyNode& a, const DirtyNode& b) { return a.pos < b.pos; });
  return out;
}
