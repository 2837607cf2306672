// See crc16_arc.h.
#include "members/decode/crc16_arc.h"

#include <array>

namespace {

constexpr uint16_t kPoly = 0xA001;  // x^16 + x^15 + x^2 + 1, reflected

// Each entry is its index after eight shift steps, for example 1 becomes C0C1. It runs at compile
// time, so no start-up order matters.
constexpr std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
    t[i] = uint16_t(c);
  }
  return t;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

}  // namespace

uint16_t Crc16Arc(uint16_t crc, const void* data, size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  // The low byte picks the entry and the high byte moves down; zero length returns `crc`
  // unchanged.
  for (size_t i = 0; i < len; ++i) crc = uint16_t((crc >> 8) ^ kTable[(crc ^ p[i]) & 0xFF]);
  return crc;
}
