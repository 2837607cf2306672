// The nested pass: after the upload's own members are listed, every member
// whose name says it is an archive of a kind the run opens (".ZIP", and the
// other kinds' names where MORQ.INI opens them) is read from the archive that
// holds it and its members are listed in turn, at most eight levels deep.
#pragma once

#include "members/kinds/collect_context.h"

// Extracts and lists the nested archives' members (upload mode only), also
// those found in archives nested in them, each from the archive that holds
// it. No row beyond MemberLimit: a nested archive met with the table full is
// left out after the "More than" line.
void ListNestedZips(CollectContext& ctx);
