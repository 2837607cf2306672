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
//   BtreeRecover -> BtreeReloadHeader -> BtreeBeginTransaction ->
//   (appends to the data files, BtreeInsert calls) -> BtreeCommitTransaction,
//   or BtreeRollbackTransaction after a failure. BtreeClose of a work area
//   with an open transaction rolls it back.
//
// Strengths:
//   In both, the update's node and header writes are gathered in memory
//   (reads within the transaction see them) and written at commit: every
//   image with one write appended to the journal, then each changed place of
//   the index once, then the journal removed. A stop before the journal is
//   removed leaves the index as it was or undoable.
//   KilledProcess (default): safe when the process is killed at any point.
//     No fsync at all: what is written is in the page cache at once.
//   PowerLoss: safe when the machine loses power too. The journal's start is
//     made durable before Begin returns; at commit the images are synced
//     before the index is written, the index and data files are synced, and
//     the journal's removal is synced in its directory. About seven fsync
//     calls per update.
//
// Journal layout (numbers little-endian):
//   Start:  OFFSET SIZE FIELD
//              0     8  "MORQJNL1"
//              8     1  strength: 0 killed process, 1 power loss
//              9     1  number of data files N (at most kMaxJournalDataFiles)
//             10     1  1: a fingerprint follows at 12 (0 in older journals)
//             11     1  zero
//             12     4  fingerprint: CRC-32 of the index's header and last
//                       4 KiB and of each data file's last 4 KiB at the start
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
// A journal copied or restored together with its index files (cp -r, a
// backup) meets files of another identity. Data files are only appended to
// and every overwritten place of the index has its image, so the bytes the
// files held at the start can be rebuilt and checked against the
// fingerprint: a journal that matches is recovered there; one that does not
// (or whose files are shorter than it recorded, or that has no fingerprint)
// provably or possibly belongs to other files and is moved aside unapplied.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index/btree_status.h"
#include "index/journal_strength.h"

inline constexpr size_t kMaxJournalDataFiles = 8;
// Recovery reads a journal whole; a larger one is refused (and left in place).
inline constexpr uint64_t kMaxJournalBytes = uint64_t(1) << 30;

// Begins one transaction on the open index: records the lengths of the index
// and of the data files (host paths; a missing one counts as 0 bytes) and
// the index's identity in a new journal at `journalHostPath`. Status Ok;
// Invalid when the work area is not open, a transaction is already open, or
// more than kMaxJournalDataFiles data files are given; IoError when the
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

// Commits: (PowerLoss: writes the gathered changes after their images and
// syncs the files) then removes the journal. Status Ok; Invalid without an open
// transaction; IoError when a step fails before the journal is removed - the
// transaction then stays open for BtreeRollbackTransaction (or BtreeClose).
[[nodiscard]] BtreeStatus BtreeCommitTransaction(std::span<uint16_t> workArea);

// Undoes the open transaction now (images restored, the files cut back, the
// journal removed) and re-reads the header, dropping the root copy. Status Ok;
// Invalid without an open transaction; IoError when the undo fails (the journal is left
// for BtreeRecover; the transaction is closed either way).
[[nodiscard]] BtreeStatus BtreeRollbackTransaction(std::span<uint16_t> workArea);

enum class RecoveryResult {
  NoJournal,            // nothing to do
  RolledBack,           // a journal of this index was applied and removed
  DiscardedIncomplete,  // a journal whose start was cut short or damaged: removed, files untouched
  ForeignMovedAside,    // a journal of other files: renamed (see movedAsideTo), files untouched
  Failed,               // the journal could not be read or applied; it is left in place
};

// Under the exclusive lock, before the index is read: applies and removes a
// complete journal of this index (images restored, index and data files cut
// back to their recorded lengths, never lengthened), removes one whose start
// is incomplete or fails its checksum, and moves one of other files aside to
// `<journal>.foreign` (or `.foreign2`, ...; the name goes to `movedAsideTo`),
// so that it never blocks an update. Every step can be repeated, so a
// recovery that is stopped is simply run again. Afterwards call
// BtreeReloadHeader on every open work area of the index: the file may have
// become shorter.
[[nodiscard]] RecoveryResult BtreeRecover(const std::string& journalHostPath,
                                          const std::string& indexHostPath,
                                          const std::vector<std::string>& dataHostPaths,
                                          std::string* movedAsideTo = nullptr);

// A readable name for the result, for log lines.
const char* RecoveryResultText(RecoveryResult r);
