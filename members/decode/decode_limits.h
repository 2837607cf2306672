// Bounds on the bytes an upload may make the tester decode: nested archives
// extracted, members decompressed to compute their CRC-32, archives verified.
// The driver fills them from MORQ.INI [limits] (or leaves the defaults); the
// collectors count against them. A bound that is reached is a log line and a
// member without a CRC, never a failed run.
#pragma once

#include <cstdint>

struct DecodeLimits {
  // Bytes produced from one nested archive or one decoded member, on top of
  // the archive's own declared size (whichever is smaller wins).
  uint64_t ArchiveBytes = uint64_t(256) << 20;
  // Bytes produced by all decoding of one run.
  uint64_t RunBytes = uint64_t(1) << 30;
  // Free space that decoding into the work directory always leaves.
  uint64_t DiskMarginBytes = uint64_t(64) << 20;
  // Wall-clock seconds that all decoding of one run may take.
  uint32_t Seconds = 120;
  // Memory a decoder may hold (dictionaries, windows).
  uint64_t MemoryBytes = uint64_t(256) << 20;
};
