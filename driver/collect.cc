// See collect.h.
#include "driver/collect.h"

#include <string>

namespace {

std::string_view LastFour(std::string_view v) {
  return v.size() >= 4 ? v.substr(v.size() - 4) : v;
}

}  // namespace

bool CollectUploadMembers(CollectContext& ctx, bool nested) {
  std::string_view ext = LastFour(ctx.UploadName);
  if (ext == ".EXE" && HasZipEnd(ctx.UploadName, ctx.ShareLoaded) == 1) {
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
