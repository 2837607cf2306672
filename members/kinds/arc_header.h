// The ARC and PAK member header: its layout, described once, for the walk
// that decodes ARC members and for the archive directory reader, which walks
// ARC headers as it walks ZIP local headers.
#pragma once

#include <cstddef>

// ARC member header, as read:
//   OFFSET  SIZE  FIELD
//      0      1   marker 1A
//      1      1   method (1: no unpacked-size field; 0: end of archive)
//      2     13   name, ended by a NUL byte
//     15      4   packed size
//     19      2   date, DOS format
//     21      2   time, DOS format
//     23      2   CRC-16
//     25      4   unpacked size (absent for method 1)
constexpr size_t kArcShortHeaderSize = 1 + 1 + 13 + 4 + 2 + 2 + 2;
constexpr size_t kArcHeaderSize = kArcShortHeaderSize + 4;
static_assert(kArcShortHeaderSize == 25 && kArcHeaderSize == 29);
