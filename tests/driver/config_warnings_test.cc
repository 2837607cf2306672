// MORQ.CFG values that do not read as written: one warning each naming the
// file, the line and the value; the values are still read as before, and a
// run says the warnings on standard error and in its log.
#include <gtest/gtest.h>

#include "driver/config_warnings.h"
#include "tests/driver/run_fixture.h"

namespace {

using Lines = std::array<std::string, 8>;

// Gives no warning as it stands, so whatever a case below reports comes from the one line it
// changes. The empty eighth line is accepted too.
const Lines kClean{"board", "/srv/index", "N", "50", "/srv/MORQ.LOG", "Y", "note", ""};

TEST(ConfigWarnings, OneWarningPerValueThatDoesNotReadAsWritten) {
  // 51 characters: "\\MORQ-BBA.NDX" makes 64, the most an index name may have.
  const std::string dir51(51, 'D'), dir51Slash = dir51 + "\\", dir52(52, 'D');
  // 52 + 1 for the backslash + 12 for the name = 65, one too many. dir51Slash is also 52 long but
  // passes, since its own backslash is the separator: 52 + 12 = 64.
  const std::string tooLong = "line 2: \"" + dir52 +
                              "\" is too long: MORQ-BBA.NDX in it is named with 65 characters, "
                              "more than the 64 an index file name may have";
  struct Case {
    int line;  // 1-based line to change
    const char* value;
    const char* warning;  // empty: no warning
  } cases[] = {
      {4, "fifty", "line 4: \"fifty\" reads as the percentage 0"},
      {4, "50%", "line 4: \"50%\" reads as the percentage 50"},
      {4, "", "line 4: \"\" reads as the percentage 0"},
      {4, " +5.0E1 ", ""},
      {4, "33.5", ""},
      {3, "Yes", "line 3: \"Yes\" reads as N: only Y turns it on"},
      {3, "Y ", "line 3: \"Y \" reads as N: only Y turns it on"},
      {3, "y", ""},
      {6, "1", "line 6: \"1\" reads as N: only Y turns it on"},
      {8, "Y  ", ""},
      {8, "true", "line 8: \"true\" reads as N: only Y turns it on"},
      {2, "/srv/index  ", "line 2: \"/srv/index  \" ends in blanks"},
      {2, "", "line 2: \"\" names no index directory"},
      {2, dir51.c_str(), ""},
      {2, dir51Slash.c_str(), ""},
      {2, dir52.c_str(), tooLong.c_str()},
      {5, "", "line 5: \"\" names no log file"},
      {5, "/srv/MORQ.LOG\t", "line 5: \"/srv/MORQ.LOG\t\" ends in blanks"},
  };
  EXPECT_EQ(ConfigValueWarnings(kClean, 7, "C:\\MORQ.CFG"), std::vector<std::string>{});
  for (const Case& c : cases) {
    Lines lines = kClean;
    lines[size_t(c.line - 1)] = c.value;
    std::vector<std::string> w = ConfigValueWarnings(lines, 8, "C:\\MORQ.CFG");
    if (*c.warning == '\0') {
      EXPECT_EQ(w, std::vector<std::string>{}) << c.line << " " << c.value;
      continue;
    }
    ASSERT_EQ(w.size(), 1u) << c.line << " " << c.value;
    // Matches only at position 0, so the warning must begin with the file name and this text, but
    // may go on after it.
    EXPECT_EQ(w[0].rfind("C:\\MORQ.CFG " + std::string(c.warning), 0), 0u) << w[0];
  }
  std::vector<std::string> shortFile = ConfigValueWarnings(kClean, 5, "MORQ.CFG");
  ASSERT_FALSE(shortFile.empty());
  EXPECT_EQ(shortFile[0], "MORQ.CFG has 5 of its 7 lines; the missing ones are taken as empty");
}

class ConfigWarningRunTest : public BoardTest {};

// The first upload has to be accepted so that B.TXT, the same bytes under another name, meets an
// indexed duplicate.
TEST_F(ConfigWarningRunTest, RunSaysTheWarningAndJudgesAsBefore) {
  BoardConfig c;
  c.maxPercent = "fifty";
  WriteConfig(c);
  WriteNode("A.TXT", "alpha\n");
  ASSERT_EQ(Run({"U:\\A.TXT", "UPLOAD"}, {"MORQ_DRIVE_U=" + Node()}).exitCode, 0);
  WriteNode("B.TXT", "alpha\n");
  RunResult r = Run({"U:\\B.TXT", "UPLOAD"}, {"MORQ_DRIVE_U=" + Node()});
  EXPECT_EQ(r.exitCode, 3) << "a maximum read as 0 declines";
  std::string warning = Home() + "/MORQ.CFG line 4: \"fifty\" reads as the percentage 0";
  EXPECT_NE(r.err.find("morq: " + warning + "\n"), std::string::npos) << r.err;
  // The log ends its lines with CR LF, standard error with LF alone.
  EXPECT_NE(Log().find("****  WARNING - " + warning + "\r\n"), std::string::npos) << Log();
  EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << "the console keeps its lines";
}

}  // namespace
