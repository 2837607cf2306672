// The ZIP listing: ListZipMembers walks a ZIP upload's local headers (with
// the recovery from its central directory) and writes one row per member
// through StoreMember. A ZIP whose first member does not stand at offset 0
// (junk or a program before it) is listed from the first member its own
// central directory names, as the self-extracting scan lists it.
#pragma once

#include "members/kinds/collect_context.h"

// Lists a ZIP upload. Returns false when the upload is no readable ZIP: the
// "*** ERROR in" line has been logged and the run ends without a verdict.
[[nodiscard]] bool ListZipMembers(CollectContext& ctx);
