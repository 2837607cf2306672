// The duplicate index: B-tree files of fixed-length keys, each stored with a
// 32-bit record number, in nodes of fixed size (index/btree_format.h). All
// state of one open index lives in the caller's work area (index/work_area.h),
// sized by BtreeWorkSize; the library keeps beside it only a small table of
// open files (descriptor, memory map; index/index_file.h). Every operation
// answers with a BtreeStatus; every change is written to the file before the
// operation returns, except within a transaction (index/journal.h), which
// writes its changes when it commits. Bytes read from an index file are untrusted: damage is
// answered with kBtreeInvalid (while descending) or kBtreeIoError (while
// stepping or changing).
// Not thread-safe. Used by the driver and by the sysop's tool.

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index/btree_check.h"
#include "index/btree_status.h"

// Words one work area needs for key length K, order d and height factor H:
// (K + 4S + 6H + 137) div 2 with S = 2(K + 8)d + 10, in 16-bit arithmetic as
// always (parameters too large for the 16-bit layout are refused by BtreeOpen).
void BtreeWorkSize(uint16_t keyLength, uint16_t order, uint16_t heightFactor, uint16_t& words);

// Opens the index named by the DOS name `fileName` (at most 64 characters)
// into the work area, creating a missing one whole: its header is written
// under a temporary name and linked into place, so no opener ever sees a file
// shorter than its header (a run that loses that race opens the winner's).
// A work area that is open must be closed first: opening over it leaves its
// file open. Status Ok, CannotOpen, Invalid, WriteError.
void BtreeOpen(std::string_view fileName, uint16_t keyLength, uint16_t order, uint16_t heightFactor,
               std::span<uint16_t> workArea, BtreeStatus& status);
// As BtreeOpen, for a caller that only looks things up: an existing file
// that the system refuses to open for writing (permissions, a read-only
// mount) is opened for reading, with `readOnly` set. Finds, walks and locks
// work on it; anything that writes fails with IoError.
void BtreeOpenForReading(std::string_view fileName, uint16_t keyLength, uint16_t order,
                         uint16_t heightFactor, std::span<uint16_t> workArea, BtreeStatus& status,
                         bool& readOnly);
// True when the latest BtreeOpen or BtreeOpenForReading of this process made
// its file (its link into place won; a run that lost the race opened the
// winner's and gets false), so that only the maker says it made it.
bool BtreeLastOpenMadeFile();

// Finds the smallest key whose first n = min(key.size(), prefixLength)
// characters are those of `key`. On Ok `key` becomes the stored key (K
// characters) and `recordNumber` its record number; otherwise neither changes.
// Status Ok, NotFound, Invalid, IoError, TooDeep.
void BtreeFind(uint16_t prefixLength, std::string& key, std::span<uint16_t> workArea,
               int32_t& recordNumber, BtreeStatus& status);

// Inserts `key` (filled up with blanks to K bytes, or cut to K) with
// `recordNumber`. KeyExists puts the record number already stored into
// `recordNumber` and writes nothing. Status Ok, KeyExists, Invalid, IoError, TooDeep.
void BtreeInsert(std::string_view key, std::span<uint16_t> workArea, int32_t& recordNumber,
                 BtreeStatus& status);

// Where the keys of a lookup's prefix go: the positions of the nodes from
// the root to the leaf its descent passed (at most kBtreePathLevels; length
// 0: none), the prefix (at most kBtreePathPrefix characters) and the state
// of the file they were read in. Every key with the prefix falls into that
// leaf, or, where a node above it holds such a key (`bound`, the nearest
// above the lookup's; only for keys of at most kBtreePathBound bytes), every
// such key below that one. Made by the batched lookups
// (index/btree_find_batch.h).
inline constexpr size_t kBtreePathLevels = 8, kBtreePathPrefix = 8, kBtreePathBound = 16;
struct BtreePath {
  uint32_t generation = 0;
  uint8_t length = 0;
  uint8_t prefixLength = 0;
  bool hasBound = false;
  std::array<unsigned char, kBtreePathPrefix> prefix{};
  std::array<unsigned char, kBtreePathBound> bound{};
  std::array<uint32_t, kBtreePathLevels> nodes{};
};

// BtreeInsert of a key: when it starts with the prefix of the lookup that
// made `path` (and lies below its bound), it falls below the same nodes, and the insertion starts at
// the path's leaf without reading the nodes above it, as long as none of
// them can have changed since (the file's state the same, the root the
// same, none changed by the open transaction); else it descends as
// BtreeInsert does. The same bytes
// either way; only the work area's search indexes of the levels above the
// leaf are left unset (-1) when the path is taken.
void BtreeInsertAlong(std::string_view key, const BtreePath& path, std::span<uint16_t> workArea,
                      int32_t& recordNumber, BtreeStatus& status);

// While the exclusive lock is held: reads the nodes at `positions` that
// the index's node store does not hold into it, many to a call, so that
// the insertions that follow find them there (the leaves of their paths,
// say). Positions that are no nodes are left alone; nothing is told.
void BtreeReadNodesAhead(std::span<const uint32_t> positions, std::span<uint16_t> workArea);

// Closes the file (rolling back an open transaction first). A work area that
// is not open closes nothing and gives CloseFailed. Status Ok, CloseFailed.
void BtreeClose(std::span<uint16_t> workArea, BtreeStatus& status);

// BSD flock on the index's own descriptor: waits until granted, at most the
// time BtreeLockWait set. The wait blocks in the kernel (waiters are woken
// as the lock is let go; a timer ends the wait at its bound), and a writer
// that waits holds a gate that new readers queue behind, so a stream of
// readers cannot starve it. Locks of two work areas of the same file
// conflict even within one process. After the lock is taken, the index's
// name must still name the open file (not one renamed over it, nor a
// directory removed or replaced meanwhile). Status Ok; Invalid when the
// work area is not open; LockTimeout when the wait ran out; IoError when
// the system refuses the lock or the file was replaced (the lock is then
// let go, BtreeLastFailure says which). Changing or releasing the lock with
// a transaction open undoes the transaction first (index/journal.h).
enum class BtreeLockKind { Shared, Exclusive, Unlock };
[[nodiscard]] BtreeStatus BtreeLock(std::span<uint16_t> workArea, BtreeLockKind kind);

// The longest wait of BtreeLock for a lock another process holds, for the
// whole process: `seconds` (0: try once), or without a call, no bound. The
// tester bounds it so that one stopped process cannot stop every node.
inline constexpr uint32_t kBtreeWaitForever = UINT32_MAX;
void BtreeLockWait(uint32_t seconds);
uint32_t BtreeLockWaitSeconds();
// Without a bound, `notice` is told the index's host path once whenever a
// lock is not granted at once, before BtreeLock waits for it (the sysop's
// tool says so on standard error). An empty function tells no one.
void BtreeLockWaitNotice(std::function<void(const std::string& hostPath)> notice);

// The last system call of the library that failed, as "host path: reason"
// (empty when none has failed), for the message that names the file.
std::string BtreeLastFailure();

// Re-reads the 16-byte header (call it after taking the lock), drops the root
// copy and takes in the file's current length. Within an open transaction the
// header copy is already the index's (the lock is held), so only the root copy
// is dropped. Status Ok; Invalid when the header is short, does not match the work
// area, or the work area is not open.
[[nodiscard]] BtreeStatus BtreeReloadHeader(std::span<uint16_t> workArea);

// Visits, in key order, every key that starts with `prefix` (all keys when it
// is empty) with its record number; stops early when `visit` returns false.
// `visit` must not use this work area. Status Ok (walked to the end of the
// keys with the prefix, or stopped by `visit`), Invalid (also: prefix longer than
// K), IoError, TooDeep. For the sysop's tool (find, import, check).
void BtreeForEach(std::span<uint16_t> workArea, std::string_view prefix,
                  const std::function<bool(std::string_view key, int32_t recordNumber)>& visit,
                  BtreeStatus& status);

// How nodes are read: through a read-only memory map of the index file while
// the file is at most `bytes` long (no limit by default: fastest for a
// process that makes many lookups), else with one positioned read per node.
// A short-lived process with a few hundred lookups in a large index spends
// less on positioned reads than on mapping pages it touches once, and its
// memory stays small. Applies from the next open or length change on.
void BtreeMapLimit(uint64_t bytes);
// The bytes of nodes the node store of each index opened from now on holds
// at most while it can give clean ones up (index/node_store.h; 0: the
// default, kNodeStoreBytes). For tests that make it small, so that an
// update of a small index writes nodes before its commit.
void BtreeNodeStoreLimit(size_t bytes);
// Whether the batched lookups may read many nodes from the page cache in one
// call through io_uring (on by default; where the system refuses io_uring
// they read one node a call anyway). Off for a host whose system-call
// filter would end a process that asks for io_uring.
void BtreeRingReads(bool on);
