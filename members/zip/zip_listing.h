// The ZIP listing: ListZipMembers walks a ZIP upload's local headers (with
// the recovery from its central directory) and writes one row per member
// through StoreMember.
#pragma once

#include "members/kinds/collect_context.h"

// Lists a ZIP upload. Returns false when the upload is no readable ZIP: the
// "*** ERROR in" line has been logged and the run ends without a verdict.
[[nodiscard]] bool ListZipMembers(CollectContext& ctx);
