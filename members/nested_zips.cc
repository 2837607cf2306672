// The nested-ZIP pass: ListNestedZips (see collectors.h). Each ".ZIP" row is
// extracted from the upload into the work directory by the DOS layer's
// extractor (which makes the file itself, so no stored name becomes a path),
// opened without following a link, listed through the archive reader and
// removed again with the work directory.
#include "dos/dir_ops.h"
#include "dos/extract.h"
#include "members/arc_reader.h"
#include "members/collectors.h"
#include "members/member_text.h"

namespace {

constexpr const char* kWorkDir = "MORQ.TMP";

bool EndsInZip(const std::string& name) {
  return name.size() >= 4 && name.compare(name.size() - 4, 4, ".ZIP") == 0;
}

std::string MoreThanNested(const CollectContext& ctx) {
  return MoreThanLine("", " Zipfile members found in ", ctx.UploadName, " - excess not processed.");
}

// StoreMember, then the nested source text into the row it wrote.
void StoreNested(CollectContext& ctx, const std::string& source) {
  const int16_t row = ctx.Table.LastMember;
  StoreMember(ctx);
  if (row >= 0 && row <= MemberLimit) ctx.Table.Rows[size_t(row)][kColSource] = source;
}

// Lists the extracted archive into the table from the next free row on.
void ListExtracted(CollectContext& ctx, const std::string& name) {
  MemberTable& t = ctx.Table;
  const std::string source = "(" + name + ") " + ctx.UploadName;
  int16_t status = 0;
  if (ExtractMember(ctx.UploadName, name, kWorkDir))
    ArcFindFirst(std::string(kWorkDir) + "\\" + name, "*.*", status, /*noFollow=*/true);
  else
    status = -1;
  if (status != 0) {
    ctx.Log.LogLine("*** ERROR in " + ctx.UploadName + "(" + name + ")" +
                    " - was NOT a .ZIP file or was damaged!");
    ArcClose();
    return;
  }
  StoreNested(ctx, source);
  for (;;) {
    ArcFindNext(status);
    if (status != 0) break;
    if (t.LastMember > MemberLimit - 1) {
      ctx.Log.LogLine(MoreThanNested(ctx));
      StoreNested(ctx, source);  // only while row 425 is free
      break;
    }
    StoreNested(ctx, source);
  }
  ArcClose();
}

}  // namespace

void ListNestedZips(CollectContext& ctx) {
  MemberTable& t = ctx.Table;
  for (int16_t j = 0; j <= t.LastMember && j <= MemberLimit; ++j) {
    const std::string name = t.Rows[size_t(j)][kColName];
    if (!EndsInZip(name)) continue;
    ++t.LastMember;  // the next free row
    if (t.LastMember > MemberLimit) {
      // The table is full: no row is left for this archive's members.
      ctx.Log.LogLine(MoreThanNested(ctx));
      --t.LastMember;
      continue;
    }
    if (MakeDir(kWorkDir) != 0) {
      // Not listed, as the line says: a work directory left over from an
      // earlier run may hold an old file of the same name. It is removed
      // below, so that the next archive finds the way clear.
      ctx.Log.LogLine(std::string("Could not create ") + kWorkDir);
      ctx.Log.LogLine("ZIP " + name + " within " + ctx.UploadName + " NOT Processed!");
    } else {
      ListExtracted(ctx, name);
    }
    if (RemoveDir(kWorkDir) != 0) {
      ctx.Log.LogLine(std::string("Could not delete ") + kWorkDir);
      ctx.Log.LogLine("Check config & subdir");
    }
    --t.LastMember;
  }
}
