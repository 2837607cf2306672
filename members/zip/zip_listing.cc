// The ZIP listing (see zip_listing.h).
#include "members/base/member_text.h"
#include "members/zip/sfx_scan.h"
#include "members/zip/store_member.h"
#include "members/zip/zip_listing.h"
#include "members/zip/zip_reader.h"
#include "members/zip/zip_recovery.h"

bool ListZipMembers(CollectContext& ctx) {
  MemberTable& t = ctx.Table;
  int16_t status = 0;
  ArcFindFirst(ctx.UploadName, "*.*", status);
  if (status != 0) {
    // Junk or a program before the first member: the ZIP the upload's own
    // central directory names is listed as a self-extracting one is.
    ArcReader& r = TheArcReader();
    ZipCentralIndex central;
    if (r.Open && ZipOwnFirstLocal(r.Source, central) > 0) {
      ScanSfxMembersIn(ctx, r.Source);
      ArcClose();
      return true;
    }
    ctx.Log.LogLine("*** ERROR in " + ctx.UploadName + " - was NOT a .ZIP file or was damaged!");
    ArcClose();
    return false;
  }
  StoreZipWalk(ctx, TheArcReader(), "",
               MoreThanLine(" ", " Zipfile members found in ", ctx.UploadName,
                            " - excess not processed."),
               ctx.UploadName);
  ArcClose();
  t.FinishCollecting();
  return true;
}
