// See sfx_scan.h.
#include "members/zip/sfx_scan.h"

#include <cstring>

#include "members/base/member_text.h"
#include "members/zip/zip_central.h"
#include "members/zip/zip_recovery.h"
#include "members/zip/zip_verify.h"

#include "dos/bytes.h"

namespace {

constexpr uint64_t kBlock = 1024;
constexpr uint64_t kOverlap = 3;  // a signature's length less one
constexpr unsigned char kEndSig[4] = {0x50, 0x4B, 0x05, 0x06};

// Offset of the last (or first) copy of `sig` within the bytes [from, to) of
// the source, or -1.
int64_t FindIn(ByteSource& src, uint64_t from, uint64_t to, const unsigned char* sig, bool last) {
  if (to < from + 4) return -1;
  const unsigned char* p = src.Get(from, size_t(to - from));
  if (p == nullptr) return -1;
  // Candidates are found by their first byte, then compared whole.
  const size_t n = size_t(to - from) - 3;  // start offsets that leave 4 bytes
  if (last) {
    for (size_t end = n; end > 0;) {
      const void* hit = memrchr(p, sig[0], end);
      if (hit == nullptr) break;
      size_t i = size_t(static_cast<const unsigned char*>(hit) - p);
      if (std::memcmp(p + i, sig, 4) == 0) return int64_t(from + i);
      end = i;
    }
  } else {
    for (size_t i = 0; i < n;) {
      const void* hit = std::memchr(p + i, sig[0], n - i);
      if (hit == nullptr) break;
      i = size_t(static_cast<const unsigned char*>(hit) - p);
      if (std::memcmp(p + i, sig, 4) == 0) return int64_t(from + i);
      ++i;
    }
  }
  return -1;
}

}  // namespace

std::string DosDateText(uint16_t d) {
  return TwoDigits((d >> 5) & 0x0F) + "/" + TwoDigits(d & 0x1F) + "/" + std::to_string((d >> 9) + 80);
}

int16_t HasZipEnd(std::string_view dosName, bool shared) {
  (void)shared;  // the upload is opened read-only either way; readers are never refused
  ByteSource src;
  if (src.OpenFile(dosName, false) != 0) return 0;
  return HasZipEndIn(src);
}

int16_t HasZipEndIn(ByteSource& src) {
  const uint64_t size = src.Size();
  // Blocks backwards from the end while more than one block is left, then
  // the rest from its end back to offset 0; the search is over the block
  // plus the three bytes after it.
  uint64_t p = size;
  while (p > kBlock) {
    if (FindIn(src, p - kBlock, std::min(size, p + kOverlap), kEndSig, true) >= 0) return 1;
    p -= kBlock;
  }
  return FindIn(src, 0, std::min(size, p + kOverlap), kEndSig, true) >= 0 ? 1 : 0;
}

void ScanSfxMembers(CollectContext& ctx) {
  ByteSource src;
  if (src.OpenFile(ctx.UploadName, false) != 0) {
    ctx.Log.LogLine("*** ERROR in " + ctx.UploadName + " - was NOT a .ZIP file or was damaged!");
    ctx.Table.FinishCollecting();
    return;
  }
  ScanSfxMembersIn(ctx, src);
}

namespace {

// One row of the self-extracting listing, for the member whose local header
// is at `pos` under the stored name `stored`, of `size` bytes.
void StoreSfxRow(CollectContext& ctx, ByteSource& src, ZipCentralIndex& central, uint64_t pos,
                 const std::string& stored, uint32_t crc, uint16_t dateWord, uint64_t size) {
  MemberTable& t = ctx.Table;
  bool hadPath = false;
  std::string_view name = NameAfterPath(stored, hadPath);
  if (hadPath) ctx.Log.LogLine(ctx.UploadName + " stored with PATH information.");
  std::string date = DosDateText(dateWord);
  MemberRow& row = t.Rows[size_t(t.LastMember)];
  row[kColName].assign(name);
  row[kColCrc] = CrcText(VerifiedZipCrc(ctx, src, central, pos, stored, crc));
  row[kColDate] = date.substr(0, 2) + date.substr(3, 2) + date.substr(date.size() - 2);
  row[kColSource] = ctx.UploadName;
  t.SetSize(t.LastMember, size);
  NoteRowPosition(ctx, t.LastMember, pos);
  ++t.LastMember;
}

bool TableFull(CollectContext& ctx) {
  const MemberTable& t = ctx.Table;
  if (t.LastMember >= 0 && t.LastMember < MemberLimit) return false;
  ctx.Log.LogLine(MoreThanLine("", " Zipmembers found in ", ctx.UploadName, " - Excess not processed."));
  return true;
}

}  // namespace

void ScanSfxMembersIn(CollectContext& ctx, ByteSource& src) {
  MemberTable& t = ctx.Table;
  const uint64_t size = src.Size();
  // The first member the archive's own directory names, where every ZIP
  // reader starts; without a usable directory, the first local header found.
  ZipCentralIndex central;
  int64_t first = ZipOwnFirstLocal(src, central);
  for (uint64_t b = 0; b < size && first < 0; b += kBlock)
    first = FindIn(src, b, std::min(size, b + kBlock + kOverlap), kZipLocalSig, false);

  ZipUnreached unreached;
  bool full = false;
  for (uint64_t h = uint64_t(first); first >= 0;) {
    const unsigned char* sig = src.Get(h, 4);
    if (sig == nullptr || std::memcmp(sig, kZipLocalSig, 4) != 0) break;
    if ((full = TableFull(ctx))) break;
    unsigned char header[kZipLocalHeaderSize];
    const unsigned char* hp = src.Get(h, kZipLocalHeaderSize);
    if (hp == nullptr) break;
    std::memcpy(header, hp, sizeof header);
    const size_t n = Get16Le(header + 26);
    const unsigned char* np = src.Get(h + kZipLocalHeaderSize, n);
    if (np == nullptr) break;
    std::string stored(reinterpret_cast<const char*>(np), n);
    ZipMemberFacts f = ZipResolveMember(src, central, h, header);
    StoreSfxRow(ctx, src, central, h, stored, f.Crc, Get16Le(header + 12), f.Unpacked);
    unreached.Reached(h);
    h = f.Next;
  }
  // Junk before a local header (a decoy header in the stub, damage between
  // two members) ends the walk; the members the directory still names are
  // listed from it, as for a ZIP upload.
  if (!full) unreached.Collect(src, central);
  if (unreached.Any())
    ctx.Log.LogLine("*** " + ctx.UploadName + " is damaged - members listed from its central directory");
  while (const ZipCentralEntry* e = unreached.NextEntry()) {
    if (TableFull(ctx)) break;
    StoreSfxRow(ctx, src, central, e->LocalPos, e->Name, e->Crc, e->DateWord, e->Unpacked);
  }
  t.FinishCollecting();
}
