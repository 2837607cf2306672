// See collect_context.h.
#include "members/kinds/collect_context.h"

// Keeps what the collectors learn about a row beside the member table, and caps the log lines for
// members without one. Both per-row lists are sized once for all rows, so rows never noted read as
// the default.
void NoteRowPosition(CollectContext& ctx, int row, uint64_t pos) {
  if (row < 0 || row > MemberLimit) return;
  if (ctx.RowPos.size() < size_t(kMemberRows)) ctx.RowPos.resize(size_t(kMemberRows), kNoPosition);
  ctx.RowPos[size_t(row)] = pos;
}

void NoteRowStored(CollectContext& ctx, int row, const StoredExtent& extent) {
  if (row < 0 || row > MemberLimit) return;
  if (ctx.RowStored.size() < size_t(kMemberRows)) ctx.RowStored.resize(size_t(kMemberRows));
  ctx.RowStored[size_t(row)] = extent;
}

bool TakeEntryLine(CollectContext& ctx) {
  // The hundredth line still passes; the next is only counted.
  if (ctx.EntryLines < kMaxEntryLines) return ++ctx.EntryLines, true;
  ++ctx.EntryLinesHeld;
  return false;
}

void LogHeldEntryLines(CollectContext& ctx) {
  if (ctx.EntryLinesHeld == 0) return;
  ctx.Log.LogLine("*** " + ctx.UploadName + ": " + std::to_string(ctx.EntryLinesHeld) +
                  " more members without a row, not logged one by one");
  // Zeroed so that a second call logs nothing.
  ctx.EntryLinesHeld = 0;
}
