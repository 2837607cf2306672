// See archive_kind.h.
#include "members/kinds/archive_kind.h"

#include <ctime>

#include "members/base/member_text.h"

void KindWalk::NoteMember(std::string_view storedName, std::string_view why) {
  // Asked before the line is built, so nothing is put together or logged once the answer is false.
  if (!TakeMemberLine()) return;
  std::string line = ArchiveName + " member ";
  line += PrintableText(storedName);
  line += ": ";
  line.append(why);
  line += ", not identified";
  Note(line);
}

void KindWalk::NoteArchive(std::string_view what) {
  std::string line = ArchiveName + ": ";
  line.append(what);
  Note(line);
}

void SetDosStampDate(KindMember& m, uint32_t stamp) {
  // The time in the low word is dropped. A high word of 0x5A21 gives year 45 + 1980 = 2025, month
  // 1, day 1.
  const uint32_t date = stamp >> 16;
  m.Month = int((date >> 5) & 0x0F);
  m.Day = int(date & 0x1F);
  m.Year = int(1980 + (date >> 9));
}

void SetUnixTimeDate(KindMember& m, int64_t seconds) {
  // Returning here leaves the date unset; converting 0 would give a date around the start of 1970.
  if (seconds == 0) return;
  const std::time_t t = std::time_t(seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return;
  m.Month = local.tm_mon + 1;
  m.Day = local.tm_mday;
  m.Year = local.tm_year + 1900;
}
