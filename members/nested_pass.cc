// The nested-archive pass: ListNestedZips (see nested_pass.h), which keeps its
// name from the run's outline although it opens archives of every kind. Each
// row that names an archive the run opens is read from the archive that holds it
// by its position, never by name: a member of a ZIP from its local header,
// decoded in-process into memory (or, when large, into a file of the work
// directory) within the run's decode budget; a member of an archive of another
// kind from the bytes its reader kept while decoding, or from its stored
// extent. Those bytes are then walked: a ".ZIP" row by the ZIP walk, any other
// by the table of kinds.
// A nested archive is decoded once, however many rows it holds, and is kept
// only while rows of its own still wait to be opened. The external extractor
// stays for PKUNZIP and for methods this process does not decode.
#include <memory>
#include <vector>

#include "dos/dir_ops.h"
#include "dos/dos_file.h"
#include "dos/extract.h"
#include "dos/work_dir.h"
#include "members/base/member_text.h"
#include "members/decode/decode_budget.h"
#include "members/kind_listing.h"
#include "members/nested_archive.h"
#include "members/nested_pass.h"
#include "members/zip/zip_inflate.h"
#include "members/zip/zip_listing.h"
#include "members/zip/zip_reader.h"
#include "members/zip/zip_recovery.h"

namespace {

constexpr const char* kWorkDir = "MORQ.TMP";
// Archives nested deeper than this are not opened: a ZIP that holds itself
// would otherwise cost one more decode per level.
constexpr size_t kMaxDepth = 8;

// The ZIP method a member's header names, for the line that says it needs
// the external extractor.
std::string MethodName(uint16_t method) {
  switch (method) {
    case 1: return "shrink";
    case 2: case 3: case 4: case 5: return "reduce";
    case 6: return "implode";
    case 9: return "deflate64";
    default: return "method " + std::to_string(method);
  }
}

std::string MoreThanNested(const CollectContext& ctx) {
  return MoreThanLine("", " Zipfile members found in ", ctx.UploadName, " - excess not processed.");
}

// What the pass knows about each row: the archive that holds its member
// (kept alive while the row waits), that archive's number and its depth.
struct RowOrigin {
  std::shared_ptr<NestedArchive> Holder;
  int ArchiveId = 0;
  size_t Depth = 0;
  // A member of an archive of another kind than ZIP: an archive among them
  // is opened when its data is stored there as it is (see StoredExtent).
  bool OtherKind = false;
  // The nested path of that archive, for the run's sink of member bytes.
  std::string Archive;
};

class NestedPass {
 public:
  NestedPass(CollectContext& ctx, DecodeBudget& budget)
      : ctx_(ctx), t_(ctx.Table), store_(budget, kWorkDir), origins_(kMemberRows) {}

  void Run() {
    bool any = false;
    for (int j = 0; j < t_.MemberCount() && j <= MemberLimit; ++j)
      any = any || IsNested(t_.Row(j)[kColName]);
    if (!any) return;
    RemoveLeftOverWorkDir(kWorkDir);
    auto upload = std::make_shared<NestedArchive>(store_);
    if (!upload->OpenUpload(ctx_.UploadName)) upload.reset();
    for (int j = 0; j < t_.MemberCount() && j <= MemberLimit; ++j) {
      origins_[size_t(j)].Holder = upload;
      // Rows of a ZIP behind an archive of another kind carry the
      // position of their local header, as a ZIP upload's rows do.
      origins_[size_t(j)].OtherKind = !ctx_.UploadIsZip && PositionOf(j) == kNoPosition;
      origins_[size_t(j)].Archive = ctx_.Scan.Archive();
    }
    upload.reset();
    for (int j = 0; j < t_.MemberCount() && j <= MemberLimit; ++j) {
      if (IsNested(t_.Row(j)[kColName])) OpenRow(j);
      origins_[size_t(j)].Holder.reset();
    }
    origins_.clear();
    if (store_.WorkDirUsed() && RemoveWorkDir(kWorkDir) != 0) {
      ctx_.Log.LogLine(std::string("Could not delete ") + kWorkDir);
      ctx_.Log.LogLine("Check config & subdir");
    }
  }

 private:
  // A ZIP, or an archive of another enabled kind, by its name.
  bool IsNested(const std::string& name) const { return NamesNestedArchive(name, ctx_.Kinds); }

  uint64_t PositionOf(int row) const {
    return size_t(row) < ctx_.RowPos.size() ? ctx_.RowPos[size_t(row)] : kNoPosition;
  }

  // The bytes a decoding walk kept for the row, taken out of the context.
  KeptBytes TakeDataOf(int row) {
    return size_t(row) < ctx_.RowData.size() ? std::move(ctx_.RowData[size_t(row)]) : nullptr;
  }

  StoredExtent StoredOf(int row) const {
    return size_t(row) < ctx_.RowStored.size() ? ctx_.RowStored[size_t(row)] : StoredExtent{};
  }

  // Members of one name in one archive are told apart by their order.
  int OccurrenceOf(int row) const {
    int n = 0;
    for (int i = 0; i < row; ++i)
      if (t_.Row(i)[kColName] == t_.Row(row)[kColName] &&
          origins_[size_t(i)].ArchiveId == origins_[size_t(row)].ArchiveId)
        ++n;
    return n;
  }

  void OpenRow(int j) {
    const std::string name = t_.Row(j)[kColName];
    const RowOrigin& origin = origins_[size_t(j)];
    // From here to each return, LastMember is the next free row.
    t_.ResumeCollecting();
    if (t_.NextFreeRow() > MemberLimit) {
      // The table is full: no row is left for this archive's members.
      ctx_.Log.LogLine(MoreThanNested(ctx_));
      t_.FinishCollecting();
      return;
    }
    const std::string notProcessed = "ZIP " + name + " within " + ctx_.UploadName + " NOT Processed!";
    const std::string damaged =
        "*** ERROR in " + ctx_.UploadName + "(" + name + ") - was NOT a .ZIP file or was damaged!";
    const StoredExtent stored = origin.OtherKind ? StoredOf(j) : StoredExtent{};
    KeptBytes data = origin.OtherKind ? TakeDataOf(j) : nullptr;
    if (origin.Depth >= kMaxDepth || (origin.OtherKind && stored.Pos == kNoPosition && data == nullptr)) {
      ctx_.Log.LogLine(notProcessed);
      t_.FinishCollecting();
      return;
    }
    NestedOutcome got;
    std::shared_ptr<NestedArchive> inner;
    const MemberTap holderTap(ctx_.Scan.Sink(), origin.Archive);
    if (data != nullptr) {
      // Handed to the run's sink by the walk that kept them.
      inner = std::make_shared<NestedArchive>(store_);
      got = inner->OpenKept(std::move(*data));
    } else if (origin.Holder == nullptr) {
      got.What = NestedOutcome::Damaged;
    } else {
      inner = std::make_shared<NestedArchive>(store_);
      // A ZIP member verified was handed to the sink by its verification.
      const MemberTap none;
      TappedMember tapped(!origin.OtherKind && ctx_.Verify ? none : holderTap, name);
      got = origin.OtherKind
                ? inner->OpenStored(*origin.Holder, stored.Pos, stored.Size, stored.Crc, &tapped)
                : inner->OpenMember(*origin.Holder, PositionOf(j), name, OccurrenceOf(j), &tapped);
      if (got.What == NestedOutcome::Limited) tapped.Cut(store_.Budget().BoundText(got.Bound));
    }
    // Its members are handed on under its own nested path.
    const MemberTap outer = ctx_.Scan;
    ctx_.Scan = holderTap.Inside(name);
    switch (got.What) {
      case NestedOutcome::Opened:
        if (EndsInZip(name))
          List(j, name, inner);
        else
          ListOtherKind(j, name, inner);
        break;
      case NestedOutcome::Damaged: ctx_.Log.LogLine(damaged); break;
      case NestedOutcome::Limited:
        ctx_.Log.LogLine(notProcessed + " (" + store_.Budget().BoundText(got.Bound) + ")");
        break;
      case NestedOutcome::NoWorkDir:
        ctx_.Log.LogLine(std::string("Could not create ") + kWorkDir);
        if (ctx_.Held.empty())
          ctx_.Held = std::string("cannot make the work directory ") + kWorkDir +
                      " (another run holds it, or it cannot be written): the upload is held";
        ctx_.Log.LogLine(notProcessed);
        break;
      case NestedOutcome::NoExtractor:
        // Not the upload's fault: the line names what is missing and how to look.
        ++ctx_.Unchecked;
        ctx_.Log.LogLine("*** " + name + " within " + ctx_.UploadName + " NOT checked: " +
                         (got.Method ? "its method (" + MethodName(got.Method) + ") needs " : std::string("it needs ")) +
                         ExtractorProgram() + ", which is not found; run morq-index config (" +
                         (ExtractorProgram() == "unzip" ? "dpkg -s unzip" : "PKUNZIP names it") + ")");
        break;
    }
    ctx_.Scan = outer;
    t_.FinishCollecting();
  }

  // Lists the opened archive of row `j` from the next free row on (the table
  // is collecting: LastMember is the next free row). The rows it filled are
  // firstRow .. NextFreeRow() - 1; the loops over them reach the next free
  // row too, which holds no member yet.
  void List(int j, const std::string& name, const std::shared_ptr<NestedArchive>& inner) {
    const std::string source = "(" + name + ") " + ctx_.UploadName;
    const int firstRow = t_.NextFreeRow();
    ArcReader r;
    int16_t status = inner->Walk(r);
    if (status != 0) {
      ctx_.Log.LogLine("*** ERROR in " + ctx_.UploadName + "(" + name + ")" +
                       " - was NOT a .ZIP file or was damaged!");
      ArcClose(r);
      return;
    }
    StoreZipWalk(ctx_, r, source, MoreThanNested(ctx_), ctx_.UploadName + "(" + name + ")");
    ArcClose(r);
    NoteRowsOf(j, firstRow, inner, false);
  }

  // Lists the opened archive of row `j`, of a kind found by its signature
  // (a ZIP under another name too), from the next free row on, as List does.
  void ListOtherKind(int j, const std::string& name, const std::shared_ptr<NestedArchive>& inner) {
    ByteSource& src = inner->Bytes();
    const KindFound found = FindArchiveKind(src, ctx_.Kinds, &store_.Budget());
    if (found.Row == nullptr) return List(j, name, inner);  // a ZIP, or the usual error line
    const int firstRow = t_.NextFreeRow();
    const WalkStatus status = ListArchiveKindInto(ctx_, src, found, name,
                                                  "(" + name + ") " + ctx_.UploadName, MoreThanNested(ctx_));
    if (status == WalkStatus::Damaged || status == WalkStatus::Unreadable)
      ctx_.Log.LogLine("*** ERROR in " + ctx_.UploadName + "(" + name + ") - was NOT a ." +
                       found.Row->Label + " file or was damaged!");
    NoteRowsOf(j, firstRow, inner, true);
  }

  // The rows from `firstRow` on came from the archive of row `j`: one
  // archive id, one level deeper, and the archive's bytes kept for them only
  // when some of them are archives to open in turn.
  void NoteRowsOf(int j, int firstRow, const std::shared_ptr<NestedArchive>& inner,
                  bool otherKind) {
    const int id = ++archives_;
    bool holdsArchives = false;
    for (int row = firstRow; row <= t_.NextFreeRow() && row <= MemberLimit; ++row)
      holdsArchives = holdsArchives || IsNested(t_.Row(row)[kColName]);
    for (int row = firstRow; row <= t_.NextFreeRow() && row <= MemberLimit; ++row) {
      RowOrigin& o = origins_[size_t(row)];
      o.Holder = holdsArchives ? inner : nullptr;
      o.ArchiveId = id;
      o.Depth = origins_[size_t(j)].Depth + 1;
      o.OtherKind = otherKind;
      o.Archive = ctx_.Scan.Archive();
    }
  }

  CollectContext& ctx_;
  MemberTable& t_;
  NestedStore store_;
  std::vector<RowOrigin> origins_;
  int archives_ = 0;
};

}  // namespace

void ListNestedZips(CollectContext& ctx) {
  DecodeBudget own;
  NestedPass(ctx, ctx.Budget != nullptr ? *ctx.Budget : own).Run();
}
