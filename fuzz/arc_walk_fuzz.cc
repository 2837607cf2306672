// libFuzzer target: the archive reader's ARC walk over one byte buffer, with
// a mask chosen by the first byte, reading every accessor of each member.
// Deterministic, no files, no other program.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "members/zip/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kMasks[] = {"*.*", "*", "A?.*", "*.TXT", "??????.?", "X*.Y*Z"};
  if (size == 0) return 0;
  const char* mask = kMasks[data[0] % (sizeof kMasks / sizeof kMasks[0])];
  ArcReader r;
  int16_t status = 0;
  ArcOpenBuffer(r, std::span<const unsigned char>(data + 1, size - 1), ArcKind::Arc, mask, status);
  while (status == 0) {
    std::string name(12, ' ');
    int32_t len = 0;
    ArcMemberName(r, name, len);
    uint32_t crc = 0, unpacked = 0, packed = 0;
    ArcMemberCrc(r, crc);
    int16_t crc16 = 0, a = 0, b = 0, c = 0;
    ArcMemberCrc16(r, crc16);
    ArcMemberDate(r, a, b, c);
    ArcMemberTime(r, a, b, c);
    ArcMemberSizes(r, unpacked, packed);
    std::string method(8, ' ');
    ArcMemberMethod(r, method);
    ArcFindNext(r, status);
  }
  ArcClose(r);
  return 0;
}
