// Header checks of the kinds that libarchive walks, for the kinds' table:
// true when a header of the kind starts at `pos` (7z: signature and
// start-header CRC; LZH: method id and header checksum; CAB: signature and
// consistent sizes; ISO: the volume descriptor; tar: a header whose checksum
// holds, or a compressed stream whose first block decodes to one, decoded
// in a child under the memory bound where the stream declares its
// dictionary). Also whether a walk's decoders hold a bounded amount of
// memory and skips by seeking, which decides where the walk runs.
#pragma once

#include <cstdint>

#include "members/base/byte_source.h"

[[nodiscard]] bool Bid7z(ByteSource& src, uint64_t pos);
[[nodiscard]] bool BidLzh(ByteSource& src, uint64_t pos);
[[nodiscard]] bool BidCab(ByteSource& src, uint64_t pos);
[[nodiscard]] bool BidIso(ByteSource& src, uint64_t pos);
[[nodiscard]] bool BidTar(ByteSource& src, uint64_t pos);

// True when the walk of the archive at `start` (with the LaFormat bits
// `formats`) may run in this process: every decoder it can need holds a
// bounded amount of memory and moving past a member's data is a seek (LZH,
// ISO, plain tar). False for 7z, CAB and tar in any compression, whose skips
// decode (and for xz, lzip and zstd, whose streams declare their dictionary):
// those walks run in the decoding child, killed at the deadline.
[[nodiscard]] bool LibarchiveRunsHere(ByteSource& src, uint64_t start, unsigned formats);
