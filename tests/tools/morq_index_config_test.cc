// morq-index config: every setting as the tester reads it; exit 0 for a
// clean board, 1 with a warning per suspicious line of MORQ.CFG, MORQ.INI
// and MORQ.ADN, 2 without a configuration.
#include <gtest/gtest.h>

#include "driver/line_rules.h"
#include "tests/driver/run_fixture.h"

namespace {

// Runs the built morq-index with the single word config on a temporary board, and judges it by its
// exit code and the text it prints. The tests write the board's files first and then call
// Config(), which passes no environment or index directory of its own. There is no SetUp here, so
// a test that writes nothing has a board without a configuration.
class IndexConfigTest : public BoardTest {
 protected:
  RunResult Config() const { return RunProgram(MORQ_INDEX_BINARY, {"config"}); }
};

TEST_F(IndexConfigTest, CleanBoardShowsItsSettingsAndExitsZero) {
  WriteConfig();
  WriteIndex("MORQ.ADN", "*FILE_ID.DIZ\r\n#1A2B3C4D\r\n");
  RunResult r = Config();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("index directory:         " + UpperAscii(IndexDir()) + " -> " + IndexDir() +
                       " (a directory)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("maximum percentage:      50 (declined at 50 % duplicates or more)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("*FILE_ID.DIZ exempts the name FILE_ID.DIZ"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("#1A2B3C4D exempts the CRC 1A2B3C4D"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[limits] seconds = 120"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("0 warnings"), std::string::npos) << r.out;
}

// "fifty" costs two warnings: one because it reads as 0, and one because a maximum of 0 declines
// on a single duplicate. With "Yes", the misspelt key and the two MORQ.ADN lines that makes the
// six counted at the end, so an extra warning fails the test too.
TEST_F(IndexConfigTest, SuspiciousLinesAreWarnedAbout) {
  BoardConfig c;
  c.maxPercent = "fifty";
  c.deleteDups = "Yes";
  WriteConfig(c);
  dir().Write("home/MORQ.INI", "[members]\nfromats = arj\n");
  // The first character of a line is taken as its marker, so a name without * loses its F and
  // exempts ILE_ID.DIZ.
  WriteIndex("MORQ.ADN", "FILE_ID.DIZ\r\n#12345\r\n");
  RunResult r = Config();
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  for (const char* w : {"line 4: \"fifty\" reads as the percentage 0",
                        "line 3: \"Yes\" reads as N: only Y turns it on",
                        "a maximum of 0 declines every upload with one duplicate",
                        "[members] fromats: unknown key",
                        "\"FILE_ID.DIZ\" exempts ILE_ID.DIZ, not FILE_ID.DIZ",
                        "\"#12345\" is not # and 8 hexadecimal digits"})
    EXPECT_NE(r.out.find(w), std::string::npos) << w << "\n" << r.out;
  EXPECT_NE(r.out.find("6 warnings"), std::string::npos) << r.out;
}

TEST_F(IndexConfigTest, NoConfigurationExitsTwo) {
  RunResult r = Config();
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("no configuration found"), std::string::npos) << r.err;
}

}  // namespace
