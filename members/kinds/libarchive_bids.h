// Header checks of the kinds that libarchive walks, for the kinds' table:
// true when a header of the kind starts at `pos` (7z: signature and
// start-header CRC; LZH: method id and header checksum; CAB: signature and
// consistent sizes; ISO: the volume descriptor; tar: a header whose checksum
// holds, or a compressed stream whose first block decodes to one, decoded
// in a child under the memory bound where the stream declares its
// dictionary). Also whether a walk's decoders hold a bounded amount of
// memory, which decides where the walk runs.
#pragma once

#include <cstdint>

#include "members/base/byte_source.h"

[[nodiscard]] bool Bid7z(ByteSource& src, uint64_t pos);
[[nodiscard]] bool BidLzh(ByteSource& src, uint64_t pos);
[[nodiscard]] bool BidCab(ByteSource& src, uint64_t pos);
[[nodiscard]] bool BidIso(ByteSource& src, uint64_t pos);
[[nodiscard]] bool BidTar(ByteSource& src, uint64_t pos);

// True when every decoder the archive at `start` can need (with the
// LaFormat bits `formats`) holds a bounded amount of memory: LZH, CAB, ISO,
// tar plain or in gzip, bzip2, compress or lz4; false for 7z and tar in xz,
// lzip or zstd, whose streams declare their dictionary.
[[nodiscard]] bool LibarchiveMemoryBounded(ByteSource& src, uint64_t start, unsigned formats);
