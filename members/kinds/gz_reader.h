// The plain .gz reader: an upload that is one gzip-compressed file is one
// member, named after the upload without its ".GZ", identified by the CRC-32
// that the gzip trailer stores (the same value as ZIP's). To know that the
// trailer covers the whole file, the deflate stream is run through zlib to
// its end, with nothing kept and every byte counted against the run's decode
// budget; a stream of several members gets the CRC-32 of all of them, each
// trailer checked. Used through the kind table and by its fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>

#include "members/kinds/archive_kind.h"

// gzip member, as stored:
//   OFFSET  SIZE  FIELD
//      0      2   id 1F 8B
//      2      1   method (8: deflate)
//      3      1   flags: 02 header CRC-16, 04 extra field, 08 name, 10 comment
//      4      4   modification time (Unix, 0 for none)
//      8      2   extra flags, operating system
//     10          [extra: 2-byte size, bytes] [name, NUL] [comment, NUL] [CRC-16]
//                 deflate data; CRC-32 (4) and size mod 2^32 (4)
constexpr size_t kGzHeaderSize = 10;
constexpr size_t kGzTrailerSize = 8;

// True when a gzip header with method 8 and no reserved flag starts at pos.
[[nodiscard]] bool GzBid(ByteSource& src, uint64_t pos);

// Walks the compressed file that starts at `start`.
WalkStatus GzWalk(ByteSource& src, uint64_t start, KindWalk& walk);
