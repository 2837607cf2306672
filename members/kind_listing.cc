// See kind_listing.h.
#include "members/kind_listing.h"

#include <algorithm>

#include "members/base/member_text.h"

namespace {

// The base name of a stored name: the text after its last "/" or "\".
std::string_view BaseOf(std::string_view name, bool& hadPath) {
  // "DIR\A.TXT" gives "A.TXT" with hadPath set; a name ending in a separator gives an empty base
  // name.
  const size_t cut = name.find_last_of("/\\");
  hadPath = cut != std::string_view::npos;
  return hadPath ? name.substr(cut + 1) : name;
}

// Turns each entry the walk reports into a table row. LastMember serves as the index of the next
// free row while walking, and rows_ counts the rows kept, which tells ListArchiveKind whether
// damage left anything listed.
class TableWalk : public KindWalk {
 public:
  TableWalk(CollectContext& ctx, std::string archiveName, std::string fileName, std::string source,
            std::string moreThan)
      : KindWalk(ctx, std::move(archiveName), std::move(fileName)),
        source_(std::move(source)),
        moreThan_(std::move(moreThan)) {}

  bool Member(const KindMember& m) override {
    // Skipped before the limit test, so a directory met at a full table neither logs the line nor
    // stops the walk.
    if (m.Directory) return true;
    MemberTable& t = Ctx.Table;
    if (t.LastMember > MemberLimit - 1) {
      Ctx.Log.LogLine(moreThan_);
      Store(m);  // only while row 425 is free
      return false;
    }
    Store(m);
    return true;
  }

  void Note(std::string_view line) override { Ctx.Log.LogLine(line); }
  bool TakeMemberLine() override { return TakeEntryLine(Ctx); }

  int Rows() const { return rows_; }

 private:
  void Store(const KindMember& m) {
    MemberTable& t = Ctx.Table;
    // Index MemberLimit itself is still accepted, which lets Member store one last entry before it
    // stops the walk.
    if (t.LastMember < 0 || t.LastMember > MemberLimit) return;
    bool hadPath = false;
    std::string_view name = BaseOf(m.Name, hadPath);
    // One line a row at most: an entry that gives none (CRC 0, an empty
    // file) adds no line either.
    if (hadPath && m.Crc != 0) Ctx.Log.LogLine(Ctx.UploadName + " Stored with PATH information.");
    // The row is filled before it is known to count. An entry with CRC 0 leaves its text here, and
    // the next entry overwrites it.
    MemberRow& row = t.Rows[size_t(t.LastMember)];
    row[kColName].assign(name);
    row[kColCrc] = CrcText(m.Crc);
    if (m.Year > 0) {
      const std::string year = std::to_string(m.Year);
      // Month, day and the last two digits of the year: 7 March 1994 becomes 030794.
      row[kColDate] = TwoDigits(m.Month) + TwoDigits(m.Day) + year.substr(year.size() - 2);
    } else {
      row[kColDate].clear();
    }
    row[kColSource] = source_;
    t.SetSize(t.LastMember, m.Size);
    NoteRowStored(Ctx, t.LastMember, StoredExtent{m.StoredAt, m.StoredSize, m.Crc});
    if (Ctx.RowData.size() < size_t(kMemberRows)) Ctx.RowData.resize(size_t(kMemberRows));
    KeptBytes& data = Ctx.RowData[size_t(t.LastMember)];
    data = m.Data;
    // Bytes are kept only while the total stays within kKeptInAll: with 60 MiB held, a 5 MiB
    // member is dropped. The min keeps the subtraction from wrapping below zero.
    if (data != nullptr && data->size() <= kKeptInAll - std::min(kKeptInAll, Ctx.KeptHeld))
      Ctx.KeptHeld += data->size();
    else
      data.reset();
    // Only a nonzero CRC claims the row.
    if (m.Crc != 0) ++t.LastMember, ++rows_;
  }

  std::string source_;
  std::string moreThan_;
  int rows_ = 0;
};

}  // namespace

WalkStatus ListArchiveKindInto(CollectContext& ctx, ByteSource& src, const KindFound& found,
                               const std::string& name, const std::string& source,
                               const std::string& moreThan) {
  // Returns before any walk, so no row is written and nothing is logged here; the caller learns it
  // from the status.
  if (found.HeadersCut) return WalkStatus::Unreadable;
  TableWalk walk(ctx, ctx.UploadName + "(" + name + ")", name, source, moreThan);
  return found.Row->Walk(src, found.Start, walk);
}

bool ListArchiveKind(CollectContext& ctx, ByteSource& src, const KindFound& found) {
  MemberTable& t = ctx.Table;
  // Remembered so that a walk that lists nothing can put the table back where it began.
  const int16_t first = t.LastMember;
  TableWalk walk(ctx, ctx.UploadName, ctx.UploadName, ctx.UploadName,
                 MoreThanLine(" ", " Zipfile members found in ", ctx.UploadName,
                              " - excess not processed."));
  const WalkStatus status = found.HeadersCut ? WalkStatus::Unreadable : found.Row->Walk(src, found.Start, walk);
  const std::string label = found.Row->Label;
  if (status == WalkStatus::Damaged || status == WalkStatus::Unreadable) {
    ctx.Log.LogLine("*** ERROR in " + ctx.UploadName + " - " + label +
                    " headers damaged or unreadable, " +
                    (walk.Rows() > 0 ? "members after the damage not listed"
                                     : "listed as one file"));
    // With at least one row listed, the damage costs only the later members and the result is
    // still true.
    if (walk.Rows() == 0) {
      // A row written for an empty member may stand at `first`: clear it.
      for (std::string& cell : t.Rows[size_t(first)]) cell.clear();
      t.SetSize(first, kSizeUnknown);
      t.LastMember = first;
      return false;
    }
  }
  // The walk leaves LastMember on the next free row, while callers expect the last filled one:
  // three rows stored from 0 leave 3, which becomes 2.
  --t.LastMember;
  return true;
}
