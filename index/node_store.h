// The nodes of one open index held in memory, one copy of each and at most
// a fixed number of them: nodes read from the file while a lock is held
// (clean: the file's bytes, so that a later descent under the same lock
// reads them without a system call) and nodes an open transaction has
// changed (dirty: the new bytes, not yet in the file). A clean node that
// the transaction changes takes the new bytes in the same slot, once its
// original is saved for the journal. Once the store holds its bound, a
// clean node goes for each new one, the one a clock's hand finds first
// among those not found since it last passed: each pass takes one of a
// node's finds (at most three count, and a node just added has one), so
// that the upper levels, which every descent passes, stay while nodes read
// for one insertion go once used. Dirty nodes never go: their owner
// writes them and makes them clean, or the store grows past its bound for
// them. Slots of the node size lie in blocks that never move and are found
// by position through an open-addressed table: nothing is allocated per
// node, and the blocks are touched only as far as slots are used.
// Internal to index/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Faults in the pages of a block of the heap with one system call (where
// the kernel offers it), which costs about half of faulting them in one by
// one as they are first written. No byte changes.
void FaultInPages(void* block, size_t len);

// The bytes of nodes a store holds at most (at least kMinStoreNodes nodes),
// as long as its dirty nodes leave room: 80 of the board's 810-byte nodes,
// room for the leaves an upload's insertions read ahead at once and for its
// changed nodes until they are written.
inline constexpr size_t kNodeStoreBytes = size_t(64) << 10;
inline constexpr size_t kMinStoreNodes = 16;

class NodeStore {
 public:
  NodeStore();
  ~NodeStore();
  NodeStore(const NodeStore&) = delete;
  NodeStore& operator=(const NodeStore&) = delete;

  // Forgets every node and sets the size of the nodes to come and the bound:
  // `nodes` of them (0: as many as fit kNodeStoreBytes, at least kMinStoreNodes).
  void Reset(uint32_t nodeSize, size_t nodes = 0);
  // The slot holding `pos`, or null; `dirty` (when given) tells which kind.
  // A node found outlasts one more pass of the clock's hand.
  unsigned char* Find(uint32_t pos, bool* dirty = nullptr);
  // A slot for `pos`, which must not be held yet (its bytes are the
  // caller's to fill), the least recently found clean node's once the
  // store holds its bound. Null when memory runs out, and for a clean node
  // when the bound is reached with dirty nodes alone (a dirty one is given
  // a slot past the bound).
  unsigned char* Add(uint32_t pos, bool dirty);
  // The held node at `pos` becomes dirty.
  void MarkDirty(uint32_t pos);
  // Drops the clean nodes (another process may have changed the file);
  // the dirty ones stay.
  void DropClean();
  // Drops the dirty nodes (their transaction ended without writing them).
  void DropDirty();
  // Drops every node.
  void Clear();
  // Every dirty node becomes clean: the file holds their bytes now. They
  // are the first to go (as many as have passed the bound go at once).
  void CleanAll();
  size_t Bound() const { return bound_; }
  size_t CleanCount() const { return clean_; }
  size_t DirtyCount() const { return dirty_; }
  // The dirty nodes in position order: (position, bytes).
  struct DirtyNode {
    uint32_t pos;
    const unsigned char* bytes;
  };
  std::vector<DirtyNode> DirtyInOrder() const;

 private:
  enum : uint8_t { kFree = 0, kClean = 1, kDirty = 2 };
  unsigned char* Bytes(uint32_t slot) const;
  size_t Probe(uint32_t pos) const;  // where `pos` is, or the empty entry it would take
  void Unlist(size_t entry);         // empties a table entry, keeping the probes whole
  uint32_t TakeClean();              // the clean node the clock gives up: its slot, freed
  void Rehash(size_t capacity);
  // Keeps the slots in state `keep` (kFree: none), frees the others.
  void Rebuild(uint8_t keep);

  uint32_t nodeSize_ = 0;
  size_t bound_ = 0;       // nodes held at most while clean ones can go
  uint32_t hand_ = 0;      // the clock's next slot
  uint32_t perBlock_ = 0;  // slots per block
  size_t faultedTo_ = 0;   // bytes of the newest block faulted in
  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
  std::vector<uint32_t> pos_;   // of each slot handed out
  std::vector<uint8_t> state_;  // of each slot handed out
  std::vector<uint8_t> found_;  // of each slot: finds the hand has still to take
  std::vector<uint32_t> freeSlots_;
  std::vector<uint32_t> table_;  // slot + 1, 0 empty; capacity a power of two
  size_t clean_ = 0, dirty_ = 0;
};
