// See zip_recovery.h.
#include "members/zip/zip_recovery.h"
#include "members/zip/store_member.h"

#include <algorithm>
#include <cstring>

#include "dos/bytes.h"
#include "members/zip/zip_verify.h"

// Turns a ZIP walk into table rows, then adds the members that only the central directory still
// leads to. Header positions are gathered through Reached while the walk runs, Collect filters the
// directory's entries against them, and Next loads each leftover into the reader so that StoreRow
// treats it like a walked member. Collect therefore has to come after the last Reached. A full
// table ends either storing loop through StoreNext.
void ZipUnreached::Collect(ArcReader& r) {
  pending_.clear();
  next_ = 0;
  if (r.Kind != ArcKind::Zip || !r.UseCentral) return;
  Collect(r.Source, r.Central);
}

void ZipUnreached::Collect(ByteSource& src, ZipCentralIndex& central) {
  pending_.clear();
  next_ = 0;
  // Without a recorded position every directory entry would count as unreached, so nothing is
  // collected.
  if (reached_.empty()) return;
  std::vector<uint64_t> seen = reached_;
  std::sort(seen.begin(), seen.end());
  for (const ZipCentralEntry& e : central.Entries(src)) {
    // With positions 0 and 90 reached, an entry at 90 is skipped and one at 200 goes on to the
    // signature test.
    if (std::binary_search(seen.begin(), seen.end(), e.LocalPos)) continue;
    const unsigned char* sig = src.Get(e.LocalPos, 4);
    if (sig == nullptr || std::memcmp(sig, kZipLocalSig, 4) != 0) continue;
    pending_.push_back(e);
  }
}

const ZipCentralEntry* ZipUnreached::NextEntry() {
  return next_ < pending_.size() ? &pending_[next_++] : nullptr;
}

bool ZipUnreached::Next(ArcReader& r) {
  if (next_ >= pending_.size()) return false;
  const ZipCentralEntry& e = pending_[next_++];
  r.Name = e.Name;
  r.Crc = e.Crc;
  r.Packed = e.Packed;
  r.Unpacked = e.Unpacked;
  r.HeaderPos = e.LocalPos;
  // Offsets 8, 10 and 12 are method, time and date in a ZIP local header. The other fields after
  // the signature stay zero, so CRC, sizes and name have to be taken from the reader's members.
  std::memset(r.Header, 0, sizeof r.Header);
  std::memcpy(r.Header, kZipLocalSig, 4);
  Put16Le(r.Header + 8, e.Method);
  Put16Le(r.Header + 10, e.TimeWord);
  Put16Le(r.Header + 12, e.DateWord);
  return true;
}

namespace {

// StoreMember, after verification when it is asked for (which may correct
// the reader's CRC), then the source text into the row it wrote.
void StoreRow(CollectContext& ctx, ArcReader& r, const std::string& source) {
  // Taken before StoreMember fills the row, because the source text must go into that same row
  // afterwards.
  const int row = ctx.Table.NextFreeRow();
  VerifyZipMember(ctx, r);
  StoreMember(ctx, r);
  if (!source.empty() && row >= 0 && row <= MemberLimit) ctx.Table.Row(row)[kColSource] = source;
}

// One more member for the table; false when the table has filled up.
bool StoreNext(CollectContext& ctx, ArcReader& r, const std::string& source,
               const std::string& moreThan) {
  if (ctx.Table.NextFreeRow() > MemberLimit - 1) {
    ctx.Log.LogLine(moreThan);
    StoreRow(ctx, r, source);  // only while row 425 is free
    return false;
  }
  StoreRow(ctx, r, source);
  return true;
}

}  // namespace

void StoreZipWalk(CollectContext& ctx, ArcReader& r, const std::string& source,
                  const std::string& moreThan, const std::string& archiveName) {
  ZipUnreached unreached;
  StoreRow(ctx, r, source);
  unreached.Reached(r);
  for (;;) {
    int16_t status = 0;
    ArcFindNext(r, status);
    if (status != 0) break;
    if (!StoreNext(ctx, r, source, moreThan)) return;
    unreached.Reached(r);
  }
  unreached.Collect(r);
  if (!unreached.Any()) return;
  ctx.Log.LogLine("*** " + archiveName + " is damaged - members listed from its central directory");
  while (unreached.Next(r))
    if (!StoreNext(ctx, r, source, moreThan)) return;
}
