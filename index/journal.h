// Crash-consistent index updates: one transaction per update, undone from a
// rollback journal beside the index if it does not complete. The journal
// (e.g. MORQ.JNL) records the lengths of the index and of its data files at
// the start and, before any existing node or the header is overwritten, the
// bytes that stood there; nodes, records and texts appended past the old ends
// need no image, cutting the files back undoes them. Removing the journal is
// the commit. No file format changes: the index and data files are the ones
// every other reader knows. Used by the driver around its index update.
//
// Calling order, all under the exclusive lock (BtreeLock):
//   BtreeRecover (index/recovery.h) -> BtreeReloadHeader ->
//   BtreeBeginTransaction -> (appends to the data files, BtreeInsert calls)
//   -> BtreeCommitTransaction, or BtreeRollbackTransaction after a failure.
// The undo happens only while the exclusive lock is held, and always from
// the transaction's own journal: a commit that fails is undone before it
// returns; releasing or changing the lock, or BtreeClose, with a
// transaction open undoes it first; a transaction that has lost the lock
// (BtreeClose of a work area without it) is dropped and its journal left to
// whoever takes the lock next, who recovers it by its content.
//
// Strengths:
//   In both, the update's node and header writes are gathered in memory
//   (reads within the transaction see them), one copy of each node, in the
//   index's node store (index/node_store.h): the first change of a node
//   saves its original image in a block of image records, which is
//   appended to the journal whenever it fills (kJournalStageBytes) and at
//   the commit. At the commit every image is in the journal before the
//   index is written: each changed place, the header last, then the journal
//   is removed. A stop before the journal is removed leaves the index as it
//   was or undoable.
//   KilledProcess (default): safe when the process is killed at any point.
//     No fsync at all: what is written is in the page cache at once. Dirty
//     nodes that fill half the node store are written in place before the
//     commit, right after the staged images are appended (every changed
//     node's image is in the journal then); a later change of such a node
//     adds no image (the journal holds its original). A stop after such a
//     write leaves what a stop in the middle of the commit leaves: some
//     nodes written, all of them undone from the journal. The exclusive
//     lock keeps every other process from reading the index meanwhile.
//   PowerLoss: safe when the machine loses power too. The journal's start is
//     made durable before Begin returns; nothing reaches the index before
//     the commit (the node store grows past its bound for dirty nodes); at
//     commit the images are synced before the index is written, the index and data files are synced, and
//     the journal's removal is synced in its directory. About seven fsync
//     calls per update.
//
// Journal layout (numbers little-endian):
//   Start:  OFFSET SIZE FIELD
//              0     8  "MORQJNL1"
//              8     1  strength: 0 killed process, 1 power loss
//              9     1  number of data files N (at most kMaxJournalDataFiles)
//             10     1  1: a fingerprint of the header and the tails follows
//                       at 12; 2: one of the whole files (the in-place
//                       rewrite's); 0 in older journals
//             11     1  zero
//             12     4  fingerprint: CRC-32 of the index's header and last
//                       4 KiB and of each data file's last 4 KiB at the start
//                       (with 2 at 10: of every byte of each, in order)
//             16     8  device of the index file   } the index's identity
//             24     8  inode of the index file    }
//             32     8  length of the index file
//             40   8*N  length of each data file
//          40+8N     4  CRC-32 of all the bytes before it
//   Then one image per overwritten place:
//              0     4  "IMG1"
//              4     8  position in the index file
//             12     4  length L (1 to 65535)
//             16     L  the bytes that stood there at the start
//           16+L     4  CRC-32 of the record's bytes before it, continuing from the start's CRC
// An image of data file n (its place among the data paths) has the tag "IMD"
// and the digit n, a position in that file, and is checked against its
// recorded length; recovery writes it back before cutting that file back.
// An image is complete before the place it saves is overwritten, so a record
// cut short by a stop (or failing its CRC) was never acted on, and nor was
// anything after it.
//
// Data files are only appended to (or, by the in-place rewrite, saved in
// images before they change) and every overwritten place of the index has
// its image, so the bytes the files held at the start can be rebuilt from
// the files as they are and checked against the fingerprint: that is how
// recovery (index/recovery.h) tells a journal of these files from one of
// other files, whatever their inodes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index/btree_status.h"
#include "index/journal_format.h"
#include "index/journal_strength.h"
#include "index/recovery.h"

// The most bytes the in-place rewrite writes under one journal.
inline constexpr uint64_t kMaxJournalBytes = uint64_t(1) << 30;

// Begins one transaction on the open index: records the lengths of the index
// and of the data files (host paths; a missing one counts as 0 bytes) and
// the index's identity in a new journal at `journalHostPath`. Status Ok;
// Invalid when the work area is not open or does not hold the exclusive
// lock, a transaction is already open, or more than kMaxJournalDataFiles
// data files are given; IoError when the
// journal cannot be made (a journal left there is never overwritten: recover it first).
[[nodiscard]] BtreeStatus BtreeBeginTransaction(std::span<uint16_t> workArea,
                                                const std::string& journalHostPath,
                                                const std::vector<std::string>& dataHostPaths,
                                                JournalStrength strength);

// Within the open transaction: `bytes` replace what data file `file` (its
// place among the data paths) holds at `position`, a place that lies wholly
// below the file's length at the start (appends past it go through the
// caller's own writes). The bytes are written at the commit, after the bytes
// that stood there are in the journal, so a rollback or a stop restores
// them. Status Ok; Invalid without an open transaction, for an unknown file
// or for a place outside the file's old length.
[[nodiscard]] BtreeStatus BtreeOverwriteData(std::span<uint16_t> workArea, size_t file,
                                             uint64_t position, std::string_view bytes);

// Commits: checks that the journal's name still names this update's journal
// (nothing is written when it does not), writes the gathered changes after
// their images (PowerLoss: syncs them and the files), then removes the
// journal: the point of no return. Status Ok once the journal is removed -
// the update is kept, and `endSynced` (when given) tells whether, in the
// power-loss strength, the removal was synced in its directory (a failure
// there means only that the end may not survive a power loss). Invalid
// without an open transaction or without the exclusive lock; IoError when a
// step before the removal failed: the update has then been undone (or, when
// the undo failed too, its journal is left for the next locker) and the
// transaction is closed.
[[nodiscard]] BtreeStatus BtreeCommitTransaction(std::span<uint16_t> workArea,
                                                 bool* endSynced = nullptr);

// Undoes the open transaction now from its own journal (images restored, the
// files cut back, the journal removed) and re-reads the header, dropping the
// root copy. Status Ok; Invalid without an open transaction; IoError when
// the undo fails or the exclusive lock is not held (the journal is left for
// BtreeRecover; the transaction is closed either way).
[[nodiscard]] BtreeStatus BtreeRollbackTransaction(std::span<uint16_t> workArea);
