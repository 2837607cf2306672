// The journal's records for a writer that changes the files without a work
// area (the in-place rewrite, index/rewrite.h), in the layout that
// index/journal.h describes; made by the journal itself (index/journal.cc).
// Internal to index/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "index/journal_strength.h"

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
