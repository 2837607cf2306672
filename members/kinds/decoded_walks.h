// The kinds whose members are identified by decoding their data: 7z, LZH,
// tar (plain and compressed), CAB and ISO through libarchive (7z and the
// streams that declare their dictionary in a child process), ARC and PAK
// through the in-process decoder. Each walk reports a
// member with its CRC-32, notes a member without one (encrypted, damaged,
// past a bound) and skips directories and links; a bound of the run ends
// the walk with a line and the members before it standing. Registered in
// the kinds' table (archive_kinds.cc).
#pragma once

#include <cstdint>

#include "members/base/byte_source.h"
#include "members/kinds/archive_kind.h"

WalkStatus SevenZipWalk(ByteSource& src, uint64_t start, KindWalk& walk);
WalkStatus LzhWalk(ByteSource& src, uint64_t start, KindWalk& walk);
WalkStatus TarWalk(ByteSource& src, uint64_t start, KindWalk& walk);
WalkStatus CabWalk(ByteSource& src, uint64_t start, KindWalk& walk);
WalkStatus IsoWalk(ByteSource& src, uint64_t start, KindWalk& walk);
WalkStatus ArcWalk(ByteSource& src, uint64_t start, KindWalk& walk);
