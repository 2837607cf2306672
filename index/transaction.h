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

#include "index/index_file.h"
#include "index/journal.h"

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
};

// The journal's records for a writer that changes the files without a work
// area (the in-place rewrite, index/rewrite.h): the start, its checksum (the
// seed of every image's), and an image of the index (file -1) or of data file
// `file` (its number among the data paths), 1 to 65535 bytes, appended to `out`.
// The start is made from the files as they stand (nothing changed yet).
[[nodiscard]] bool JournalStartRecord(JournalStrength strength, int indexFd, const std::string& indexPath,
                                      uint64_t indexLength, const std::vector<std::string>& dataPaths,
                                      const std::vector<uint64_t>& dataLengths,
                                      std::vector<unsigned char>& out);
uint32_t JournalStartCrc(const std::vector<unsigned char>& start);
void JournalImageRecord(std::vector<unsigned char>& out, uint32_t startCrc, int file, uint64_t pos,
                        const unsigned char* bytes, size_t len);
// Bytes an image record adds to the bytes it saves.
size_t JournalImageOverhead();

// Appends the original bytes of [pos, pos + len) that lie below the index's
// length at the start of the transaction to the journal, once per position.
[[nodiscard]] bool JournalSaveImage(IndexFile& f, uint64_t pos, size_t len);
