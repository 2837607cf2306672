// The nested-ZIP pass: ListNestedZips (see collectors.h). Each ".ZIP" row is
// extracted into the work directory by the DOS layer's extractor (which makes
// the file itself, so no stored name becomes a path), opened without
// following a link, listed through the archive reader and removed again with
// the work directory. A ZIP found inside a nested ZIP is extracted from the
// archive that holds it: the chain of archives above it is extracted first,
// level by level, into numbered directories of the work directory.
#include <vector>

#include "dos/dir_ops.h"
#include "dos/extract.h"
#include "members/arc_reader.h"
#include "members/collectors.h"
#include "members/member_text.h"

namespace {

constexpr const char* kWorkDir = "MORQ.TMP";
// Archives nested deeper than this are not opened: a ZIP that holds itself
// would otherwise cost one more extraction per level.
constexpr size_t kMaxDepth = 8;

// The archives that hold a row's member, outermost first (none for a member
// of the upload itself), each with its occurrence among the members of the
// same name in the archive that holds it.
struct Link {
  std::string name;
  int occurrence = 0;
  bool operator==(const Link&) const = default;
};
using Chain = std::vector<Link>;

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

// Extracts the archives of `chain` and then `name` from the innermost of
// them into the work directory; true when the file "MORQ.TMP\" + name was made.
bool ExtractNested(const CollectContext& ctx, const Chain& chain, const Link& member) {
  std::string archive = ctx.UploadName;
  for (size_t level = 0; level < chain.size(); ++level) {
    const std::string dir = std::string(kWorkDir) + "\\" + std::to_string(level + 1);
    if (MakeDir(dir) != 0 || !ExtractMember(archive, chain[level].name, dir, chain[level].occurrence))
      return false;
    archive = dir + "\\" + chain[level].name;
  }
  return ExtractMember(archive, member.name, kWorkDir, member.occurrence);
}

// Lists the archive of row `name` into the table from the next free row on;
// the rows it appends get `inner` as their chain.
void ListExtracted(CollectContext& ctx, const Chain& chain, const Link& member,
                   std::vector<Chain>& chains) {
  const std::string& name = member.name;
  MemberTable& t = ctx.Table;
  const std::string source = "(" + name + ") " + ctx.UploadName;
  const int16_t firstRow = t.LastMember;
  int16_t status = 0;
  if (ExtractNested(ctx, chain, member))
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
  Chain inner = chain;
  inner.push_back(member);
  for (int16_t row = firstRow; row <= t.LastMember && row <= MemberLimit; ++row)
    chains[size_t(row)] = inner;
}

}  // namespace

void ListNestedZips(CollectContext& ctx) {
  MemberTable& t = ctx.Table;
  std::vector<Chain> chains(kMemberRows);
  for (int16_t j = 0; j <= t.LastMember && j <= MemberLimit; ++j) {
    const std::string name = t.Rows[size_t(j)][kColName];
    if (!EndsInZip(name)) continue;
    const Chain chain = chains[size_t(j)];
    // Members of one name in different directories of one archive are told
    // apart by their order, which the rows keep.
    Link member{name, 0};
    for (int16_t i = 0; i < j; ++i)
      if (t.Rows[size_t(i)][kColName] == name && chains[size_t(i)] == chain) ++member.occurrence;
    ++t.LastMember;  // the next free row
    if (t.LastMember > MemberLimit) {
      // The table is full: no row is left for this archive's members.
      ctx.Log.LogLine(MoreThanNested(ctx));
      --t.LastMember;
      continue;
    }
    const std::string notProcessed = "ZIP " + name + " within " + ctx.UploadName + " NOT Processed!";
    if (chain.size() >= kMaxDepth) {
      ctx.Log.LogLine(notProcessed);
      --t.LastMember;
      continue;
    }
    if (MakeDir(kWorkDir) != 0) {
      // Not listed, as the line says: a work directory left over from an
      // earlier run may hold an old file of the same name. It is removed
      // below, so that the next archive finds the way clear.
      ctx.Log.LogLine(std::string("Could not create ") + kWorkDir);
      ctx.Log.LogLine(notProcessed);
    } else {
      ListExtracted(ctx, chain, member, chains);
    }
    if (RemoveDir(kWorkDir) != 0) {
      ctx.Log.LogLine(std::string("Could not delete ") + kWorkDir);
      ctx.Log.LogLine("Check config & subdir");
    }
    --t.LastMember;
  }
}
