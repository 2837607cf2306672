// The collector for archive kinds other than ZIP: walks the archive that
// FindArchiveKind found and writes its members into the member table exactly
// as the ZIP listing writes ZIP members (name after the last "/" or "\",
// CRC text, mmddyy date, source, the PATH line, the 425-row limit and its
// "More than" line). Directories give no row; a member without a usable
// CRC-32 gives a log line and no row. Used by the collect step.
#pragma once

#include <string>

#include "members/archive_kinds.h"
#include "members/kinds/collect_context.h"

// Fills the table from row LastMember on (LastMember ends on the last row, as
// after ListZipMembers). False when the walk listed no row because the
// archive could not be read: nothing was written, a line says why, and the
// caller treats the upload as a single file.
[[nodiscard]] bool ListArchiveKind(CollectContext& ctx, ByteSource& src, const KindFound& found);

// The same for the archive member `name` nested in the upload, into rows
// that carry `source`; `moreThan` is logged when the table fills up.
// LastMember stays on the next free row.
WalkStatus ListArchiveKindInto(CollectContext& ctx, ByteSource& src, const KindFound& found,
                               const std::string& name, const std::string& source,
                               const std::string& moreThan);
