// The single-file collector: ListSingleFile (see single_file.h).
#include "dos/bytes.h"
#include "dos/crc32.h"
#include "members/base/byte_source.h"
#include "members/base/member_text.h"
#include "members/single_file.h"

void ListSingleFile(CollectContext& ctx) {
  MemberTable& t = ctx.Table;
  MemberRow& row = t.Rows[0];
  row[kColName] = ctx.UploadName;
  row[kColDate].clear();
  row[kColSource] = ctx.UploadName;
  t.LastMember = 0;
  t.SetSize(0, kSizeUnknown);
  std::string crc = FileCrc32(ctx.UploadName);
  if (crc.size() == 4) {
    row[kColCrc] = CrcText(Get32Le(reinterpret_cast<const unsigned char*>(crc.data())));
    // The file's length as it stands once its CRC is taken.
    ByteSource src;
    if (src.OpenFile(ctx.UploadName, false) == 0) t.SetSize(0, src.Size());
    return;
  }
  // No CRC: an empty file, whose CRC-32 is 00000000, or a file that cannot
  // be read. Either way the row carries 00000000, which no index entry is
  // ever made for; the unreadable file is told to the sysop.
  row[kColCrc] = "00000000";
  ByteSource src;
  if (src.OpenFile(ctx.UploadName, false) == 0 && src.Size() == 0) return;
  ctx.Log.LogLine("*** ERROR in " + ctx.UploadName + " - could NOT be read!");
}
