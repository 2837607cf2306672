// See collect.h.
#include "driver/collect.h"

#include <cstring>
#include <string>

#include "members/kind_listing.h"
#include "members/zip/sfx_scan.h"
#include "members/zip/zip_central.h"

namespace {

std::string_view LastFour(std::string_view v) {
  return v.size() >= 4 ? v.substr(v.size() - 4) : v;
}

enum class KindResult { NotOther, Listed, Failed, ZipByBytes };

// True when the upload's bytes hold a ZIP of their own (an end record ending
// them whose central directory names a local header) that does not start at
// offset 0: a ZIP behind a program, junk, or an archive of another kind.
bool ZipBehind(ByteSource& src) {
  const unsigned char* head = src.Get(0, 4);
  if (head != nullptr && std::memcmp(head, kZipLocalSig, 4) == 0) return false;
  ZipCentralIndex central;
  return ZipOwnFirstLocal(src, central) > 0;
}

// With kinds besides ZIP enabled: lists the upload when its bytes are of one
// of them. A ZIP (a local header at offset 0, or an ".EXE" holding a ZIP's
// end) keeps the ZIP path; one under another name (X.RAR) is a ZIP too. A
// ZIP of the upload's own behind an archive of another kind is listed after
// that archive's members: every ZIP reader extracts it from the same bytes.
KindResult ListUploadOfOtherKind(CollectContext& ctx, std::string_view ext) {
  if (ext == ".EXE" && HasZipEnd(ctx.UploadName, ctx.ShareLoaded) == 1) return KindResult::NotOther;
  ByteSource src;
  if (src.OpenFile(ctx.UploadName, false) != 0) return KindResult::NotOther;
  const unsigned char* head = src.Get(0, 4);
  if (head != nullptr && std::memcmp(head, kZipLocalSig, 4) == 0)
    return ext != ".ZIP" && HasZipEndIn(src) == 1 ? KindResult::ZipByBytes : KindResult::NotOther;
  const bool zip = ZipBehind(src);
  const KindFound found = FindArchiveKind(src, ctx.Kinds, ctx.Budget);
  if (found.Row == nullptr) return zip ? KindResult::ZipByBytes : KindResult::NotOther;
  if (!ListArchiveKind(ctx, src, found)) return zip ? KindResult::ZipByBytes : KindResult::Failed;
  if (zip) {
    ctx.Table.ResumeCollecting();
    ScanSfxMembersIn(ctx, src);
  }
  return KindResult::Listed;
}

}  // namespace

namespace {

bool CollectMembers(CollectContext& ctx, bool nested) {
  if (nested) {
    const KindSet kinds = ctx.Kinds;
    ctx.KeepArchive = [kinds](std::string_view name) { return NamesNestedArchive(name, kinds); };
  }
  std::string_view ext = LastFour(ctx.UploadName);
  KindResult other =
      ctx.Kinds.AnyBesidesZip() ? ListUploadOfOtherKind(ctx, ext) : KindResult::NotOther;
  if (other == KindResult::Failed) {
    ListSingleFile(ctx);
    return true;
  }
  if (other == KindResult::Listed) {
    ctx.UploadIsZip = false;
  } else if (other == KindResult::ZipByBytes) {
    // Walked from its first local header, as a self-extracting ZIP is.
    ScanSfxMembers(ctx);
  } else if (ext == ".EXE" && HasZipEnd(ctx.UploadName, ctx.ShareLoaded) == 1) {
    ScanSfxMembers(ctx);
  } else if (ext == ".ZIP") {
    if (!ListZipMembers(ctx)) return false;
  } else {
    ListSingleFile(ctx);
    return true;
  }
  if (nested) ListNestedZips(ctx);
  return true;
}

}  // namespace

bool CollectUploadMembers(CollectContext& ctx, bool nested) {
  const bool listed = CollectMembers(ctx, nested);
  LogHeldEntryLines(ctx);
  return listed;
}
