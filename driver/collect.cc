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

// With kinds besides ZIP enabled: lists the upload when its bytes are of one
// of them. A ZIP (a local header at offset 0, or an ".EXE" holding a ZIP's
// end) keeps the ZIP path; one under another name (X.RAR) is a ZIP too.
KindResult ListOtherKind(CollectContext& ctx, std::string_view ext) {
  if (ext == ".EXE" && HasZipEnd(ctx.UploadName, ctx.ShareLoaded) == 1) return KindResult::NotOther;
  ByteSource src;
  if (src.OpenFile(ctx.UploadName, false) != 0) return KindResult::NotOther;
  const unsigned char* head = src.Get(0, 4);
  if (head != nullptr && std::memcmp(head, kZipLocalSig, 4) == 0)
    return ext != ".ZIP" && HasZipEndIn(src) == 1 ? KindResult::ZipByBytes : KindResult::NotOther;
  const KindFound found = FindArchiveKind(src, ctx.Kinds);
  if (found.Row == nullptr) return KindResult::NotOther;
  return ListArchiveKind(ctx, src, found) ? KindResult::Listed : KindResult::Failed;
}

}  // namespace

bool CollectUploadMembers(CollectContext& ctx, bool nested) {
  if (nested) {
    const KindSet kinds = ctx.Kinds;
    ctx.KeepArchive = [kinds](std::string_view name) { return NamesNestedArchive(name, kinds); };
  }
  std::string_view ext = LastFour(ctx.UploadName);
  KindResult other = ctx.Kinds.AnyBesidesZip() ? ListOtherKind(ctx, ext) : KindResult::NotOther;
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
