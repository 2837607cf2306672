// See reports.h.
#include "driver/reports.h"

#include <algorithm>

#include "dos/services.h"
#include "driver/line_rules.h"
#include "driver/log.h"
#include "members/base/member_text.h"

// Builds the run's texts from the member table and sends them to the log, PCBFAIL.TXT,
// MORQ-TST.OUT and the console. SelectedMembers picks the rows for the first three, while the
// console listing shows every row, so the outputs can differ in length. The line builders only
// return text; the Write functions do the output and hand file errors to NoteFileFailure. Marks,
// DupCount and DupPercent must be set before these are called, since nothing here computes them.
std::string CallerName(RunState& s) {
  if (s.CallerOverride) {
    std::string name = s.CallerOverride->substr(0, 25);
    name.resize(25, ' ');
    return name;
  }
  if (FileExists("PCBOARD.SYS") == 0) return " ";
  DosFile sys;
  FileError e = sys.Open("PCBOARD.SYS", OpenMode::Random,
                         s.ShareLoaded ? Access::Read : Access::Default,
                         s.ShareLoaded ? Sharing::Shared : Sharing::Default, 128);
  if (e != FileError::None) {
    NoteFileFailure(s, e, "PCBOARD.SYS");
    return " ";
  }
  std::string record;
  sys.ReadRecord(1, record);
  sys.Close();
  std::string name = record.size() > 84 ? record.substr(84, 25) : std::string();
  name.resize(25, ' ');
  return name;
}

// Returns row numbers, not copies, so callers index the table directly: with B.ZIP in row 1 of
// three rows and no other ZIP, the result is 0 and 2. Names are trimmed first because trailing
// blanks would hide the extension.
std::vector<int> SelectedMembers(const RunState& s) {
  std::vector<int> rows;
  for (int i = 0; i < s.Table.MemberCount(); ++i)
    if (!EndsInZip(TrimRight(s.Table.Row(i)[kColName]))) rows.push_back(i);
  return rows;
}

// NumberText supplies the blanks around each number, so the literals have none: 3 and 12 give " 3
// Duplicate file(s) out of 12 Total Files".
std::string CountLine(int32_t dupCount, int32_t total) {
  return NumberText(dupCount) + "Duplicate file(s) out of" + NumberText(total) + "Total Files";
}

std::string PercentLine(int16_t percent) {
  return NumberText(percent) + "% Duplication of existing BBS files";
}

void WriteLogBlock(RunState& s) {
  LogLine(s, s.UploadName + " | " + CallerName(s));
  std::string line;  // one buffer for every member's line
  for (int i : SelectedMembers(s)) {
    const auto& row = s.Table.Row(i);
    line.assign(" ").append(row[kColMark]);
    Zone(line);
    line += TrimRight(row[kColName]);
    Zone(line);
    line += row[kColExisting];
    LogLine(s, line);
  }
  LogLine(s, CountLine(s.DupCount, s.Table.MemberCount()));
  LogLine(s, PercentLine(s.DupPercent));
}

// The first error is kept in e: a failed open skips every write, a failed write skips the rest and
// the flush. The file is closed in either case before the error is noted.
void WriteFailFile(RunState& s, const std::vector<std::string>& lines) {
  DosFile fail;
  FileError e = fail.Open("PCBFAIL.TXT", OpenMode::Output,
                          s.ShareLoaded ? Access::Write : Access::Default,
                          s.ShareLoaded ? Sharing::LockWrite : Sharing::Default);
  for (const std::string& l : lines) {
    if (e != FileError::None) break;
    e = fail.WriteLine(PrintableText(l));
  }
  if (e == FileError::None) e = fail.Flush();
  fail.Close();
  NoteFileFailure(s, e, "PCBFAIL.TXT");
}

std::vector<std::string> FailMemberLines(const RunState& s) {
  std::vector<std::string> lines;
  for (int i : SelectedMembers(s)) {
    const auto& row = s.Table.Row(i);
    std::string line = " " + row[kColMark];
    Zone(line);
    line += TrimRight(row[kColName]);
    lines.push_back(line);
  }
  return lines;
}

// The percentage is a parameter while the counts come from the table, so a caller can report
// another figure than s.DupPercent. Two listed members give 8 lines: a blank, the two members, the
// rule, count, percentage, a blank and the note.
std::vector<std::string> DeclineReportLines(const RunState& s, int16_t percent) {
  std::vector<std::string> lines{""};
  for (std::string& l : FailMemberLines(s)) lines.push_back(std::move(l));
  lines.push_back(std::string(47, '-'));
  lines.push_back(CountLine(s.DupCount, s.Table.MemberCount()));
  lines.push_back(PercentLine(percent));
  lines.push_back("");
  lines.push_back(s.FailNoteLine);
  return lines;
}

void WriteDeclineReport(RunState& s) { WriteFailFile(s, DeclineReportLines(s, s.DupPercent)); }

void WriteTestOutput(RunState& s) {
  // Without an open test output this does nothing, so it can be called in modes that never opened
  // one.
  if (!s.TestOut.IsOpen()) return;
  std::string line;  // one buffer for every member's line
  for (int i : SelectedMembers(s)) {
    const auto& row = s.Table.Row(i);
    line.clear();
    for (size_t c = kColMark; c <= kColSource; ++c) {
      if (c == kColName)
        line += TrimRight(row[c]);
      else
        line += row[c];
      line += ',';
    }
    // Done on the joined line, so a line feed in any field cannot split one member's record in
    // two.
    MakePrintable(line);
    NoteFileFailure(s, s.TestOut.WriteLine(line), "MORQ-TST.OUT");
  }
}

namespace {

// The console line of one member: mark, name, CRC, date and source in zones.
void ListingLine(const MemberRow& row, std::string& line) {
  // assign replaces the old content, which lets a caller reuse one buffer for many members.
  line.assign(row[kColMark]);
  for (size_t c = kColName; c <= kColSource; ++c) {
    Zone(line);
    line += row[c];
  }
}

}  // namespace

std::vector<std::string> ConsoleListing(const RunState& s) {
  // A negative count would turn into a huge size_t, so it is raised to 0 first. The lines are
  // copies and do not depend on the table afterwards.
  std::vector<std::string> lines(size_t(std::max(0, s.Table.MemberCount())));
  for (int i = 0; i < s.Table.MemberCount(); ++i) ListingLine(s.Table.Row(i), lines[size_t(i)]);
  return lines;
}

void ListMembersOnConsole(const RunState& s) {
  std::string line;
  for (int i = 0; i < s.Table.MemberCount(); ++i) {
    ListingLine(s.Table.Row(i), line);
    ConsoleLine(line);
  }
}
