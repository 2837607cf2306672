// The library's table of open index files: the host-side state of each open
// work area that does not fit the DOS layout (the descriptor, the read-only
// memory map the nodes are read from, the host path, an open transaction). A
// work area names its slot by the handle in its control part and proves it by
// the open mark; the table holds at most kMaxOpenIndexes files at once.
// Node reads are bounds-checked against the file's length; node and header
// writes go through the journal of an open transaction. Internal to index/.
//
// The map is read only below the file's length as last seen, which is taken
// again whenever a read reaches past it and by BtreeReloadHeader. A file only
// ever becomes shorter by a rollback or recovery, which runs under the
// exclusive lock and is followed by a re-read in every run that takes the
// lock next; a caller that reads without the lock while another run cuts the
// file back could touch a page past its end (SIGBUS).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "index/node_store.h"
#include "index/read_ahead.h"
#include "index/work_area.h"

struct Transaction;  // index/transaction.h

struct IndexFile {
  bool inUse = false;
  uint64_t openMark = 0;
  int fd = -1;
  std::string hostPath;
  WaLayout layout;
  // The read-only shared map covers mapCapacity bytes from the start; only
  // the first knownLength bytes (the file's length as last seen) are touched,
  // so the map may reach past the end of the file without harm.
  const unsigned char* map = nullptr;
  size_t mapCapacity = 0;
  uint64_t knownLength = 0;
  // The nodes held in memory (index/node_store.h), at most its bound while
  // clean ones can go. Clean ones, only without a map: the nodes read while
  // the lock is held, so that the upper levels, which every descent passes,
  // and the nodes read just before an update descends through them are
  // read from the file once; kept in step with this process's own writes;
  // dropped whenever another process may have changed the file: a change
  // of the lock, a re-read of the length or header that finds them changed,
  // or any re-read while no lock is held. Dirty ones: the node writes of
  // the open transaction, until its commit writes them (or, filling half
  // the store, they are written before it: index/transaction.h) or its end
  // drops them.
  NodeStore nodes;
  // Changes whenever the file may have changed other than through the
  // open transaction (another process, a write outside a transaction, a
  // rollback, a commit): a path found under an older one is not taken.
  uint32_t generation = 0;
  // The flock held on fd (0 none, LOCK_SH or LOCK_EX) as far as this
  // process knows: taking the same lock again keeps the node cache.
  int heldLock = 0;
  std::unique_ptr<Transaction> txn;
  IndexFile();
  ~IndexFile();
};

inline constexpr size_t kMaxOpenIndexes = 64;

// Forgets the clean nodes (another process may change the file), and the
// generation changes; an open transaction's dirty nodes stay.
void DropNodeCache(IndexFile& f);
// The bound of the node store of an index of this node size opened now
// (BtreeNodeStoreLimit).
size_t NodeStoreBound(uint32_t nodeSize);
// A generation that no file has had yet.
uint32_t NextGeneration();
// True when the node at `pos` may hold other bytes than when the file's
// generation was last taken: the open transaction changed it (dirty, written
// before the commit, or placed past the old end).
[[nodiscard]] bool ChangedInTransaction(IndexFile& f, uint32_t pos);

// A free slot (its handle from 1 and a fresh open mark set), or null when the table is full.
IndexFile* AllocIndexSlot(uint16_t& handle);
// The slot that `handle` and `openMark` name, or null when they name none.
IndexFile* FindIndexSlot(uint16_t handle, uint64_t openMark);
// Unmaps and frees the slot (the descriptor is closed by the caller).
void ReleaseIndexSlot(IndexFile& f);

// Re-reads the file's length and maps it (again) when it outgrew the map;
// the node cache goes unless a lock is held and the length is unchanged.
[[nodiscard]] bool RefreshIndexLength(IndexFile& f);
// The bytes [pos, pos + len) as the file holds them (from the map when it
// covers them, else read), whatever is gathered for them.
[[nodiscard]] bool ReadIndexBytes(IndexFile& f, uint64_t pos, unsigned char* dst, size_t len);
// The S bytes of the node at `pos` into dst: false when `pos` is no node
// position inside the file or the read fails. Pending writes of an open
// transaction are seen first.
[[nodiscard]] bool ReadIndexNode(IndexFile& f, uint32_t pos, unsigned char* dst);
// What a batch reads of one level at a time: the nodes it has read from the
// page cache at once, until it reads the next ones (ReadIndexNodeAhead),
// and how the level has gone so far. NewLevel before each level.
struct LevelReads {
  // Nodes of the level that lie close together in the file (a level of an
  // index made level by level, as rebuild and compact leave it) are read as
  // one span; each staged node names its span.
  std::array<btree_io::CachedRead, btree_io::kCachedReadsAtOnce> spans{};
  std::array<uint32_t, btree_io::kCachedReadsAtOnce> nodes{};      // positions
  std::array<uint8_t, btree_io::kCachedReadsAtOnce> nodeSpans{};   // and spans
  size_t count = 0;  // nodes staged
  size_t next = 0;   // where the batch's next node is looked for
  // The level's last submission came back whole: the next one is made
  // without first reading a node alone.
  bool cached = false;
  // A node of the level was not in the page cache: the rest of the level
  // was asked for at once.
  bool readAhead = false;
  void NewLevel() { count = next = 0, cached = readAhead = false; }
  // The file leaves the ring's table with the batch (index/read_ahead.h).
  LevelReads() = default;
  LevelReads(const LevelReads&) = delete;
  LevelReads& operator=(const LevelReads&) = delete;
  ~LevelReads() { btree_io::ReleaseRingFile(); }
};
// ReadIndexNode for a batch that reads `ahead` (the nodes it reads next,
// this one first) one after another: the S bytes of the node at `pos`,
// in `buf` or where they were staged (valid until the next call), or null
// when ReadIndexNode would fail. The nodes of `ahead` that the file must
// serve are read from the page cache, up to kCachedReadsAtOnce of them in
// one call, the bytes of one call at most 64 of them and at most 64 KiB
// (into `reads`, from which the following calls take them), without
// waiting, those a few KiB apart or less as one span; the level's first
// node, and the first after a submission that did not come back whole, is
// read alone first. The first that the cache does not hold sets
// `reads.readAhead` and starts the reads of every node of `ahead` at once
// (nodes as close together as a span's as one range), so that a cold level
// waits for the disk once; the next ones are then read at once again, and
// those the cache does not hold yet one at a time. A node read while the
// exclusive lock is held joins the node cache (an update may follow under
// the same lock and descend through it); others do not.
[[nodiscard]] const unsigned char* ReadIndexNodeAhead(IndexFile& f, uint32_t pos,
                                                      unsigned char* buf,
                                                      std::span<const uint32_t> ahead,
                                                      LevelReads& reads);
// Writes bytes at `pos` (a node, or the header at 0); within an open
// transaction they are gathered until it commits (index/journal.h), a
// node's original image staged for the journal before its first change.
[[nodiscard]] bool WriteIndex(IndexFile& f, uint32_t pos, const unsigned char* src, size_t len);
