// Reading what the index holds for a CRC: each key of the CRC with the
// IndexRecord of MORQ.DAT it points at and the source text of MORQ.PTH.
// Every number read from the data files is checked against their lengths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/run_state.h"
#include "index/btree.h"

struct IndexEntry {
  std::string Key;
  int32_t Record = 0;
  bool RecordInside = false;  // the record number names a whole record of MORQ.DAT
  std::string Crc, Name, FileDate, DateAdded;
  int32_t PathPosition = 0;
  int16_t PathLength = 0;
  bool PathInside = false;  // the text lies wholly inside MORQ.PTH
  std::string Source;
  uint64_t Size = 0;  // its entry in MORQ.SIZ; 0: unknown or no such file
};

// Reads record `n` (1-based) of the open MORQ.DAT, its text and its size.
IndexEntry ReadEntry(RunState& s, const std::string& key, int32_t n);

// Every key of the main index (which = 0) or the advertisement index (1)
// that starts with `crc`, in key order, read under the caller's lock. False
// when the index could not be walked.
[[nodiscard]] bool EntriesFor(RunState& s, IndexKind which, const std::string& crc, std::vector<IndexEntry>& out);

// The same with the index's status: Ok, or the status of the failed walk
// (Invalid when the index is not open).
[[nodiscard]] BtreeStatus WalkEntries(RunState& s, IndexKind which, const std::string& crc,
                                      std::vector<IndexEntry>& out);

// True when `text` is 8 hexadecimal digits; upper-cases it.
[[nodiscard]] bool ParseCrcText(std::string& text);
