// The RAR 1.5-4 header walker: lists a RAR archive from its block headers
// alone, with the CRC-32 each file header stores (the same value as ZIP's,
// also for solid and encrypted members), never reading packed data. A block
// counts only when its header CRC agrees. A member split across volumes
// (its CRC covers one piece) gets a log line and no row; an archive with
// encrypted headers lists nothing. Used through the kind table and by its
// fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>

#include "members/kinds/archive_kind.h"

// A RAR 1.5-4 block, as stored:
//   OFFSET  SIZE  FIELD
//      0      2   header CRC: the low 16 bits of the CRC-32 of bytes 2 .. size-1
//      2      1   type: 72 marker, 73 archive, 74 file, 7A service, 7B end
//      3      2   flags; 8000: a 4-byte data size follows
//      5      2   header size (7 and up)
//      7      4   data size (flag 8000; for a file, its packed size)
// File header (type 74) from +7: packed size 4, unpacked size 4, host OS 1,
// file CRC-32 4 (+16), DOS date and time 4 (+20), version 1, method 1, name
// size 2 (+26), attributes 4 (+28); high sizes 4+4 when flag 0100 (+32);
// then the name. File flags: 01 continued from the previous volume, 02
// continued in the next, 04 encrypted, 10 solid, E0 directory, 0100 large,
// 0200 Unicode name. Archive flag 0080: the headers are encrypted.
constexpr size_t kRarBlockHeaderSize = 2 + 1 + 2 + 2;
constexpr size_t kRarFileFixedSize = kRarBlockHeaderSize + 4 + 4 + 1 + 4 + 4 + 1 + 1 + 2 + 4;
static_assert(kRarBlockHeaderSize == 7 && kRarFileFixedSize == 32);
constexpr size_t kRarSignatureSize = 7;  // "Rar!" 1A 07 00

// True when the RAR 1.5-4 signature and a whole archive header with its CRC
// right start at pos.
[[nodiscard]] bool RarBid(ByteSource& src, uint64_t pos);

// Walks the archive whose signature is at `start`.
WalkStatus RarWalk(ByteSource& src, uint64_t start, KindWalk& walk);

// The name of a file header with flag 0200: the OEM name, a NUL, then the
// name packed against it as RAR packs Unicode names; given as UTF-8. A
// field without the NUL is UTF-8 already. For the walker and tests.
std::string RarUnicodeName(const unsigned char* field, size_t size);
