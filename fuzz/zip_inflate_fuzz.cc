// libFuzzer target: the in-process ZIP member decoder over one byte buffer,
// at every local header the walk finds and at the buffer's start, within a
// small decode budget (so that a deflate bomb costs little); every method
// decoded in-process (deflate, bzip2, LZMA, XZ, Zstandard). Deterministic,
// no files, no other program.
#include <cstddef>
#include <cstdint>
#include <span>

#include "members/zip/zip_inflate.h"
#include "members/zip/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const unsigned char> bytes(data, size);
  DecodeLimits limits;
  limits.ArchiveBytes = 1 << 20;
  limits.RunBytes = 4 << 20;
  // An LZMA or XZ header may ask for a dictionary as large as the bound.
  limits.MemoryBytes = 16 << 20;
  DecodeBudget budget(limits);
  ByteSource src;
  src.OpenBuffer(bytes);
  ZipCentralIndex central;
  (void)ZipMemberCrc(src, central, 0, budget);

  ArcReader r;
  int16_t status = 0;
  ArcOpenBuffer(r, bytes, ArcKind::Zip, "*.*", status);
  uint64_t pos = 0;
  for (int n = 0; status == 0 && n < 64; ++n) {
    std::vector<unsigned char> out;
    (void)ZipInflateToMemory(src, central, pos, budget, out);
    pos = r.Pos;
    ArcFindNext(r, status);
  }
  ArcClose(r);
  return 0;
}
