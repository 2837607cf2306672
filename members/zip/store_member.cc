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
  std::string buffer(65, ' ');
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
  std::string yearText = std::to_string(year);

  auto& row = t.Rows[size_t(t.LastMember)];
  row[kColName].assign(name);
  row[kColCrc] = CrcText(crc);
  row[kColDate] = TwoDigits(month) + TwoDigits(day) + yearText.substr(yearText.size() - 2);
  row[kColSource] = ctx.UploadName;
  t.SetSize(t.LastMember, reader.Unpacked);
  NoteRowPosition(ctx, t.LastMember, reader.HeaderPos);
  if (row[kColCrc] != "00000000") ++t.LastMember;
}
