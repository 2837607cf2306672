// See crc_forge.h.
#include "tests/support/crc_forge.h"

#include <array>

#include "dos/crc32.h"

namespace {

// The table of the reflected polynomial: each entry's top byte is unique,
// which lets the last four steps of the register be chosen from the end.
std::array<uint32_t, 256> Table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

}  // namespace

std::string ForgeCrc32(const std::string& data, uint32_t target) {
  static const std::array<uint32_t, 256> t = Table();
  // After four bytes the register is T[i3] ^ T[i2] >> 8 ^ T[i1] >> 16 ^
  // T[i0] >> 24 for the table indices i0..i3 of the four steps: found from
  // the wanted register's top byte down.
  uint32_t want = ~target;
  uint8_t index[4];
  for (int k = 3; k >= 0; --k) {
    uint8_t i = 0;
    while ((t[i] >> 24) != (want >> 24)) ++i;
    index[k] = i;
    want = (want ^ t[i]) << 8;
  }
  // Each byte then makes its step use the chosen index.
  uint32_t reg = ~Crc32(0, data.data(), data.size());
  std::string out = data;
  for (int k = 0; k < 4; ++k) {
    const auto b = uint8_t((reg ^ index[k]) & 0xFF);
    out += char(b);
    reg = (reg >> 8) ^ t[uint8_t(reg ^ b)];
  }
  return out;
}
