// See crc32.h. The portable path and the choice of path; files are read in
// file_crc32.cc.
#include "dos/crc32.h"

#include <array>
#include <bit>
#include <cstring>

namespace {
constexpr uint32_t kPoly = 0xEDB88320u;  // p(x) reflected, with x^32 implied

// kTables[0] is the standard byte table: entry i is the register after eight
// bitwise steps from i. kTables[k][i] is the register after byte i followed
// by k zero bytes, so 16 bytes are taken in with 16 independent look-ups.
using Tables = std::array<std::array<uint32_t, 256>, 16>;
constexpr Tables MakeTables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ kPoly : r >> 1;
    t[0][i] = r;
  }
  for (size_t k = 1; k < 16; ++k)
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}
constexpr Tables kTables = MakeTables();
static_assert(kTables[0][1] == 0x77073096u && kTables[0][255] == 0x2D02EF8Du);

inline uint64_t Load64Le(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline uint32_t Slice8(const std::array<uint32_t, 256>* t, uint64_t v) {
  return t[7][v & 0xFF] ^ t[6][(v >> 8) & 0xFF] ^ t[5][(v >> 16) & 0xFF] ^
         t[4][(v >> 24) & 0xFF] ^ t[3][(v >> 32) & 0xFF] ^ t[2][(v >> 40) & 0xFF] ^
         t[1][(v >> 48) & 0xFF] ^ t[0][v >> 56];
}

// Multiplication of two polynomials modulo p(x), both reflected (bit 31 is
// x^0), and kPowers[k] = x^(2^k) modulo p(x): a CRC is moved past n zero
// bytes by multiplying it with x^(8n), built from the powers in n's bits.
constexpr uint32_t MultModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = (b & 1) ? (b >> 1) ^ kPoly : b >> 1;
  }
  return product;
}
using Powers = std::array<uint32_t, 64>;
constexpr Powers MakePowers() {
  Powers t{};
  t[0] = 1u << 30;  // x^1
  for (size_t k = 1; k < t.size(); ++k) t[k] = MultModP(t[k - 1], t[k - 1]);
  return t;
}
constexpr Powers kPowers = MakePowers();

using Fn = uint32_t (*)(uint32_t, const void*, size_t);

Fn ChooseCrc32() {
  const std::vector<Crc32Variant> fold = Crc32FoldVariants();
  return fold.empty() ? Crc32Portable : fold.front().fn;
}
}  // namespace

uint32_t Crc32Portable(uint32_t crc, const void* data, size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint32_t r = ~crc;
  for (; len >= 16; p += 16, len -= 16) {
    const uint64_t a = Load64Le(p) ^ r, b = Load64Le(p + 8);
    r = Slice8(&kTables[8], a) ^ Slice8(&kTables[0], b);
  }
  for (; len > 0; --len) r = (r >> 8) ^ kTables[0][(r ^ *p++) & 0xFF];
  return ~r;
}

uint32_t Crc32(uint32_t crc, const void* data, size_t len) {
  static const Fn fn = ChooseCrc32();
  return fn(crc, data, len);
}

uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lenB) {
  uint32_t shift = 1u << 31;  // x^0
  for (size_t k = 3; lenB != 0 && k < kPowers.size(); lenB >>= 1, ++k)
    if (lenB & 1) shift = MultModP(kPowers[k], shift);
  return MultModP(shift, crcA) ^ crcB;
}

std::vector<Crc32Variant> Crc32Variants() {
  std::vector<Crc32Variant> v = Crc32FoldVariants();
  v.push_back({"portable", Crc32Portable});
  return v;
}
