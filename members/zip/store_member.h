// The member step of every ZIP walk: the member that the archive directory
// reader stands on becomes row LastMember of the table.
#pragma once

#include "members/kinds/collect_context.h"

struct ArcReader;

// Turns the member that the reader stands on into row LastMember (columns 1
// to 4 and its size) and advances LastMember unless the CRC text is "00000000". Writes
// nothing when LastMember is past MemberLimit. Logs the PATH line for a
// stored directory part.
void StoreMember(CollectContext& ctx);
void StoreMember(CollectContext& ctx, const ArcReader& reader);
