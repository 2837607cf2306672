// One open transaction on an index (index/journal.h): what the journal has
// saved so far, the original images waiting to join it, and the writes
// gathered until the commit. The node writes themselves wait in the index's
// node store (index/node_store.h) as its dirty nodes, one copy each: a node
// the store held takes its new bytes in the same slot once its original is
// staged here. In the killed-process strength, dirty nodes that fill half
// the store are written before the commit, once their images are in the
// journal (WriteDirtyNow). Internal to index/.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "index/journal_strength.h"

// The block that gathers image records for the journal: when an image does
// not fit, what is gathered is appended to the journal first. 16 KiB: as
// fast as larger blocks for an upload's few hundred images.
inline constexpr size_t kJournalStageBytes = size_t(16) << 10;

struct Transaction {
  JournalStrength strength = JournalStrength::KilledProcess;
  std::string journalPath;
  int journalFd = -1;
  uint64_t journalEnd = 0;  // bytes of the journal written so far
  uint32_t headerCrc = 0;   // seeds the checksum of every image record
  uint64_t oldIndexLength = 0;
  std::vector<std::string> dataPaths;
  std::vector<uint64_t> dataLengths;  // of each data file at the start
  // Bytes that replace places of the data files below their lengths at the
  // start, by (data file, position): journalled and written at the commit.
  std::map<std::pair<size_t, uint64_t>, std::string> dataPending;
  // Whole image records not yet appended to the journal (not zeroed: its
  // pages are touched only as records fill it).
  std::unique_ptr<unsigned char[]> staged;
  size_t stagedCapacity = 0, stagedUsed = 0;
  // The nodes below the old length written before the commit, in position
  // order: their images are in the journal (a later change adds none).
  std::vector<uint32_t> writtenEarly;
  bool WrittenEarly(uint32_t pos) const {
    return std::binary_search(writtenEarly.begin(), writtenEarly.end(), pos);
  }
  bool headerSaved = false;  // the header's original image is staged or in the journal
  bool headerPending = false;
  std::array<unsigned char, 16> header{};
};

struct IndexFile;  // index/index_file.h

// Closes the open transaction of `f` without touching the files: its
// journal stays for whoever takes the lock next (BtreeClose without the lock).
void DropTransaction(IndexFile& f);
// Undoes the open transaction of `f` from its own journal, only while `f`
// holds the exclusive lock (BtreeClose and every change of the lock do it
// first); false when there is none, the lock is not held or the undo failed
// (the journal then stays for the next locker). The transaction is closed
// either way when the lock is held.
[[nodiscard]] bool RollBackTransaction(IndexFile& f);

// Room for the `len` bytes of one image in the staged records (what was
// staged before is appended to the journal first when they would not fit):
// the caller puts the bytes there and calls StageImage, or leaves them
// (nothing is staged). Null when the journal write fails.
[[nodiscard]] unsigned char* ImageRoom(Transaction& t, size_t len);
// Frames the `len` bytes put at ImageRoom as the image of [pos, pos + len)
// of the index (file -1) or of data file `file`.
void StageImage(Transaction& t, int file, uint64_t pos, size_t len);
// True when the dirty nodes of `f`'s killed-process transaction fill half
// its node store: WriteDirtyNow makes room before the next node changes.
[[nodiscard]] bool DirtyNodesFillStore(const IndexFile& f);
// Appends the staged images to the journal, then writes every dirty node in
// place (neighbours together) and makes it clean: the journal undoes them
// as it undoes a commit stopped half-way, and the exclusive lock keeps
// other runs out until the commit. Not in the power-loss strength, whose
// images must be synced before the index changes. False when a write
// fails (the caller undoes the transaction).
[[nodiscard]] bool WriteDirtyNow(IndexFile& f);
