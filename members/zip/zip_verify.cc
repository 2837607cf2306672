// See zip_verify.h.
#include "members/zip/zip_verify.h"

#include <memory>
#include <string>

#include "members/base/member_text.h"
#include "members/decode/decode_budget.h"
#include "members/zip/zip_inflate.h"
#include "members/zip/zip_reader.h"

namespace {

// Decodes a ZIP member to find out whether its data bears out the CRC-32 stated for it, and logs a
// line when it does not or when that cannot be settled. VerifiedZipCrc streams the decoded bytes
// into the run's sink, closes that stream as whole or cut, and returns the CRC to use.
// VerifyZipMember applies this to a reader's current member and overwrites its Crc, so it has to
// run before the member is stored.
void LogVerifyNote(CollectContext& ctx, std::string_view storedName, const std::string& what) {
  std::string line = ctx.UploadName + " member ";
  line += PrintableText(storedName);
  line += ": ";
  line += what;
  ctx.Log.LogLine(line);
}

// Why a member was not decoded whole, for the run's sink.
std::string VerifyProblem(const InflateResult& r, const DecodeBudget& budget) {
  switch (r.Status) {
    case InflateStatus::Unsupported: return "method " + std::to_string(r.Method) + " or encrypted";
    case InflateStatus::Bound: return budget.BoundText(r.Bound);
    default: return "its data does not decode - damaged";
  }
}

}  // namespace

uint32_t VerifiedZipCrc(CollectContext& ctx, ByteSource& src, ZipCentralIndex& central,
                        uint64_t localPos, std::string_view storedName, uint32_t stated) {
  if (!ctx.Verify) return stated;
  // Used only when the context brings no budget. It is declared at function level because the
  // budget is still asked for its bound text after decoding has ended.
  std::unique_ptr<DecodeBudget> own;
  DecodeBudget* budget = ctx.Budget;
  if (budget == nullptr) budget = (own = std::make_unique<DecodeBudget>()).get();
  // The decoded bytes go to the run's sink as they come.
  TappedMember tapped(ctx.Scan, storedName);
  const InflateResult r = ZipInflateMember(src, central, localPos, *budget,
                                           [&tapped](const unsigned char* p, size_t n) {
                                             tapped.Bytes(p, n);
                                             return true;
                                           });
  // The sink is told how the member ended before the CRC is judged: data that decodes fully counts
  // as whole even when its CRC differs from the stated one.
  if (r.Status == InflateStatus::Ok)
    tapped.Whole();
  else
    tapped.Cut(VerifyProblem(r, *budget));
  switch (r.Status) {
    case InflateStatus::Ok:
      // If the header states 0x1111 and the data gives 0x2222, 0x2222 is returned. In every other
      // case the caller gets the stated value back.
      if (r.Crc != stated) {
        LogVerifyNote(ctx, storedName,
                      "stated CRC-32 " + CrcText(stated) + " but its data gives " + CrcText(r.Crc) +
                          " - damaged, identified by its data");
        return r.Crc;
      }
      return stated;
    case InflateStatus::Unsupported:
      LogVerifyNote(ctx, storedName,
                    "not verified (method " + std::to_string(r.Method) + " or encrypted)");
      return stated;
    case InflateStatus::Bound:
      LogVerifyNote(ctx, storedName, "not verified - " + budget->BoundText(r.Bound));
      return stated;
    case InflateStatus::NoHeader:
    case InflateStatus::Damaged:
    case InflateStatus::SinkFailed:
      LogVerifyNote(ctx, storedName, "its data does not decode - damaged, not verified");
      return stated;
  }
  return stated;
}

void VerifyZipMember(CollectContext& ctx, ArcReader& reader) {
  // HeaderPos is read as the position of a ZIP local header, so an ARC reader is left as it is.
  if (!ctx.Verify || !reader.Open || reader.Kind != ArcKind::Zip) return;
  const MemberTable& t = ctx.Table;
  if (t.LastMember < 0 || t.LastMember > MemberLimit) return;  // no row would take it
  reader.Crc = VerifiedZipCrc(ctx, reader.Source, reader.Central, reader.HeaderPos, reader.Name,
                              reader.Crc);
}
