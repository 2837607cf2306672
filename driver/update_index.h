// The index update of an upload-mode run: every eligible member gets its
// source text appended to MORQ.PTH, a 38-byte IndexRecord appended to
// MORQ.DAT and a key (CRC + a 4-digit suffix 0000..1000) in MORQ.NDX, all
// under the index's exclusive lock. Rows named ".ZIP" and rows with the CRC
// "00000000" get no entry. Afterwards the table is emptied.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "driver/run_state.h"

// IndexRecord layout (38 bytes, numbers little-endian):
//   OFFSET  SIZE  FIELD
//      0      8   CRC, 8 upper-case hexadecimal digits
//      8     12   name, blank-filled or cut
//     20      6   file date mmddyy (blanks when none)
//     26      6   date added mmddyy
//     32      4   path position in MORQ.PTH, signed, 1-based
//     36      2   path length, signed
constexpr int kIndexRecordSize = 8 + 12 + 6 + 6 + 4 + 2;
static_assert(kIndexRecordSize == 38);

// Number of suffixes a CRC can have: 0000 to 1000.
constexpr int kSuffixCount = 1001;

std::string MakeIndexRecord(const std::string& crc, const std::string& name,
                            const std::string& fileDate, const std::string& dateAdded,
                            int32_t pathPosition, int16_t pathLength);

// The fields of a record as read; false when it is shorter than a record.
struct IndexRecordFields {
  std::string Crc, Name, FileDate, DateAdded;
  int32_t PathPosition = 0;
  int16_t PathLength = 0;
};
[[nodiscard]] bool ParseIndexRecord(std::string_view record, IndexRecordFields& out);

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
void UpdateIndex(RunState& s, const SkipMember& skip = {});
