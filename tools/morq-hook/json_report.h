// The JSON report of one morq-hook run (schema 1): the verdict, the mapped
// exit code, the counts and one object per member, the same data as the
// log block. Keys are added, never renamed or removed, within a schema
// number. Written to standard output or to a file, whole or not at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/morq-hook/profiles.h"

struct MemberReport {
  std::string Name, Crc, Date, Mark;  // Mark: "dup", "ad" or ""
  bool Exempt = false;
  std::optional<std::string> EarlierSource;
  uint64_t Size = 0;  // bytes of the member's data; 0: unknown (null in the report)
};

// The virus scan's part ("scan": null when [scan] is off).
struct ScanReport {
  bool On = false;
  std::string Result;  // "clean", "infected" or "failed"
  std::vector<std::pair<std::string, std::string>> Found;  // member, signature
  std::string Failure;  // empty: none
  bool AcceptedUnscanned = false;
};

struct RunReport {
  std::string Upload;  // as given
  bool Test = false;
  Outcome Result = Outcome::NoVerdict;
  int ExitCode = 0;
  int MembersTotal = 0, Duplicates = 0, Percent = 0;
  std::vector<MemberReport> Members;
  std::string Host;    // profile name, empty for none
  std::string Action;  // "none", "deleted" or "moved"
  std::string MovedTo;
  std::string Error;   // empty: none
  ScanReport Scan;
};

// The document as one line ending in "\n". Bytes that are not UTF-8 (names
// from DOS code pages) become U+FFFD.
std::string ReportText(const RunReport& r);

// Writes the text to standard output (file empty) or to `file` through a
// temporary file in its directory renamed into place. False with the reason.
[[nodiscard]] bool WriteReport(const std::string& text, const std::string& file, std::string& why);
