// See index_record.h.
#include "driver/index_record.h"

#include "dos/bytes.h"

namespace {

// Appends `text` blank-filled or cut to `width` characters.
void AppendFixed(std::string& r, std::string_view text, size_t width) {
  // Cutting first keeps width - text.size() from wrapping below zero.
  text = text.substr(0, width);
  r.append(text);
  r.append(width - text.size(), ' ');
}

}  // namespace

std::string MakeIndexRecord(const std::string& crc, const std::string& name,
                            const std::string& fileDate, const std::string& dateAdded,
                            int32_t pathPosition, int16_t pathLength) {
  std::string r;
  r.reserve(size_t(kIndexRecordSize));
  AppendFixed(r, crc, 8);
  AppendFixed(r, name, 12);
  AppendFixed(r, fileDate, 6);
  AppendFixed(r, dateAdded, 6);
  unsigned char tail[6];
  // The casts keep the bit pattern of negative numbers: -1 goes out as FF FF FF FF, and
  // ParseIndexRecord's signed casts turn it back into -1.
  Put32Le(tail, uint32_t(pathPosition));
  Put16Le(tail + 4, uint16_t(pathLength));
  r.append(reinterpret_cast<const char*>(tail), sizeof tail);
  return r;
}

bool ParseIndexRecord(std::string_view record, IndexRecordFields& out) {
  // Tested before out is touched, so a short record leaves the caller's fields as they were.
  if (record.size() < size_t(kIndexRecordSize)) return false;
  out.Crc = record.substr(0, 8);
  out.Name = record.substr(8, 12);
  out.FileDate = record.substr(20, 6);
  out.DateAdded = record.substr(26, 6);
  const auto* r = reinterpret_cast<const unsigned char*>(record.data());
  out.PathPosition = int32_t(Get32Le(r + kRecordPathPositionAt));
  out.PathLength = int16_t(Get16Le(r + kRecordPathLengthAt));
  return true;
}

bool IsRemovedRecord(std::string_view record) {
  // The length test comes first because substr throws when its start lies past the end.
  return record.size() >= size_t(kIndexRecordSize) &&
         record.substr(kRecordDateAddedAt, kRemovedRecordMark.size()) == kRemovedRecordMark;
}

std::string MakeSizeEntry(uint64_t size) {
  std::string e(size_t(kSizeEntryBytes), '\0');
  // Lowest byte first: 258 becomes 02 01 and six zero bytes.
  for (int i = 0; i < kSizeEntryBytes; ++i) e[size_t(i)] = char((size >> (8 * i)) & 0xFF);
  return e;
}

uint64_t ParseSizeEntry(std::string_view entry) {
  if (entry.size() < size_t(kSizeEntryBytes)) return 0;
  uint64_t v = 0;
  // Goes from the highest byte down; without the uint8_t cast a signed char of 0x80 or more would
  // spread ones over the bytes already gathered.
  for (int i = kSizeEntryBytes - 1; i >= 0; --i) v = (v << 8) | uint8_t(entry[size_t(i)]);
  return v;
}
