// The single-file collector: an upload that is no archive this run opens is
// one member, identified by the CRC-32 of the whole file.
#pragma once

#include "members/kinds/collect_context.h"

// The whole upload as one member, identified by its CRC-32. An empty file
// gets its CRC-32, 00000000; a file that cannot be read gets 00000000 too
// and an "*** ERROR in" line.
void ListSingleFile(CollectContext& ctx);
