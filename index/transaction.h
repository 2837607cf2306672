// One open transaction on an index (index/journal.h): what the journal has
// saved so far, and the node and header writes gathered until the commit,
// with the original bytes of the nodes they replace where the node cache
// still held them. Internal to index/.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "index/journal_strength.h"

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
  std::unordered_set<uint64_t> saved;  // positions whose original image is in the journal
  // Node images and the header not yet written to the index, by position.
  std::map<uint32_t, std::vector<unsigned char>> pending;
  // What the index held at a pending position below its old length, when it
  // was known without a read (the node cache held it): the journal's image.
  std::map<uint32_t, std::vector<unsigned char>> originals;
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
