// The ARJ header walker: lists an ARJ archive from its headers alone, with
// the CRC-32 each file header stores (the same value as ZIP's), never
// reading packed data. A header counts only when its id, its size bound and
// its own CRC-32 agree, so a stray id inside a program is no archive. A file
// split across volumes holds only its piece's CRC: it gets a log line, no row.
// Used through the kind table (archive_kinds.h) and by its fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>

#include "members/kinds/archive_kind.h"

// ARJ basic header, as stored:
//   OFFSET  SIZE  FIELD
//      0      2   header id 60 EA
//      2      2   basic header size B (0: end of archive), at most 2600
//      4      B   basic header:
//                   +0  first header size F (fixed part, from +0)
//                   +1  archiver version, +2 minimum version, +3 host OS
//                   +4  flags: 01 garbled, 04 continues in the next volume,
//                       08 starts in the previous volume
//                   +5  method, +6 file type (0/1 file, 2 main header,
//                       3 directory, 4 volume label, 5 chapter), +7 reserved
//                   +8  date and time (DOS; Unix seconds from a UNIX or
//                       NeXT host), +12 packed size,
//                   +16 original size, +20 CRC-32 of the original file
//                   +24 ... (offset of the name's last part, mode, host data, extras)
//                   +F  name, NUL; comment, NUL
//    4+B      4   CRC-32 of the basic header
//    8+B          extended headers: 2-byte size E (0 ends them), E bytes,
//                 4-byte CRC-32; then, for a file, its packed data
constexpr size_t kArjIdSize = 2;
constexpr size_t kArjSizeField = 2;
constexpr size_t kArjPrefixSize = kArjIdSize + kArjSizeField;
constexpr size_t kArjFixedMin = 30;  // the fixed part every version writes
constexpr size_t kArjMaxHeader = 2600;
constexpr size_t kArjCrcAt = 20;     // in the basic header; +24 from the id
static_assert(kArjPrefixSize + kArjCrcAt == 24);

// True when an ARJ main header, whole and with its CRC-32 right, starts at pos.
[[nodiscard]] bool ArjBid(ByteSource& src, uint64_t pos);

// Walks the archive whose main header is at `start`.
WalkStatus ArjWalk(ByteSource& src, uint64_t start, KindWalk& walk);
