// The RAR5 header walker: lists a RAR5 archive from its headers alone, with
// the CRC-32 a file header stores (the same value as ZIP's), never reading
// packed data. A header counts only when its CRC-32 agrees. A member gets no
// row, only a log line, when its CRC-32 is absent (BLAKE2 only), mixed with
// the password (encrypted with tweaked checksums) or covers one piece of a
// split member; an archive with encrypted headers lists nothing. Used
// through the kind table and by its fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>

#include "members/kinds/archive_kind.h"

// A RAR5 header, as stored (v: a variable-length integer, 7 bits a byte,
// low first, the high bit set on every byte but the last):
//   CRC-32 (4) of what follows up to the header's end; header size (v) from
//   the type on; type (v): 1 main, 2 file, 3 service, 4 archive encryption,
//   5 end; flags (v): 01 extra area, 02 data area, 08 data continued from
//   the previous volume, 10 continued in the next; extra area size (v,
//   flag 01); data size (v, flag 02); the type's fields; the extra area.
// File fields: file flags (v: 01 directory, 02 Unix mtime, 04 CRC-32
// present), unpacked size (v), attributes (v), mtime (4, flag 02), CRC-32
// (4, flag 04), compression (v), host OS (v), name size (v), UTF-8 name.
// Extra records: size (v, of type and data), type (v), data. File records:
// 1 encryption (version v, flags v: 02 tweaked checksums), 2 hash, 3 times
// (flags v: 01 Unix, 02 mtime present), 5 redirection (a link).
constexpr size_t kRar5SignatureSize = 8;  // "Rar!" 1A 07 01 00
constexpr size_t kRar5MaxHeader = 2 * 1024 * 1024;

// True when the RAR5 signature and a whole first header with its CRC-32
// right start at pos.
[[nodiscard]] bool Rar5Bid(ByteSource& src, uint64_t pos);

// Walks the archive whose signature is at `start`.
WalkStatus Rar5Walk(ByteSource& src, uint64_t start, KindWalk& walk);
