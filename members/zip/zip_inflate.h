// In-process decoding of one ZIP member's data, addressed by the position of
// its local header (never by name): stored and deflated members, decoded with
// zlib, and bzip2, LZMA, XZ and Zstandard ones (zip_methods.h), in
// fixed-size pieces, every piece counted against the run's
// DecodeBudget. The bytes go to a sink (a buffer or a callback); the CRC-32 of
// what came out is computed on the way. A member that gives more than its
// declared size is damaged. Used by the nested-archive pass and verification.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "members/base/byte_source.h"
#include "members/decode/decode_budget.h"
#include "members/zip/zip_central.h"

enum class InflateStatus {
  Ok,           // every byte decoded; Crc and Produced describe them
  NoHeader,     // no local header at the position
  Unsupported,  // a method (or encryption) this decoder does not do
  Damaged,      // the data ends early, does not decode, or passes its size
  Bound,        // a bound of the budget was hit (see Bound)
  SinkFailed,   // the sink refused bytes (a write failed)
};

struct InflateResult {
  InflateStatus Status = InflateStatus::NoHeader;
  DecodeBound Bound = DecodeBound::None;
  uint16_t Method = 0;
  uint32_t Crc = 0;          // CRC-32 of the bytes produced
  uint32_t StoredCrc = 0;    // the CRC-32 the archive states
  uint64_t Produced = 0;
  uint64_t Declared = 0;     // the unpacked size the archive states
};

// Receives each decoded piece in order; false stops the decode (SinkFailed).
using InflateSink = std::function<bool(const unsigned char* data, size_t len)>;

// True for the methods ZipInflateMember decodes (0 stored, 8 deflated, 12
// bzip2, 14 LZMA, 20 and 93 Zstandard, 95 XZ).
bool ZipMethodDecodable(uint16_t method);

// Decodes the member whose local header is at `localPos` of `src`; sizes and
// CRC of a member with a data descriptor come from `central`.
[[nodiscard]] InflateResult ZipInflateMember(ByteSource& src, ZipCentralIndex& central,
                                             uint64_t localPos, DecodeBudget& budget,
                                             const InflateSink& sink);
// The same into `out` (cleared first).
[[nodiscard]] InflateResult ZipInflateToMemory(ByteSource& src, ZipCentralIndex& central,
                                               uint64_t localPos, DecodeBudget& budget,
                                               std::vector<unsigned char>& out);
// The CRC-32 of the member's decoded bytes, which are not kept.
[[nodiscard]] InflateResult ZipMemberCrc(ByteSource& src, ZipCentralIndex& central,
                                         uint64_t localPos, DecodeBudget& budget);
