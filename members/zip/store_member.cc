// See store_member.h.
#include "members/zip/store_member.h"

#include "members/base/member_text.h"
#include "members/zip/zip_reader.h"

void StoreMember(CollectContext& ctx) { StoreMember(ctx, TheArcReader()); }

void StoreMember(CollectContext& ctx, const ArcReader& reader) {
  MemberTable& t = ctx.Table;
  if (t.LastMember < 0 || t.LastMember > MemberLimit) return;
  // The program's buffer is 65 characters; the reader grows it for a longer
  // name, so a long name is kept whole rather than cut into another name.
  // One buffer serves every member of the run.
  thread_local std::string buffer;
  buffer.assign(65, ' ');
  int32_t length = 0;
  ArcMemberName(reader, buffer, length);
  std::string_view stored(buffer.data(), size_t(length < 0 ? 0 : length));
  bool hadPath = false;
  std::string_view name = NameAfterPath(stored, hadPath);
  if (hadPath) ctx.Log.LogLine(ctx.UploadName + " Stored with PATH information.");

  uint32_t crc = 0;
  ArcMemberCrc(reader, crc);
  int16_t month = 0, day = 0, year = 0;
  ArcMemberDate(reader, month, day, year);

  auto& row = t.Rows[size_t(t.LastMember)];
  row[kColName].assign(name);
  row[kColCrc] = CrcText(crc);
  // mmddyy: month (0 to 15) and day (0 to 31) in two digits each, then the
  // last two digits of the year (1980 to 2107).
  const int yy = year % 100;
  const char date[6] = {char('0' + month / 10), char('0' + month % 10), char('0' + day / 10),
                        char('0' + day % 10),   char('0' + yy / 10),    char('0' + yy % 10)};
  row[kColDate].assign(date, sizeof date);
  row[kColSource] = ctx.UploadName;
  t.SetSize(t.LastMember, reader.Unpacked);
  NoteRowPosition(ctx, t.LastMember, reader.HeaderPos);
  if (row[kColCrc] != "00000000") ++t.LastMember;
}
