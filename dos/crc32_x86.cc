// Carry-less-multiply folding for Crc32 on x86-64, chosen at run time (see crc32.h).
#include "dos/crc32.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <cpuid.h>
#include <immintrin.h>

#include <utility>

// The mathematics.
//
// Bits are taken in the reflected order of the ZIP CRC: the first byte's
// lowest bit is the highest power of x. A message M of n bits has the CRC
// register M(x)·x^32 mod P(x), P = x^32 + 04C11DB7 (EDB88320 reflected);
// a running register r is taken in by adding r·x^(n-32) to M, which is an
// exclusive-or of r into the first four bytes.
//
// A 16-byte block loaded into an SSE register is the polynomial whose bit k
// (0 = lowest bit of byte 0) is the coefficient of x^(127-k); each 64-bit
// lane likewise holds x^(63-l) in its bit l. PCLMULQDQ multiplies two such
// lanes A, B and leaves A·B in the register shifted by one place, i.e. the
// register holds A·B·x. A 32-bit reflected value c placed in the upper half
// of a lane (c << 32) is the polynomial c itself; XPowMod(n) gives x^n mod P
// in that form, so Lane(n) is a lane holding x^n mod P.
//
// Folding: a block A = H·x^64 + L that stands D bits before block B adds
// A·x^D to B's place. H·x^(64+D) ≡ H·(x^(D+63) mod P)·x and
// L·x^D ≡ L·(x^(D-1) mod P)·x, so two multiplies by Lane(D+63) and
// Lane(D-1) give a value below x^96 that is congruent to A·x^D: exclusive-or
// it into B. Many blocks are carried side by side and folded by the width of
// a whole stride; at the end they are folded into one block A.
//
// Reduction of the last block A = H·x^64 + L to A·x^32 mod P:
//   Y = H·(x^95 mod P)·x + L·x^32          (< x^96, ≡ A·x^32)
//   Z = Yh·(x^63 mod P)·x + Yl             (< x^64, where Y = Yh·x^64 + Yl)
// and Barrett's method for the remainder of Z = Zh·x^32 + Zl:
//   Q = floor(Zh·mu / x^32), mu = floor(x^64 / P);  Z mod P = Zl + (Q·P mod x^32).
// The few bytes after the last whole block go through the table-driven path.

namespace {

constexpr uint32_t kPoly = 0xEDB88320u;  // p(x) reflected, with x^32 implied

// x^n mod P, reflected: bit 31-d holds the coefficient of x^d.
constexpr uint32_t XPowMod(unsigned n) {
  uint32_t r = 0x80000000u;  // x^0
  for (unsigned i = 0; i < n; ++i) r = (r & 1) ? (r >> 1) ^ kPoly : r >> 1;
  return r;
}

constexpr uint64_t Lane(unsigned n) { return uint64_t(XPowMod(n)) << 32; }

// Carry-less product of two polynomials in normal bit order (bit d = x^d),
// for checking the Barrett constant below.
constexpr uint64_t ClMul(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  for (int i = 0; i < 64; ++i)
    if ((b >> i) & 1) r ^= a << i;
  return r;
}

constexpr uint64_t kPolyNormal = 0x104C11DB7u;  // P with its x^32 term

// mu = floor(x^64 / P) in normal order (33 bits), by long division.
constexpr uint64_t BarrettMuNormal() {
  const uint64_t low = kPolyNormal & 0xFFFFFFFFu;
  uint64_t q = uint64_t(1) << 32;  // the x^32 term of the quotient
  uint64_t r = low << 32;          // x^64 - x^32·P
  for (int i = 63; i >= 32; --i) {
    if ((r >> i) & 1) {
      q |= uint64_t(1) << (i - 32);
      r ^= (low << (i - 32)) ^ (uint64_t(1) << i);
    }
  }
  return q;
}

constexpr uint64_t Reverse(uint64_t v, int bits) {
  uint64_t r = 0;
  for (int i = 0; i < bits; ++i) r |= ((v >> i) & 1) << (bits - 1 - i);
  return r;
}

// mu·P differs from x^64 only below x^32 (x^64 itself is outside 64 bits).
static_assert(ClMul(BarrettMuNormal(), kPolyNormal) >> 32 == 0);
static_assert(XPowMod(32) == kPoly);

// Lanes for the Barrett step: mu·x^31 (bit 32-d holds x^d of mu) and P
// (bit 63-d holds x^d of P).
constexpr uint64_t kMuLane = Reverse(BarrettMuNormal(), 33);
constexpr uint64_t kPolyLane = Reverse(kPolyNormal, 33) << 31;

// The pair of lanes that folds a block forward by D bits.
template <unsigned D>
struct FoldBy {
  static_assert(D >= 128 && D % 128 == 0);
  static constexpr uint64_t kHigh = Lane(D + 63);  // multiplies lane 0 (H)
  static constexpr uint64_t kLow = Lane(D - 1);    // multiplies lane 1 (L)
};

#define MORQ_CLMUL __attribute__((target("pclmul,sse4.1")))
#define MORQ_VCLMUL __attribute__((target("pclmul,sse4.1,avx,avx2,vpclmulqdq")))

template <unsigned D>
MORQ_CLMUL inline __m128i K128() {
  return _mm_set_epi64x(int64_t(FoldBy<D>::kLow), int64_t(FoldBy<D>::kHigh));
}

MORQ_CLMUL inline __m128i Fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

MORQ_CLMUL inline __m128i Load128(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// A·x^32 mod P of the last block, as the reflected CRC register.
MORQ_CLMUL inline uint32_t Reduce(__m128i a) {
  const __m128i k = _mm_set_epi64x(int64_t(Lane(63)), int64_t(Lane(95)));
  const __m128i low = _mm_srli_si128(_mm_unpackhi_epi64(_mm_setzero_si128(), a), 4);
  const __m128i y = _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), low);
  const __m128i z = _mm_xor_si128(_mm_clmulepi64_si128(y, k, 0x10), y);  // Z in lane 1
  const __m128i b = _mm_set_epi64x(int64_t(kPolyLane), int64_t(kMuLane));
  const __m128i q = _mm_clmulepi64_si128(_mm_slli_epi64(z, 32), b, 0x01);  // Q in lane 0
  const __m128i qp = _mm_clmulepi64_si128(q, b, 0x10);
  const auto zl = uint64_t(_mm_extract_epi64(z, 1)) >> 32;
  const auto qpLow = uint64_t(_mm_extract_epi64(qp, 1)) >> 31;
  return uint32_t(zl ^ qpLow);
}

// Folds N side-by-side blocks (x[N-1] last) into one.
template <size_t... I>
MORQ_CLMUL inline __m128i Combine128(const __m128i* x, std::index_sequence<I...>) {
  constexpr size_t kLast = sizeof...(I);
  __m128i a = x[kLast];
  ((a = _mm_xor_si128(a, Fold(x[I], K128<(kLast - I) * 128>()))), ...);
  return a;
}

// From one block `a` on: the remaining whole blocks, then the tail.
MORQ_CLMUL inline uint32_t Finish128(__m128i a, const unsigned char* p, size_t len) {
  const __m128i k = K128<128>();
  for (; len >= 16; p += 16, len -= 16) a = _mm_xor_si128(Fold(a, k), Load128(p));
  return Crc32Portable(~Reduce(a), p, len);
}

// Below this many bytes the tables are as fast as setting up a fold.
constexpr size_t kFoldMin = 64;

template <size_t N>
MORQ_CLMUL uint32_t Crc32Clmul128(uint32_t crc, const void* data, size_t len) {
  if (len < kFoldMin) return Crc32Portable(crc, data, len);
  const auto* p = static_cast<const unsigned char*>(data);
  const __m128i init = _mm_cvtsi32_si128(int(~crc));
  if (len < N * 16) {
    const __m128i a = _mm_xor_si128(Load128(p), init);
    return Finish128(a, p + 16, len - 16);
  }
  __m128i x[N];
  for (size_t i = 0; i < N; ++i) x[i] = Load128(p + 16 * i);
  x[0] = _mm_xor_si128(x[0], init);
  p += 16 * N;
  len -= 16 * N;
  const __m128i k = K128<N * 128>();
  for (; len >= 16 * N; p += 16 * N, len -= 16 * N)
    for (size_t i = 0; i < N; ++i) x[i] = _mm_xor_si128(Fold(x[i], k), Load128(p + 16 * i));
  return Finish128(Combine128(x, std::make_index_sequence<N - 1>()), p, len);
}

template <unsigned D>
MORQ_VCLMUL inline __m256i K256() {
  return _mm256_set_epi64x(int64_t(FoldBy<D>::kLow), int64_t(FoldBy<D>::kHigh),
                           int64_t(FoldBy<D>::kLow), int64_t(FoldBy<D>::kHigh));
}

MORQ_VCLMUL inline __m256i Fold256(__m256i x, __m256i k) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00),
                          _mm256_clmulepi64_epi128(x, k, 0x11));
}

MORQ_VCLMUL inline __m256i Load256(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

template <size_t... I>
MORQ_VCLMUL inline __m256i Combine256(const __m256i* x, std::index_sequence<I...>) {
  constexpr size_t kLast = sizeof...(I);
  __m256i a = x[kLast];
  ((a = _mm256_xor_si256(a, Fold256(x[I], K256<(kLast - I) * 256>()))), ...);
  return a;
}

// Each 256-bit register holds two consecutive blocks, folded alike.
template <size_t N>
MORQ_VCLMUL uint32_t Crc32Vclmul256(uint32_t crc, const void* data, size_t len) {
  if (len < N * 32) return Crc32Clmul128<8>(crc, data, len);
  const auto* p = static_cast<const unsigned char*>(data);
  __m256i x[N];
  for (size_t i = 0; i < N; ++i) x[i] = Load256(p + 32 * i);
  x[0] = _mm256_xor_si256(x[0], _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, int(~crc)));
  p += 32 * N;
  len -= 32 * N;
  const __m256i k = K256<N * 256>();
  for (; len >= 32 * N; p += 32 * N, len -= 32 * N)
    for (size_t i = 0; i < N; ++i) x[i] = _mm256_xor_si256(Fold256(x[i], k), Load256(p + 32 * i));
  __m256i a = Combine256(x, std::make_index_sequence<N - 1>());
  const __m256i k1 = K256<256>();
  for (; len >= 32; p += 32, len -= 32) a = _mm256_xor_si256(Fold256(a, k1), Load256(p));
  const __m128i b = _mm_xor_si128(Fold(_mm256_castsi256_si128(a), K128<128>()),
                                  _mm256_extracti128_si256(a, 1));
  return Finish128(b, p, len);
}

struct CpuFeatures {
  bool clmul128 = false;  // PCLMULQDQ and SSE4.1
  bool clmul256 = false;  // VPCLMULQDQ and AVX2, with the OS saving YMM state
};

CpuFeatures DetectCpu() {
  CpuFeatures f;
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
  f.clmul128 = (c & (1u << 1)) && (c & (1u << 19));
  const bool osxsave = c & (1u << 27), avx = c & (1u << 28);
  bool ymmState = false;
  if (osxsave && avx) {
    unsigned lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    ymmState = (lo & 6) == 6;
  }
  if (ymmState && __get_cpuid_count(7, 0, &a, &b, &c, &d)) {
    const bool avx2 = b & (1u << 5), vpclmul = c & (1u << 10);
    f.clmul256 = f.clmul128 && avx2 && vpclmul;
  }
  return f;
}

}  // namespace

std::vector<Crc32Variant> Crc32FoldVariants() {
  static const CpuFeatures cpu = DetectCpu();
  std::vector<Crc32Variant> v;
  if (cpu.clmul256) v.push_back({"vpclmulqdq-256", Crc32Vclmul256<8>});
  if (cpu.clmul128) v.push_back({"pclmulqdq-128", Crc32Clmul128<8>});
  return v;
}

#else

std::vector<Crc32Variant> Crc32FoldVariants() { return {}; }

#endif
