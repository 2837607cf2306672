// libFuzzer target: the libarchive walk in this process (the child is left
// out: a fuzzer sees no coverage from another process) over one buffer,
// with the formats chosen by the first byte (bit 5: the walk reads what is
// left of each entry under the bounds, as the child's does), small decode
// bounds, and the header checks of every kind. Deterministic, no files, no other program.
#include <cstddef>
#include <cstdint>
#include <span>

#include "members/kinds/libarchive_bids.h"
#include "members/kinds/libarchive_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned formats = (data[0] & 0x1F) != 0 ? data[0] & 0x1F : 0x1F;
  std::span<const unsigned char> bytes(data + 1, size - 1);
  ByteSource src;
  src.OpenBuffer(bytes);
  (void)Bid7z(src, 0);
  (void)BidLzh(src, 0);
  (void)BidCab(src, 0);
  (void)BidIso(src, 0);
  DecodeLimits limits;
  limits.ArchiveBytes = 1 << 20;
  limits.RunBytes = 4 << 20;
  limits.Seconds = 5;
  DecodeBudget budget(limits);
  uint64_t seen = 0;
  (void)WalkWithLibarchive(src, 0, src.Size(), formats, budget, [&](const DecodedMember& m) {
    seen += m.Name.size() + m.Crc;
    return true;
  }, {}, (data[0] & 0x20) != 0);
  return seen == 1 ? 1 : 0;
}
