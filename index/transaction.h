// One open transaction on an index (index/journal.h): what the journal has
// saved so far, and the node writes gathered until commit in the power-loss
// strength. Internal to index/.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "index/journal_strength.h"

struct IndexFile;  // index/index_file.h

struct Transaction {
  JournalStrength strength = JournalStrength::KilledProcess;
  std::string journalPath;
  int journalFd = -1;
  uint64_t journalEnd = 0;  // bytes of the journal written so far
  uint32_t headerCrc = 0;   // seeds the checksum of every image record
  uint64_t oldIndexLength = 0;
  std::vector<std::string> dataPaths;
  std::unordered_set<uint64_t> saved;  // positions whose original image is in the journal
  // Power-loss strength: node images and the header not yet written to the index.
  std::map<uint32_t, std::vector<unsigned char>> pending;
  bool headerPending = false;
  std::array<unsigned char, 16> header{};
  // Appends the original bytes of [pos, pos + len) that lie below the
  // index's length at the start of the transaction to the journal, once per
  // position; set by the journal when it begins the transaction, so that the
  // table of open files, below the journal, writes through it without
  // calling up into it.
  bool (*saveImage)(IndexFile& f, uint64_t pos, size_t len) = nullptr;
};
