// libFuzzer target: the ARC decoders. The first byte picks a method (1 to
// 11) whose decoder reads the rest as one member's packed data, then the
// whole input is walked as an ARC archive. Small decode bounds;
// deterministic, no files, no other program.
#include <cstddef>
#include <cstdint>
#include <span>

#include "members/kinds/arc_pak_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  DecodeLimits limits;
  limits.ArchiveBytes = 1 << 20;
  limits.RunBytes = 4 << 20;
  limits.Seconds = 5;
  DecodeBudget budget(limits);
  ByteSource member;
  member.OpenBuffer(std::span<const unsigned char>(data + 1, size - 1));
  const unsigned method = 1 + data[0] % 11;
  (void)ArcDecodeMember(member, 0, size - 1, method, 1 << 20, 0, budget);
  ByteSource archive;
  archive.OpenBuffer(std::span<const unsigned char>(data, size));
  (void)BidArc(archive, 0);
  (void)ArcWalkDecoded(archive, 0, budget, [](const DecodedMember&) { return true; });
  return 0;
}
