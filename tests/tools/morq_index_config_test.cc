// morq-index config: every setting as the tester reads it; exit 0 for a
// clean board, 1 with a warning per suspicious line of MORQ.CFG, MORQ.INI
// and MORQ.ADN, 2 without a configuration.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "driver/line_rules.h"
#include "tests/driver/run_fixture.h"

namespace {

// Runs the morq-index program's config command on a board each test builds first, and checks its
// exit code and the text it prints.
class IndexConfigTest : public BoardTest {
 protected:
  // Passes no environment changes; a test that needs some calls RunProgram itself.
  RunResult Config() const { return RunProgram(MORQ_INDEX_BINARY, {"config"}); }
};

TEST_F(IndexConfigTest, CleanBoardShowsItsSettingsAndExitsZero) {
  WriteConfig();
  WriteNode("F.TXT", "f\n");
  // Without this run the index directory would hold no index files, which is itself a warning and
  // would turn the expected exit 0 into 1.
  ASSERT_EQ(Run({Node() + "/F.TXT", "UPLOAD"}).exitCode, 0);  // the index files
  // Both lines are well formed, a star before a name and # before eight hexadecimal digits, so
  // they are listed as exemptions and not warned about.
  WriteIndex("MORQ.ADN", "*FILE_ID.DIZ\r\n#1A2B3C4D\r\n");
  RunResult r = Config();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The path as MORQ.CFG writes it, not upper-cased.
  EXPECT_NE(r.out.find("index directory:         " + IndexDir() + " (a directory)"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("maximum percentage:      50 (declined at 50 % duplicates or more)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("*FILE_ID.DIZ exempts the name FILE_ID.DIZ"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("#1A2B3C4D exempts the CRC 1A2B3C4D"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[limits] seconds = 120"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("0 warnings"), std::string::npos) << r.out;
}

TEST_F(IndexConfigTest, SuspiciousLinesAreWarnedAbout) {
  BoardConfig c;
  // One bad value gives two warnings: the text reads as 0, and a maximum of 0 then declines any
  // upload with a duplicate.
  c.maxPercent = "fifty";
  c.deleteDups = "Yes";
  WriteConfig(c);
  dir().Write("home/MORQ.INI", "[members]\nfromats = arj\n");
  // The first character of a line is taken as its marker, so a name without the star loses its F;
  // the second line has five digits where eight are needed.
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
  // The loop's six texts and one more: no upload is run here, so the directory holds MORQ.ADN but
  // no index files.
  EXPECT_NE(r.out.find("7 warnings"), std::string::npos) << r.out;  // and the empty index directory
}

TEST_F(IndexConfigTest, NoConfigurationExitsTwo) {
  // WriteConfig is not called first, so there is no configuration to find.
  RunResult r = Config();
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("no configuration found"), std::string::npos) << r.err;
}

// The pre-flight check: each setting that would make runs judge wrongly or
// fail is a warning (exit 1), on a board otherwise clean.
TEST_F(IndexConfigTest, EachTrapOfABoardIsAWarning) {
  // Setup spoils one thing on a freshly written clean board; Env applies to the config run only,
  // not to the upload before it.
  struct Case {
    const char* Name;
    std::function<void()> Setup;
    std::vector<std::string> Env;
    std::string Warning;
  };
  const std::string ndx = IndexDir() + "/MORQ.NDX";
  std::vector<Case> cases = {
      {"an index directory without index files", [&] { std::filesystem::remove_all(IndexDir());
                                                        // The directory is made again so that it can be
                                                        // reached and only its missing index files are
                                                        // reported.
                                                        std::filesystem::create_directories(IndexDir()); },
       {}, "holds no index files: the first run makes an empty index there, which accepts every upload"},
      {"an unmapped drive", [&] { BoardConfig c; c.indexDir = "Q:\\INDEX"; WriteConfig(c); },
       {}, "the index directory Q:\\INDEX cannot be reached: its drive letter needs MORQ_DRIVE_X"},
      {"no extractor", [] {}, {"PATH=/nonexistent"}, "unzip is not found on PATH"},
      {"a log in a missing directory", [&] { BoardConfig c; c.logFile = dir().path() + "/nolog/MORQ.LOG"; WriteConfig(c); },
       {}, "the log file's directory " + dir().path() + "/nolog/ does not exist: every run ends with exit 4"},
      {"a percentage that is not a number", [&] { BoardConfig c; c.maxPercent = "50%x"; WriteConfig(c); },
       {}, "line 4: \"50%x\" reads as the percentage 50"},
      {"an unknown section", [&] { dir().Write("home/MORQ.INI", "[member]\nformats = 7z\n"); },
       {}, "MORQ.INI line 1: [member]: unknown section, its keys are ignored"},
      {"a key on its section's line", [&] { dir().Write("home/MORQ.INI", "[members] formats = 7z\n"); },
       {}, "\"[members] formats = 7z\": a key on the line of its [section] is ignored"},
      {"an index this user cannot write", [&] {
         // Root can write a file whatever its permission bits, so the case needs a user without
         // that right.
         RunUnprivileged();
         std::filesystem::permissions(ndx, std::filesystem::perms::owner_read | std::filesystem::perms::others_read);
       }, {}, ndx + " cannot be written by this user: UPLOAD ends with exit 5"},
  };
  for (const Case& c : cases) {
    // Configuration, MORQ.INI and index are put back each round, so that one case's trap does not
    // add a warning to the next.
    WriteConfig();
    dir().Write("home/MORQ.INI", "");
    WriteNode("F.TXT", "f\n");
    // From a later round on, F.TXT may already be indexed and count as a duplicate, so the verdict
    // codes up to 3 pass; 4 and 5 mean the run or its index write failed.
    ASSERT_LE(Run({Node() + "/F.TXT", "UPLOAD"}).exitCode, 3);  // the index files
    c.Setup();
    RunResult r = RunProgram(MORQ_INDEX_BINARY, {"config"}, c.Env);
    EXPECT_EQ(r.exitCode, 1) << c.Name << "\n" << r.out;
    EXPECT_NE(r.out.find("  warning: "), std::string::npos) << c.Name;
    EXPECT_NE(r.out.find(c.Warning), std::string::npos) << c.Name << "\n" << r.out;
    // Exactly one warning shows that the trap alone was reported. "50%x" fits because it still
    // reads as the usual 50, where "fifty" would add the warning about 0.
    EXPECT_NE(r.out.find("1 warning\n"), std::string::npos) << c.Name << "\n" << r.out;
  }
}

}  // namespace
