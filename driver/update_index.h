// The index update of an upload-mode run: every eligible member gets its
// source text appended to MORQ.PTH, a 38-byte IndexRecord appended to
// MORQ.DAT, its size entry in MORQ.SIZ (when the index has one) and a key (CRC + a 4-digit suffix 0000..1000) in MORQ.NDX, all
// under the index's exclusive lock. Rows named ".ZIP" and rows with the CRC
// "00000000" get no entry. Afterwards the table is emptied. Used by
// morq-index too (import), with a row filter of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "driver/index_record.h"
#include "driver/run_state.h"

// Number of suffixes a CRC can have: 0000 to 1000.
constexpr int kSuffixCount = 1001;

// The system date as mmddyy.
std::string TodayText();

// Seeds the suffix generator (from the seconds since midnight at start-up).
void SeedSuffixes(uint32_t seed);
// The next suffix: the generator's next value in [0, 1) times 1000, rounded.
int NextSuffix();

// Rows for which `skip` answers true (asked under the exclusive lock, after
// the header is re-read) get no entry; the tester passes none, the sysop's
// tool leaves out what is indexed already.
using SkipMember = std::function<bool(RunState&, const MemberRow&)>;

// Within an index update of the main index (index_txn.h): writes the size
// entry of record `recordNumber` (0 for an unknown size), so that MORQ.SIZ
// keeps one entry per record. Entries that the file held when the update
// began (stale ones past the records, or unknown ones being filled) are
// replaced through the journal, as every place below a data file's old
// length is; the rest is appended, after zeros for records that a program
// without the file added. Nothing without an open size file. False when the
// update was undone (an index failure, reported); a file failure is noted
// in the run for the caller to undo the update.
[[nodiscard]] bool WriteRecordSize(RunState& s, int32_t recordNumber, uint64_t size);

// What one update itself made: entries committed, and members left out
// because all keys of their CRC were taken. Both stay 0 when the update
// was undone; entries that other runs add meanwhile are never counted.
struct IndexUpdateCounts {
  int32_t Added = 0;
  int32_t KeysTaken = 0;
};
void UpdateIndex(RunState& s, const SkipMember& skip = {}, IndexUpdateCounts* counts = nullptr);
