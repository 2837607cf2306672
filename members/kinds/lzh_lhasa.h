// The LZH methods libarchive does not decode (-lh1-, -lh4-, -lzs-, -lz5-,
// -pm?-), decoded by liblhasa for their CRC-32. Used by the libarchive walk
// when it meets such a member: the fallback walks the same archive forward
// with its own reader to the member of the same index, checks that its
// header states the same size, decodes it within the run's budget and checks
// the data against the header's CRC-16.
#pragma once

#include <cstdint>
#include <memory>

#include "members/base/byte_source.h"
#include "members/decode/decode_budget.h"
#include "members/decode/decoded_member.h"
#include "members/decode/member_sink.h"

class LzhFallback {
 public:
  // Reads bytes [start, end) of `src` (which must outlive it) when asked.
  LzhFallback(ByteSource& src, uint64_t start, uint64_t end);
  ~LzhFallback();
  LzhFallback(const LzhFallback&) = delete;
  LzhFallback& operator=(const LzhFallback&) = delete;

  // Decodes entry `index` (counting every header, as libarchive does) of
  // declared size `declared` into m.Crc/m.Size/m.HasCrc, or sets m.Problem.
  // Indexes must grow from call to call. Returns the bound that stopped it.
  // The decoded bytes go through `tapped` as they come.
  [[nodiscard]] DecodeBound Decode(uint64_t index, uint64_t declared, DecodeBudget& budget,
                                   DecodedMember& m, const TappedMember& tapped);

  struct State;

 private:
  std::unique_ptr<State> s_;
};
