// The 38-byte IndexRecord of MORQ.DAT: its layout, and making and reading
// one. Each key of MORQ.NDX carries the number of its record (1-based); the
// record holds the member's CRC, name and dates and where its source text
// stands in MORQ.PTH. Used by the lookups, the index update and morq-index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
// Where the text's place stands, for readers that need only that field.
constexpr size_t kRecordPathPositionAt = 32;
constexpr size_t kRecordPathLengthAt = 36;
constexpr size_t kRecordDateAddedAt = 26;

// A record whose entry was taken out (remove, prune) keeps its place and
// every other field; its date-added field reads this text, which no date
// is. No key points at such a record, so a reader that goes from key to
// record never meets it; rebuild passes over it and compact drops it.
inline constexpr std::string_view kRemovedRecordMark = "REMOVD";
static_assert(kRemovedRecordMark.size() == 6);
[[nodiscard]] bool IsRemovedRecord(std::string_view record);

std::string MakeIndexRecord(const std::string& crc, const std::string& name,
                            const std::string& fileDate, const std::string& dateAdded,
                            int32_t pathPosition, int16_t pathLength);

// MORQ.SIZ, beside MORQ.DAT: the size in bytes of each record's member,
// entry n (8 bytes, unsigned little-endian) for record n at offset
// (n - 1) * 8. An entry of zero, or one past the end of a shorter file,
// says "unknown": records written before the file existed, or by a program
// that knows nothing of it. MORQ.NDX, MORQ.DAT and MORQ.PTH do not change.
constexpr int kSizeEntryBytes = 8;
std::string MakeSizeEntry(uint64_t size);
// The size an entry holds; 0 (unknown) for fewer than 8 bytes.
uint64_t ParseSizeEntry(std::string_view entry);

// The fields of a record as read; false when it is shorter than a record.
struct IndexRecordFields {
  std::string Crc, Name, FileDate, DateAdded;
  int32_t PathPosition = 0;
  int16_t PathLength = 0;
};
[[nodiscard]] bool ParseIndexRecord(std::string_view record, IndexRecordFields& out);
