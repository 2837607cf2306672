// See decoded_walks.h.
#include "members/kinds/decoded_walks.h"

#include <memory>

#include "members/base/member_text.h"
#include "members/decode/decode_budget.h"
#include "members/kinds/arc_pak_reader.h"
#include "members/kinds/collect_context.h"
#include "members/kinds/libarchive_reader.h"

namespace {

// The run's budget, or one with the default limits for callers without one.
class BudgetOf {
 public:
  // When the walk brings no budget, budget_ points into own_, so this object has to live until the
  // decoding call has returned.
  explicit BudgetOf(KindWalk& walk) : budget_(walk.Ctx.Budget) {
    if (budget_ == nullptr) budget_ = (own_ = std::make_unique<DecodeBudget>()).get();
  }
  DecodeBudget& operator*() { return *budget_; }

 private:
  std::unique_ptr<DecodeBudget> own_;
  DecodeBudget* budget_;
};

// Hands one decoded entry to the walk: a row, a line, or nothing.
bool Report(KindWalk& walk, const DecodedMember& d) {
  // True means go on: directories and links are passed over without ending the walk.
  if (!d.Regular) return true;
  // Without a CRC there is nothing to identify the member by, so its name and problem are noted
  // and it never reaches walk.Member.
  if (!d.HasCrc) {
    walk.NoteMember(d.Name, d.Problem);
    return true;
  }
  // Identified by its data although a check of its own failed: one line a row.
  if (!d.Problem.empty()) walk.Note(walk.ArchiveName + " member " + PrintableText(d.Name) + ": " + d.Problem);
  KindMember m;
  m.Name = d.Name;
  m.Crc = d.Crc;
  m.Size = d.Size;
  m.Year = d.Year;
  m.Month = d.Month;
  m.Day = d.Day;
  m.Data = d.Data;
  // False from here stops the decoder, which the walks then report as Stopped.
  return walk.Member(m);
}

WalkStatus LibarchiveWalk(ByteSource& src, uint64_t start, KindWalk& walk, unsigned formats) {
  BudgetOf budget(walk);
  // The receiver runs in this process even when a child does the decoding, so Report may change
  // the walk directly.
  const LaResult r = ListWithLibarchive(src, start, src.Size(), formats, *budget,
                                        [&](const DecodedMember& d) { return Report(walk, d); },
                                        walk.Ctx.KeepArchive, walk.Ctx.Scan);
  switch (r.Status) {
    case LaStatus::Done: return WalkStatus::Done;
    case LaStatus::Stopped: return WalkStatus::Stopped;
    case LaStatus::Bounded:
      // Bounded stands for a limit reached or a child that could not be started, not for bad data,
      // hence Done with a line rather than Damaged.
      walk.NoteArchive("not decoded to its end - " + PrintableText(r.Detail));
      return WalkStatus::Done;
    case LaStatus::Damaged:
      walk.NoteArchive("damaged: " + PrintableText(r.Detail));
      return WalkStatus::Damaged;
    // No line is logged here; the status alone tells the caller that not even the first header
    // could be read.
    case LaStatus::NotArchive: return WalkStatus::Unreadable;
  }
  return WalkStatus::Damaged;
}

}  // namespace

WalkStatus SevenZipWalk(ByteSource& src, uint64_t start, KindWalk& walk) {
  // The format bit also decides where the walk runs: 7z and CAB go to the decoding child, LZH and
  // ISO stay in this process, and tar stays only when it is uncompressed.
  return LibarchiveWalk(src, start, walk, kLa7z);
}
WalkStatus LzhWalk(ByteSource& src, uint64_t start, KindWalk& walk) {
  return LibarchiveWalk(src, start, walk, kLaLzh);
}
WalkStatus TarWalk(ByteSource& src, uint64_t start, KindWalk& walk) {
  return LibarchiveWalk(src, start, walk, kLaTar);
}
WalkStatus CabWalk(ByteSource& src, uint64_t start, KindWalk& walk) {
  return LibarchiveWalk(src, start, walk, kLaCab);
}
WalkStatus IsoWalk(ByteSource& src, uint64_t start, KindWalk& walk) {
  return LibarchiveWalk(src, start, walk, kLaIso);
}

WalkStatus ArcWalk(ByteSource& src, uint64_t start, KindWalk& walk) {
  BudgetOf budget(walk);
  std::string lastProblem;
  const ArcWalkStatus s = ArcWalkDecoded(
      src, start, *budget,
      [&](const DecodedMember& d) {
        // ArcWalkDecoded returns a bare status without a text, so the problem of the latest member
        // is kept, before Report can skip it, to word the line for a bound below.
        lastProblem = d.Problem;
        return Report(walk, d);
      },
      walk.Ctx.KeepArchive, walk.Ctx.Scan);
  switch (s) {
    case ArcWalkStatus::Done: return WalkStatus::Done;
    case ArcWalkStatus::Stopped: return WalkStatus::Stopped;
    case ArcWalkStatus::Bounded:
      walk.NoteArchive("not decoded to its end - " + lastProblem);
      return WalkStatus::Done;
    case ArcWalkStatus::Damaged: return WalkStatus::Damaged;
  }
  return WalkStatus::Damaged;
}
