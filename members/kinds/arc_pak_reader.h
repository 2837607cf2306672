// The packing methods of ARC and PAK archives, decoded in-process for the
// CRC-32 of each member's data: stored (1, 2), packed (3: run-length 90h),
// squeezed (4: Huffman, then run-length), crunched (5 to 7: 12-bit LZW with
// a hashed string table; 6 and 7 then run-length; 8: 9-to-12-bit LZW, then
// run-length) and squashed (9: 9-to-13-bit LZW). Every byte produced is
// counted in the run's DecodeBudget (at most the member's stated size); the
// data must also match the header's CRC-16, or the member gets no CRC.
#pragma once

#include <cstdint>

#include "members/base/byte_source.h"
#include "members/decode/decode_budget.h"
#include "members/decode/decoded_member.h"
#include "members/decode/member_sink.h"

enum class ArcDecodeStatus : uint8_t {
  Ok,           // all of it decoded; CRC-16 and size match the header
  Unsupported,  // a method this decoder does not know (PAK 10 and 11, others)
  Damaged,      // the packed data is invalid, or CRC-16 or size differ
  Bounded,      // a bound of the budget stopped it (see Bound)
};

struct ArcDecoded {
  ArcDecodeStatus Status = ArcDecodeStatus::Damaged;
  DecodeBound Bound = DecodeBound::None;
  uint32_t Crc = 0;       // CRC-32 of the data (Ok only)
  uint64_t Produced = 0;  // bytes decoded (and counted)
  KeptBytes Data;         // the bytes, when kept (Ok only)
  // Ok although the data fails its CRC-16: it decoded whole to its stated
  // size, and is identified by the CRC-32 of what it gave.
  bool Crc16Failed = false;
};

// Decodes the `packed` bytes at `pos` of `src` with `method`, expecting
// `declared` bytes whose CRC-16/ARC is `crc16`; with `keep`, the bytes are
// returned too when they fit in kKeptInMemory; with `tapped`, they are
// handed to it as they come.
[[nodiscard]] ArcDecoded ArcDecodeMember(ByteSource& src, uint64_t pos, uint64_t packed,
                                         unsigned method, uint64_t declared, uint16_t crc16,
                                         DecodeBudget& budget, bool keep = false,
                                         const TappedMember* tapped = nullptr);

// Walks the ARC archive that starts at `start` (headers as the archive
// reader reads them) and decodes each member. Damaged: a header could not
// be read before the end marker.
enum class ArcWalkStatus : uint8_t { Done, Stopped, Damaged, Bounded };
// A member whose name `keep` accepts is reported with its bytes (Data);
// each member's bytes go through `tap` as they are decoded.
[[nodiscard]] ArcWalkStatus ArcWalkDecoded(ByteSource& src, uint64_t start, DecodeBudget& budget,
                                           const DecodedReceiver& receive, const KeepName& keep = {},
                                           const MemberTap& tap = {});

// True when a whole ARC header starts at `pos` (marker, a known method, a
// printable name ended within its field, sizes within the file).
[[nodiscard]] bool BidArc(ByteSource& src, uint64_t pos);
