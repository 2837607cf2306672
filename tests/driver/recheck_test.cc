// End-to-end runs of the re-read and check modes.
#include <gtest/gtest.h>

#include "dos/ascii_case.h"
#include "tests/driver/run_fixture.h"

namespace {

// Each log block opens with this line of 75 dashes. PCBFAIL.TXT has a shorter rule of 47, which
// the check test builds itself.
const std::string kSep(75, '-');

// SetUp writes the configuration before each test, so a test only lays out its input files. Drive
// maps U: to the node directory for the seeding uploads; the re-read and check runs name files in
// the current directory and go without it.
class RecheckTest : public BoardTest {
 protected:
  void SetUp() override { WriteConfig(); }
  std::vector<std::string> Drive() const { return {"MORQ_DRIVE_U=" + Node()}; }
  // A real upload puts the file's CRC into the index, so a later listing with the same CRC counts
  // as a duplicate. A failed ASSERT_EQ here ends Seed only, not the test that called it.
  void Seed(const std::string& name, const std::string& content) {
    WriteNode(name, content);
    ASSERT_EQ(Run({"U:\\" + name, "UPLOAD"}, Drive()).exitCode, 0);
  }
};

// A listing line with the Length 7, the CRC at characters 48-55 and the name at 62-73.
std::string ListingLine(const std::string& crc, const std::string& name) {
  // Offsets count from 0 and the columns above from 1: offset 47 is character 48, and 61 blanks
  // put the name at character 62. Both replacements must keep their width, 6 and 8, or the name
  // shifts.
  std::string l(61, ' ');
  l.replace(1, 6, "     7");  // the length of the seeded files
  l.replace(47, 8, crc);
  return l + name;
}

// The marks come from the table itself: TWO.TXT counts as a duplicate although the index is empty,
// and it is still indexed. GONE.TXT with CRC 00000000 is logged and counted but gets no record,
// hence 3 files in the log and 2 in MORQ.DAT.
TEST_F(RecheckTest, ReReadLogsTheTableAndIndexesItOnlyInUploadMode) {
  const std::string out = CrLf({",ONE.TXT,11111111,010203,U:\\A.ZIP,",
                                "Dup,TWO.TXT,22222222,010203,U:\\A.ZIP,",
                                ",GONE.TXT,00000000,010203,U:\\A.ZIP,"});
  WriteNode("MORQ-TST.OUT", out);
  RunResult test = Run({"MORQ-TST.OUT", "ZTEST"});
  EXPECT_EQ(test.exitCode, 0) << test.err;
  EXPECT_TRUE(IndexFile("MORQ.DAT").empty());
  EXPECT_EQ(NodeFile("MORQ-TST.OUT"), out);  // opened for appending, nothing appended

  RunResult upload = Run({"MORQ-TST.OUT", "UPLOAD"});
  EXPECT_EQ(upload.exitCode, 0) << upload.err;
  const std::string block = CrLf({kSep, "VIA: Readin", "MORQ-TST.OUT |  ",
                                  "              ONE.TXT       ",
                                  " Dup          TWO.TXT       ",
                                  "              GONE.TXT      ",
                                  " 1 Duplicate file(s) out of 3 Total Files",
                                  " 33 % Duplication of existing BBS files"});
  // The first run (ZTEST) made the index and said so.
  const std::string made = "****  NOTE - new index files made in " + UpperAscii(IndexDir()) +
                           ": MORQ.NDX, MORQ.DAT, MORQ.PTH, MORQ-BBA.NDX\r\n";
  // The substr drops the separator and its CR LF (77 bytes), so the note about new index files can
  // stand between the separator and the VIA line of the first block. The second block comes
  // without the note because the files exist by then.
  EXPECT_EQ(Log(), kSep + "\r\n" + made + block.substr(kSep.size() + 2) + block);
  std::string dat = IndexFile("MORQ.DAT");
  // Records are 38 bytes long and start with 8 characters of CRC and 12 of name, padded with
  // blanks.
  ASSERT_EQ(dat.size(), 2u * 38);
  EXPECT_EQ(dat.substr(0, 20), "11111111ONE.TXT     ");
  EXPECT_EQ(dat.substr(38, 20), "22222222TWO.TXT     ");
  // The path is stored once per indexed row, with nothing between the copies, even when both rows
  // name the same archive.
  EXPECT_EQ(IndexFile("MORQ.PTH"), "U:\\A.ZIPU:\\A.ZIP");
}

// With no rows the percentage has a total of 0 to divide by; the run must still end normally and
// report 0 %.
TEST_F(RecheckTest, ReReadOfAnEmptyFileGivesZeroPercent) {
  WriteNode("MORQ-TST.OUT", "");
  EXPECT_EQ(Run({"MORQ-TST.OUT", "UPLOAD"}).exitCode, 0);
  EXPECT_NE(Log().find(" 0 Duplicate file(s) out of 0 Total Files\r\n 0 % Duplication"),
            std::string::npos);
}

// Rows past the limit are dropped with a line in the log, and the exit code stays 0. All 430 rows
// share one CRC, yet none counts as a duplicate, since their mark field is empty.
TEST_F(RecheckTest, ReReadStopsAtTheTableLimit) {
  std::string out;
  for (int i = 0; i < 430; ++i) out += ",F" + std::to_string(i) + ".TXT,0000ABCD,010203,X,\r\n";
  WriteNode("MORQ-TST.OUT", out);
  EXPECT_EQ(Run({"MORQ-TST.OUT", "ZTEST"}).exitCode, 0);
  EXPECT_NE(Log().find(" 0 Duplicate file(s) out of 426 Total Files"), std::string::npos);
  EXPECT_NE(Log().find(" More than  425  members found in MORQ-TST.OUT - excess not processed."),
            std::string::npos);
}

TEST_F(RecheckTest, CheckModeReportsTheListingAndDeletesItsInputs) {
  Seed("OLD1.TXT", "old one");
  Seed("OLD2.TXT", "old two");
  // OLD2.TXT is now both indexed and advertised. With deleteAds at its default N it is still
  // reported as an ordinary duplicate.
  AddAdvertisements(IndexDir() + "/MORQ-BBA.NDX", {CrcText("old two")});
  std::vector<std::string> lines{"Archive:  X.ZIP", " Length  Method   Size  Ratio",
                                 " ------  ------   -----"};
  // The listing gives this CRC in lower case while CrcText makes upper case, so the match must not
  // depend on case.
  std::string lower = CrcText("old one");
  for (char& c : lower) c = char(std::tolower(c));
  lines.push_back(ListingLine(lower, "OLD1.TXT"));
  lines.push_back(ListingLine(CrcText("old two"), "A-VERY-LONG-NAME.TXT"));
  // Eight unknown members bring the total to ten: 2 of 10 is 20 %, below the 50 % limit, so the
  // run exits with 0.
  for (int i = 0; i < 8; ++i) lines.push_back(ListingLine("0000000" + std::to_string(i), "N" + std::to_string(i) + ".TXT"));
  lines.push_back(" ------          ------  ---");
  // The second dashed line closes the table; a member after it must be neither counted nor
  // reported.
  lines.push_back(ListingLine("99999999", "AFTER.TXT"));
  WriteNode("MORQTEST.CHK", CrLf(lines));
  WriteNode("OTHER.FIL", "delete me");
  WriteNode("PCBPASS.TXT", "pass");

  RunResult r = Run({"MORQTEST.CHK", "TEST", "OTHER.FIL"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string fail = NodeFile("PCBFAIL.TXT");
  // Only the part before the 47 dashes is compared here, that is the member lines. Names are cut
  // to 12 characters, so A-VERY-LONG-NAME.TXT appears as A-VERY-LONG-.
  EXPECT_EQ(fail.substr(0, fail.find(std::string(47, '-'))),
            CrLf({"", " Dup          OLD1.TXT", " Dup          A-VERY-LONG-",
                  "              N0.TXT", "              N1.TXT", "              N2.TXT",
                  "              N3.TXT", "              N4.TXT", "              N5.TXT",
                  "              N6.TXT", "              N7.TXT"}));
  EXPECT_NE(fail.find(" Dup          OLD1.TXT\r\n Dup          A-VERY-LONG-\r\n"), std::string::npos)
      << fail;
  EXPECT_NE(fail.find(CrLf({std::string(47, '-'), " 2 Duplicate file(s) out of 10 Total Files",
                            " 20 % Duplication of existing BBS files", "",
                            " 50 % is the maximum duplicate percentage allowed."})),
            std::string::npos)
      << fail;
  EXPECT_EQ(fail.find("AFTER"), std::string::npos);
  EXPECT_FALSE(NodeHas("MORQTEST.CHK"));
  EXPECT_FALSE(NodeHas("OTHER.FIL"));
  EXPECT_FALSE(NodeHas("PCBPASS.TXT"));
  EXPECT_NE(r.out.find(ListingLine(lower, "OLD1.TXT") + "\n"), std::string::npos);
}

// A missing input is reported on standard output and is no error to the caller: both modes exit
// with 0.
TEST_F(RecheckTest, MissingInputs) {
  RunResult check = Run({"D:\\WORK\\MORQTEST.CHK", "UPLOAD"});
  EXPECT_EQ(check.exitCode, 0);
  EXPECT_NE(check.out.find("MORQTEST.CHK NOT found!\n"), std::string::npos);
  RunResult reread = Run({"MORQ-TST.OUT", "UPLOAD"});
  EXPECT_EQ(reread.exitCode, 0);
  EXPECT_NE(reread.out.find("MORQ-TST.OUT NOT FOUND\n"), std::string::npos);
}

}  // namespace
