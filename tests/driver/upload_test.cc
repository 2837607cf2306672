// End-to-end runs of the tester in upload and test mode: verdicts, exit
// codes, the exact log, PCBFAIL.TXT, MORQ-DEL.LST, MORQ-TST.OUT and the index.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <map>

#include "dos/ascii_case.h"
#include "driver/update_index.h"
#include "tests/driver/run_fixture.h"

namespace {

// Runs the built tester on small uploads and compares its exit code, console and written files
// with exact texts. Each test starts on a board of its own with the default configuration; Upload
// then turns a file in the node directory into a path on drive U and starts the run. Within a test
// the state carries over: UPLOAD runs add to the index, ZTEST runs leave it alone, and the log
// grows. Duplicates are therefore seeded before the upload under test, and the last run's log is
// cut out from the last separator, this line of 75 dashes.
const std::string kSep(75, '-');

class UploadTest : public BoardTest {
 protected:
  void SetUp() override { WriteConfig(); }
  // Spawn removes inherited MORQ_ variables, so each run must be given the place of drive U.
  std::vector<std::string> Drive() const { return {"MORQ_DRIVE_U=" + Node()}; }
  RunResult Upload(const std::string& name, const std::string& mode = "UPLOAD",
                   std::vector<std::string> more = {}) const {
    // Words in more follow the mode, as in "OMP", "30", which replaces the configured percentage
    // for that run.
    std::vector<std::string> words{"U:\\" + name, mode};
    words.insert(words.end(), more.begin(), more.end());
    return Run(words, Drive());
  }
  // Indexes each content as a single-file upload of its own.
  void Seed(const std::vector<std::string>& contents) {
    // The contents must differ from one another and from what is indexed, or a run would find a
    // duplicate and not exit with 0. Later log lines name the sources as U:\SEED0.TXT,
    // U:\SEED1.TXT and so on.
    for (size_t i = 0; i < contents.size(); ++i) {
      std::string name = "SEED" + std::to_string(i) + ".TXT";
      WriteNode(name, contents[i]);
      ASSERT_EQ(Upload(name).exitCode, 0);
    }
  }
};

TEST_F(UploadTest, FirstUploadIsIndexedAndASecondWithRepeatsIsDeclined) {
  MakeZip(Node() + "/FIRST.ZIP", {{"A.TXT", "alpha\n"}, {"B.TXT", "beta\n"},
                                   {"C.TXT", "gamma\n"}, {"D.TXT", "delta\n"}});
  RunResult first = Upload("FIRST.ZIP");
  EXPECT_EQ(first.exitCode, 0) << first.err;

  // Two of four members repeat, which is 50 %. The default limit is also 50, and reaching it is
  // enough to decline.
  MakeZip(Node() + "/SECOND.ZIP", {{"A.TXT", "alpha\n"}, {"B.TXT", "beta\n"},
                                    {"E.TXT", "epsilon\n"}, {"F.TXT", "phi\n"}});
  // A pass file is put there beforehand, to show below that a declined run removes it.
  WriteNode("PCBPASS.TXT", "pass");
  RunResult second = Upload("SECOND.ZIP");
  EXPECT_EQ(second.exitCode, 2) << second.err;

  // The first run makes the index and says so.
  const std::string made = "****  NOTE - new index files made in " + UpperAscii(IndexDir()) +
                           ": MORQ.NDX, MORQ.DAT, MORQ.PTH, MORQ-BBA.NDX";
  // The whole log of both runs: each opens with the separator, and the note about new index files
  // comes only from the first, as the second finds them in place.
  EXPECT_EQ(Log(), CrLf({kSep, made, "U:\\FIRST.ZIP |  ", MemberLine("", "A.TXT", ""),
                         MemberLine("", "B.TXT", ""), MemberLine("", "C.TXT", ""),
                         MemberLine("", "D.TXT", ""),
                         " 0 Duplicate file(s) out of 4 Total Files",
                         " 0 % Duplication of existing BBS files",
                         " NO DUPLICATES - Upload Accepted", kSep, "U:\\SECOND.ZIP |  ",
                         MemberLine("Dup", "A.TXT", "U:\\FIRST.ZIP"),
                         MemberLine("Dup", "B.TXT", "U:\\FIRST.ZIP"),
                         MemberLine("", "E.TXT", ""), MemberLine("", "F.TXT", ""),
                         " 2 Duplicate file(s) out of 4 Total Files",
                         " 50 % Duplication of existing BBS files", " Upload Declined."}));
  // The same 14-column zones as in the log, but without sources, and closed by the note from the
  // configuration.
  EXPECT_EQ(NodeFile("PCBFAIL.TXT"),
            CrLf({"", " Dup          A.TXT", " Dup          B.TXT", "              E.TXT",
                  "              F.TXT", std::string(47, '-'),
                  " 2 Duplicate file(s) out of 4 Total Files",
                  " 50 % Duplication of existing BBS files", "", "Upload declined: duplicates."}));
  EXPECT_FALSE(NodeHas("PCBPASS.TXT"));

  // The console: start lines, then the member listing in zones.
  std::string a = CrcText("alpha\n");
  EXPECT_NE(second.out.find("Upload Test Module 1.61\n\n"), std::string::npos);
  // The date column, 030705, is MakeZip's fixed 7 March 2005 as month, day and year.
  EXPECT_NE(second.out.find("Dup           A.TXT         " + a + "      030705        U:\\SECOND.ZIP\n"),
            std::string::npos)
      << second.out;

  // Both uploads entered the index: 8 records, texts back to back.
  std::string dat = IndexFile("MORQ.DAT");
  // A record is 38 bytes: CRC 8, name 12, file date 6, today's date 6, text position 4 and text
  // length 2. The declined upload is indexed too, repeats included, hence 8 records.
  ASSERT_EQ(dat.size(), 8u * 38);
  EXPECT_EQ(dat.substr(0, 32), a + "A.TXT       030705" + TodayText());
  // Position 1 and length 12, low byte first; U:\FIRST.ZIP has 12 characters. The size 6 is given
  // because the bytes contain zeros.
  EXPECT_EQ(dat.substr(32, 6), std::string("\x01\0\0\0\x0c\0", 6));
  // Positions count from 1, so the second text starts at 1 + 12 = 13, or 0x0d.
  EXPECT_EQ(dat.substr(38 + 32, 6), std::string("\x0d\0\0\0\x0c\0", 6));
  EXPECT_EQ(IndexFile("MORQ.PTH"), "U:\\FIRST.ZIPU:\\FIRST.ZIPU:\\FIRST.ZIPU:\\FIRST.ZIP"
                                   "U:\\SECOND.ZIPU:\\SECOND.ZIPU:\\SECOND.ZIPU:\\SECOND.ZIP");
}

// Eight runs racing to make a fresh index: each file is named by the note of
// exactly one run, the one whose create made it.
TEST_F(UploadTest, OnlyTheRunThatMadeAnIndexFileSaysSo) {
  WriteConfig();
  std::vector<pid_t> runs;
  for (int i = 0; i < 8; ++i) {
    WriteNode("R" + std::to_string(i) + ".TXT", "race " + std::to_string(i) + "\n");
    runs.push_back(Start({"U:\\R" + std::to_string(i) + ".TXT", "UPLOAD"}, {"MORQ_DRIVE_U=" + Node()}));
  }
  for (pid_t pid : runs) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::map<std::string, int> named;
  const std::string log = Log();
  const std::string note = "****  NOTE - new index files made in ";
  for (size_t at = log.find(note); at != std::string::npos; at = log.find(note, at + 1)) {
    const std::string line = log.substr(at, log.find('\r', at) - at);
    for (const char* f : {"MORQ.NDX", "MORQ.DAT", "MORQ.PTH", "MORQ-BBA.NDX"})
      if (line.find(std::string(": ") + f) != std::string::npos ||
          line.find(std::string(", ") + f) != std::string::npos)
        ++named[f];
  }
  EXPECT_EQ(named, (std::map<std::string, int>{{"MORQ-BBA.NDX", 1}, {"MORQ.DAT", 1}, {"MORQ.NDX", 1},
                                               {"MORQ.PTH", 1}}));
}

TEST_F(UploadTest, VerdictsAndExitCodes) {
  // dups of the members repeat seeded contents, and omp is the limit in percent given on the
  // command line.
  struct Case { int members, dups; const char* omp; int exitCode; const char* percent; };
  // Exit code 0 means no duplicates, 1 some but below the limit, 2 limit reached, 3 limit reached
  // with every member a duplicate. Halves round to the even number: 1 of 8 is 12.5 and shows 12, 3
  // of 8 is 37.5 and shows 38. The rounded figure is what meets the limit, so 3 of 8 is declined
  // at 38. With no duplicates even a limit of 0 accepts.
  const Case cases[] = {
      {4, 1, "30", 1, " 25 "}, {4, 1, "25", 2, " 25 "}, {8, 1, "50", 1, " 12 "},
      {8, 3, "38", 2, " 38 "}, {2, 2, "100", 3, " 100 "}, {2, 2, "101", 1, " 100 "},
      {3, 1, "0", 2, " 33 "},  {3, 0, "0", 0, " 0 "},
  };
  Seed({"old 0\n", "old 1\n", "old 2\n"});
  int n = 0;
  for (const Case& c : cases) {
    // The case number goes into the new contents, so they differ between cases as well as within
    // one.
    std::vector<ZipEntry> entries;
    for (int i = 0; i < c.members; ++i)
      entries.push_back({"M" + std::to_string(i) + ".TXT",
                         i < c.dups ? "old " + std::to_string(i) + "\n"
                                    : "new " + std::to_string(n) + "-" + std::to_string(i) + "\n"});
    std::string name = "CASE" + std::to_string(n++) + ".ZIP";
    MakeZip(Node() + "/" + name, entries);
    // Test mode keeps the three seeds as the only indexed files, so no case affects the next.
    RunResult r = Upload(name, "ZTEST", {"OMP", c.omp});
    EXPECT_EQ(r.exitCode, c.exitCode) << name;
    std::string log = Log();
    std::string tail = log.substr(log.rfind(kSep));
    // The leading line end ties the figure to the start of its line.
    EXPECT_NE(tail.find("\r\n" + std::string(c.percent) + "% Duplication"), std::string::npos)
        << name << tail;
  }
}

TEST_F(UploadTest, TestModeWritesTestOutputAndLeavesTheIndexUnchanged) {
  Seed({"old\n"});
  // Taken after seeding, so the comparison below covers an index that already holds a record.
  std::string ndx = IndexFile("MORQ.NDX"), dat = IndexFile("MORQ.DAT"),
              pth = IndexFile("MORQ.PTH");
  MakeZip(Node() + "/T.ZIP", {{"OLD.TXT", "old\n"}, {"NEW.TXT", "new\n"}, {"IN.ZIP", "zip?"}});
  // The mode word is in lower case here and must work like ZTEST.
  RunResult r = Upload("T.ZIP", "ztest");
  EXPECT_EQ(r.exitCode, 1);  // 1 of 3 (the ZIP row counts): 33 %, accepted
  EXPECT_EQ(IndexFile("MORQ.NDX"), ndx);
  EXPECT_EQ(IndexFile("MORQ.DAT"), dat);
  EXPECT_EQ(IndexFile("MORQ.PTH"), pth);
  EXPECT_FALSE(NodeHas("PCBFAIL.TXT"));
  // Fields are mark, name, CRC, date and upload, with a comma after the last. IN.ZIP was counted
  // but gets no row.
  EXPECT_EQ(NodeFile("MORQ-TST.OUT"),
            CrLf({"Dup,OLD.TXT," + CrcText("old\n") + ",030705,U:\\T.ZIP,",
                  ",NEW.TXT," + CrcText("new\n") + ",030705,U:\\T.ZIP,"}));
}

TEST_F(UploadTest, AdvertisementsAndAllowedDuplicatesAndDeletionLists) {
  BoardConfig c;
  // Lower-case y must switch the deletion on just as Y does.
  c.deleteDups = "y";
  c.deleteAds = "Y";
  WriteConfig(c);
  // "both" is indexed here and made an advertisement on the next line, so its member meets both
  // tests; the log below shows that Ad wins.
  Seed({"dup one\n", "dup two\n", "both\n", "exempt by crc\n"});
  AddAdvertisements(IndexDir() + "/MORQ-BBA.NDX", {CrcText("ad\n"), CrcText("both\n")});
  // Exempts one content by its CRC and one member by name: KEEP.TXT is matched despite the x
  // before it and the blanks after it. README.TXT matches nothing in this upload.
  WriteIndex("MORQ.ADN", CrLf({"#" + CrcText("exempt by crc\n"), "xKEEP.TXT  ", "README.TXT"}));
  MakeZip(Node() + "/MIX.ZIP",
          {{"AD.TXT", "ad\n"}, {"BOTH.TXT", "both\n"}, {"ONE.TXT", "dup one\n"},
           {"KEEP.TXT", "dup two\n"}, {"EXEMPT.TXT", "exempt by crc\n"}, {"NEW.TXT", "fresh\n"}});
  RunResult r = Upload("MIX.ZIP", "ZTEST", {"OMP", "10"});
  // Advertisements and exempt members stay in the total but are not counted as duplicates. 1 of 6
  // is 16.7, shown as 17, which passes the limit of 10.
  EXPECT_EQ(r.exitCode, 2) << r.err;  // one duplicate of six: 17 %
  std::string log = Log();
  std::string tail = log.substr(log.rfind(kSep));
  // Deletions are logged ahead of the upload's own line, advertisements first. Exempt members lose
  // the Dup mark but still show their source.
  EXPECT_EQ(tail, CrLf({kSep, " Delete BBS Ads ACTIVE.", " Deleting AD.TXT", " Deleting BOTH.TXT",
                        " Delete Duplicate Members ACTIVE.", " Deleting ONE.TXT",
                        "U:\\MIX.ZIP |  ", MemberLine("Ad", "AD.TXT", ""),
                        MemberLine("Ad", "BOTH.TXT", ""),
                        MemberLine("Dup", "ONE.TXT", "U:\\SEED0.TXT"),
                        MemberLine("", "KEEP.TXT", "U:\\SEED1.TXT"),
                        MemberLine("", "EXEMPT.TXT", "U:\\SEED3.TXT"),
                        MemberLine("", "NEW.TXT", ""),
                        " 1 Duplicate file(s) out of 6 Total Files",
                        " 17 % Duplication of existing BBS files", " Upload Declined."}));
  EXPECT_EQ(NodeFile("MORQ-DEL.LST"), CrLf({"AD.TXT", "BOTH.TXT", "ONE.TXT"}));
  std::string out = NodeFile("MORQ-TST.OUT");
  // Rows of deleted members carry a CRC of zeros in place of their own.
  EXPECT_NE(out.find("Ad,AD.TXT,00000000,"), std::string::npos) << out;
  EXPECT_NE(out.find("Dup,ONE.TXT,00000000,"), std::string::npos) << out;
}

TEST_F(UploadTest, OnlyAdvertisementsIsAcceptedWithoutDuplicates) {
  // The advertisement index is made before the tester has run at all, and the run must use it as
  // it finds it.
  AddAdvertisements(IndexDir() + "/MORQ-BBA.NDX", {CrcText("ad\n")});
  MakeZip(Node() + "/ADS.ZIP", {{"AD.TXT", "ad\n"}, {"X.TXT", "x\n"}});
  // Deletion is off by default; the advertisement is still not a duplicate, and X.TXT is new, so
  // the code is 0 and not 1.
  EXPECT_EQ(Upload("ADS.ZIP").exitCode, 0);
  EXPECT_NE(Log().find(" NO DUPLICATES - Upload Accepted"), std::string::npos);
}

TEST_F(UploadTest, SecondUploadOfASingleFileIsCaughtWithTheFirstSource) {
  WriteNode("PROG.TXT", "the same bytes");
  EXPECT_EQ(Upload("PROG.TXT").exitCode, 0);
  WriteNode("AGAIN.TXT", "the same bytes");
  // One duplicate out of one file is 100 %, above the default 50, so the code is 3.
  EXPECT_EQ(Upload("AGAIN.TXT").exitCode, 3);
  EXPECT_NE(Log().find(MemberLine("Dup", "U:\\AGAIN.TXT", "U:\\PROG.TXT")), std::string::npos)
      << Log();
  std::string dat = IndexFile("MORQ.DAT");
  // Two records of 38 bytes: the repeat is indexed as well.
  ASSERT_EQ(dat.size(), 76u);
  // Skips the first record and the second one's CRC. For a single file the name field holds the
  // whole path, here exactly 12 characters, and the six date characters are blank.
  EXPECT_EQ(dat.substr(8 + 38, 18), "U:\\AGAIN.TXT      ");
}

TEST_F(UploadTest, CallerNameFromPcboardSys) {
  std::string sys(128, 'x');
  // The caller's name is the 25 bytes from offset 84, and the log keeps its trailing blanks.
  sys.replace(84, 25, "JOHN Q CALLER            ");
  WriteNode("PCBOARD.SYS", sys);
  WriteNode("F.TXT", "f");
  EXPECT_EQ(Upload("F.TXT", "ZTEST").exitCode, 0);
  EXPECT_NE(Log().find("U:\\F.TXT | JOHN Q CALLER            \r\n"), std::string::npos);
  WriteNode("PCBOARD.SYS", std::string(90, 'y'));  // short: blank-filled
  EXPECT_EQ(Upload("F.TXT", "ZTEST").exitCode, 0);
  // 90 bytes leave only offsets 84 to 89, so six letters are followed by 19 blanks.
  EXPECT_NE(Log().find("U:\\F.TXT | yyyyyy" + std::string(19, ' ') + "\r\n"), std::string::npos);
}

TEST_F(UploadTest, RunsThatEndWithoutAVerdict) {
  // Mode words that select nothing: no log at all.
  WriteNode("F.TXT", "f");
  // TEST is not the test mode, which is ZTEST; an empty word selects nothing either.
  for (const char* mode : {"TEST", "", "OTHER"}) {
    RunResult r = Run({"U:\\F.TXT", mode}, Drive());
    EXPECT_EQ(r.exitCode, 0);
  }
  EXPECT_FALSE(dir().Exists("MORQ.LOG"));
  // A missing upload: the console line and the separator only.
  RunResult missing = Upload("NOPE.ZIP");
  // The code is 0, as for an accepted upload, so the console and log must show the difference.
  EXPECT_EQ(missing.exitCode, 0);
  EXPECT_NE(missing.out.find("U:\\NOPE.ZIP NOT FOUND\n"), std::string::npos);
  EXPECT_EQ(Log(), CrLf({kSep}));
  // A .ZIP that is no ZIP: the error line, no verdict.
  WriteNode("BAD.ZIP", "plain text");
  EXPECT_EQ(Upload("BAD.ZIP").exitCode, 0);
  EXPECT_NE(Log().find("*** ERROR in U:\\BAD.ZIP - was NOT a .ZIP file or was damaged!\r\n"),
            std::string::npos);
  // The index file may be absent or empty, but must hold no record.
  EXPECT_FALSE(dir().Exists("index/MORQ.DAT") && !IndexFile("MORQ.DAT").empty());
}

TEST_F(UploadTest, MissingConfigurationEndsAtOnce) {
  // SetUp has already written the configuration, so it is taken away again.
  std::remove((Home() + "/MORQ.CFG").c_str());
  RunResult r = Upload("F.TXT");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find(Home() + "/MORQ.CFG not found!!!\n"), std::string::npos) << r.out;
  // The index directory is named in the configuration, so without it no index file may appear
  // there.
  EXPECT_FALSE(dir().Exists("index/MORQ.NDX"));
}

TEST_F(UploadTest, IndexThatCannotBeOpenedGivesExitFive) {
  // A file that is present but too short to be an index must be reported, not replaced by a new
  // one.
  WriteIndex("MORQ.NDX", "short");
  WriteNode("F.TXT", "f");
  RunResult r = Upload("F.TXT");
  // 5 lies outside the verdict codes 0 to 3, so a caller can tell this failure from a declined
  // upload.
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_NE(r.out.find("*Invalid Btree file or work area\n"), std::string::npos) << r.out;
}

TEST_F(UploadTest, ZipMembersAreCountedButNotListedOrIndexed) {
  MakeZip(Node() + "/Z.ZIP", {{"A.TXT", "a\n"}, {"INNER.ZIP", "not really a zip"}});
  RunResult r = Upload("Z.ZIP", "ZTEST");
  EXPECT_EQ(r.exitCode, 0);
  std::string log = Log();
  // The total is 2 although only A.TXT is listed, so adding a ZIP member lowers the percentage of
  // duplicates.
  EXPECT_NE(log.find(" 0 Duplicate file(s) out of 2 Total Files"), std::string::npos);
  EXPECT_EQ(log.find("INNER.ZIP"), std::string::npos);
}

}  // namespace
