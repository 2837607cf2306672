// See config_warnings.h.
#include "driver/config_warnings.h"

#include <string_view>

#include "dos/ascii_case.h"
#include "driver/line_rules.h"

namespace {

bool EndsInBlank(const std::string& v) { return !v.empty() && (v.back() == ' ' || v.back() == '\t'); }

// BtreeOpen takes index names of at most this many characters; the longest
// index file name is joined to the directory with a backslash.
constexpr size_t kIndexNameLimit = 64;
constexpr std::string_view kLongestIndexFile = "MORQ-BBA.NDX";

// The length of "<directory>\MORQ-BBA.NDX" as the tester makes it (one
// backslash at the end of the directory is dropped first).
size_t LongestIndexName(const std::string& dir) {
  size_t n = dir.size();
  if (n > 0 && dir[n - 1] == '\\') --n;
  return n + 1 + kLongestIndexFile.size();
}

}  // namespace

bool ReadsAsWholeNumber(const std::string& text) {
  size_t i = 0, n = text.size();
  auto digits = [&] {
    size_t start = i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  while (i < n && text[i] == ' ') ++i;
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  size_t count = digits();
  if (i < n && text[i] == '.') {
    ++i;
    count += digits();
  }
  if (count == 0) return false;
  if (i < n && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  return i == n;
}

std::vector<std::string> ConfigValueWarnings(const std::array<std::string, 8>& lines,
                                             int linesRead, const std::string& fileName) {
  std::vector<std::string> out;
  auto warn = [&](int line, const std::string& what) {
    out.push_back(fileName + " line " + std::to_string(line) + ": \"" + lines[size_t(line - 1)] +
                  "\" " + what);
  };
  if (linesRead < 7)
    out.push_back(fileName + " has " + std::to_string(linesRead) +
                  " of its 7 lines; the missing ones are taken as empty");
  if (lines[1].empty())
    warn(2, "names no index directory");
  else if (EndsInBlank(lines[1]))
    warn(2, "ends in blanks, which are part of the index directory's name");
  if (!lines[1].empty() && LongestIndexName(lines[1]) > kIndexNameLimit)
    warn(2, "is too long: " + std::string(kLongestIndexFile) + " in it is named with " +
                std::to_string(LongestIndexName(lines[1])) + " characters, more than the " +
                std::to_string(kIndexNameLimit) + " an index file name may have");
  for (int line : {3, 6, 8}) {
    // Lines 3 and 6 are compared whole; the eighth without its trailing blanks.
    std::string flag = UpperAscii(lines[size_t(line - 1)]);
    if (line == 8) flag = std::string(TrimRight(flag));
    if (!flag.empty() && flag != "Y" && flag != "N") warn(line, "reads as N: only Y turns it on");
  }
  if (!ReadsAsWholeNumber(lines[3]))
    warn(4, "reads as the percentage " + std::to_string(LeadingNumber(lines[3])));
  if (lines[4].empty())
    warn(5, "names no log file");
  else if (EndsInBlank(lines[4]))
    warn(5, "ends in blanks, which are part of the log file's name");
  return out;
}
