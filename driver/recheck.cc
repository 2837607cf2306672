// See recheck.h.
#include "driver/recheck.h"

#include <cctype>
#include <string>
#include <vector>

#include "dos/ascii_case.h"
#include "dos/dir_ops.h"
#include "dos/services.h"
#include "driver/assess.h"
#include "driver/index_calls.h"
#include "driver/line_rules.h"
#include "driver/log.h"
#include "driver/reports.h"
#include "driver/update_index.h"
#include "index/btree.h"

namespace {

std::string LimitLine(const RunState& s) {
  return " More than " + NumberText(MemberLimit) + " members found in " + s.UploadName +
         " - excess not processed.";
}

// Six comma-separated fields of one line: the first five end at a comma, the
// sixth is the rest of the line.
void SplitFields(const std::string& line, MemberRow& row) {
  // The line "a,b" gives "a", "b" and four empty fields; in "a,b,c,d,e,f,g" the sixth field is
  // "f,g".
  size_t pos = 0;
  for (size_t c = 0; c < 6; ++c) {
    if (c == 5) {
      row[c] = pos <= line.size() ? line.substr(pos) : std::string();
      break;
    }
    size_t comma = line.find(',', pos);
    if (comma == std::string::npos) {
      row[c] = pos <= line.size() ? line.substr(pos) : std::string();
      // One past the end means that no fields are left: the next find gives npos, and the size
      // test keeps substr from throwing. After a trailing comma pos equals the size, which substr
      // accepts as an empty field.
      pos = line.size() + 1;
    } else {
      row[c] = line.substr(pos, comma - pos);
      pos = comma + 1;
    }
  }
}

// The CRC field of a test-output line: exactly 8 hexadecimal digits. A name
// that held a comma or a line end shifts the fields; such a row names no
// CRC and must never reach the index.
bool IsCrcField(std::string_view field) {
  if (field.size() != 8) return false;
  // The cast matters because isxdigit is undefined for a negative char, which a byte above 127 can
  // be.
  for (char c : field)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The Length column of a check-listing line: the decimal number it starts
// with after blanks; 0 (unknown) when the line starts otherwise or the
// number does not end at a blank or fit in 64 bits.
uint64_t ListingLength(std::string_view line) {
  size_t i = line.find_first_not_of(' ');
  if (i == std::string_view::npos) return 0;
  uint64_t v = 0;
  size_t digits = 0;
  for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i, ++digits) {
    if (v > (UINT64_MAX - 9) / 10) return 0;
    v = v * 10 + uint64_t(line[i] - '0');
  }
  if (digits == 0 || (i < line.size() && line[i] != ' ')) return 0;
  return v;
}

Sharing LockWriteIf(const RunState& s) { return s.ShareLoaded ? Sharing::LockWrite : Sharing::Default; }
Access ReadIf(const RunState& s) { return s.ShareLoaded ? Access::Read : Access::Default; }

// Opens the file the command line names for reading. False when the run
// ends here: `missingLine` on the console for a missing file, a failure to
// open noted as the run's file failure.
bool OpenListing(RunState& s, DosFile& in, const char* missingLine) {
  // Asked first so that a missing file gets its own console line and is not noted as a file
  // failure.
  if (FileExists(s.UploadName) == 0) {
    ConsoleLine(missingLine);
    return false;
  }
  FileError e = in.Open(s.UploadName, OpenMode::Input, ReadIf(s), LockWriteIf(s));
  if (e != FileError::None) {
    NoteFileFailure(s, e, s.UploadName);
    return false;
  }
  return true;
}

}  // namespace

void ReReadTestOutput(RunState& s) {
  DosFile in;
  if (!OpenListing(s, in, "MORQ-TST.OUT NOT found!")) return;
  int n = 0;
  long lineNumber = 0;
  std::string line;
  while (in.ReadLine(line)) {
    ++lineNumber;
    if (line.empty()) continue;
    if (n >= kMemberRows) {
      LogLine(s, LimitLine(s));
      break;
    }
    MemberRow& row = s.Table.Row(n);
    SplitFields(line, row);
    if (!IsCrcField(row[kColCrc])) {
      LogLine(s, " Line " + std::to_string(lineNumber) + " of " + s.UploadName +
                     " has no valid CRC - skipped.");
      row = MemberRow{};
      continue;
    }
    row[kColCrc] = UpperAscii(row[kColCrc]);
    s.Table.SetSize(n, kSizeUnknown);  // the test output has no sizes
    ++n;
  }
  in.Close();
  s.Table.LastMember = int16_t(n - 1);
  s.DupCount = 0;
  for (int i = 0; i < n; ++i)
    if (s.Table.Row(i)[kColMark] == kMarkDup) ++s.DupCount;
  LogLine(s, "VIA: Readin");
  s.DupPercent = DupPercentOf(s.DupCount, n);
  WriteLogBlock(s);
  if (!s.Failed()) UpdateIndex(s);
  if (s.ExitCode != kExitIndexFailure && !s.Failed()) s.ExitCode = 0;
}

void CheckListing(RunState& s) {
  DosFile in;
  if (!OpenListing(s, in, "MORQTEST.CHK NOT found!")) return;
  (void)DeleteFile(0, "PCBPASS.TXT");

  std::string line;
  bool header = false;
  while (in.ReadLine(line)) {
    if (line.size() >= 15 && line.compare(1, 14, "Length  Method") == 0) {
      header = true;
      break;
    }
  }
  int n = 0;
  if (header && in.ReadLine(line)) {
    while (in.ReadLine(line)) {
      if (line.size() >= 15 && line.compare(1, 14, "------        ") == 0) break;
      if (n >= kMemberRows) {
        ConsoleLine(LimitLine(s));
        break;
      }
      MemberRow& row = s.Table.Row(n);
      row = MemberRow{};
      row[kColCrc] = line.size() > 47 ? UpperAscii(line.substr(47, 8)) : std::string();
      row[kColName] = line.size() > 61 ? line.substr(61, 12) : std::string();
      s.Table.SetSize(n, ListingLength(line));
      ++n;
      ConsoleLine(line);
    }
  }
  in.Close();

  s.DupCount = 0;
  if (!LockIndexesForLookups(s, BtreeLockKind::Shared)) return;
  std::vector<std::string> crcs;
  for (int i = 0; i < n; ++i) crcs.push_back(s.Table.Row(i)[kColCrc]);
  std::vector<uint64_t> sizes;
  for (int i = 0; i < n; ++i) sizes.push_back(s.Table.SizeOf(i));
  std::vector<bool> isAd, isDup;
  std::vector<int32_t> records;
  FindCrcs(s, kAdIndex, crcs, isAd, records);
  FindMembers(s, crcs, sizes, isDup, records);
  for (int i = 0; i < n; ++i) {
    MemberRow& row = s.Table.Row(i);
    if (isAd[size_t(i)]) row[kColMark] = kMarkAd;
    if (isDup[size_t(i)]) {
      row[kColMark] = kMarkDup;
      ++s.DupCount;
    }
  }
  if (!LockIndexesForLookups(s, BtreeLockKind::Unlock)) return;
  s.Table.LastMember = int16_t(n - 1);
  s.DupPercent = DupPercentOf(s.DupCount, n);

  std::vector<std::string> lines{""};
  for (std::string& l : FailMemberLines(s)) lines.push_back(std::move(l));
  lines.push_back(std::string(47, '-'));
  lines.push_back(CountLine(s.DupCount, n));
  lines.push_back(PercentLine(s.DupPercent));
  lines.push_back("");
  lines.push_back(NumberText(s.MaxDupPercent) + "% is the maximum duplicate percentage allowed.");
  WriteFailFile(s, lines);

  (void)DeleteFile(0, s.UploadName);
  (void)DeleteFile(0, s.CommandWords[2]);
  if (!s.Failed()) s.ExitCode = 0;
}
