// End-to-end runs with member names that hold control bytes (line ends, 1Ah,
// escape sequences): every file of the run and the console get one printable
// stand-in per byte, so one member stays one line; the re-read indexes no
// line whose CRC field is not 8 hexadecimal digits.
#include <gtest/gtest.h>

#include "members/base/member_text.h"
#include "tests/driver/run_fixture.h"
#include "tests/support/zip_writer.h"

namespace {

const std::string kSep(75, '-');

// True when the bytes hold a control byte other than a CR LF line end.
bool HasStrayControl(const std::string& bytes, bool crlf = true) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (crlf && b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (!crlf && b == '\n') continue;
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

class MemberNamesTest : public BoardTest {
 protected:
  std::vector<std::string> Drive() const { return {"MORQ_DRIVE_U=" + Node()}; }
  RunResult Upload(const std::string& name, const std::string& mode = "UPLOAD") const {
    return Run({"U:\\" + name, mode}, Drive());
  }
};

TEST(PrintableText, ControlBytesBecomeOneStandInEach) {
  EXPECT_EQ(PrintableText("PLAIN.TXT"), "PLAIN.TXT");
  EXPECT_EQ(PrintableText(std::string("A\0B", 3)), "A?B");
  EXPECT_EQ(PrintableText("DUP.TXT\r\nLEGIT.TXT"), "DUP.TXT??LEGIT.TXT");
  EXPECT_EQ(PrintableText("\x1b[2J\x1b]0;T\x07\x7f\x1a"), "?[2J?]0;T???");
  // Bytes above 7F (a UTF-8 or code-page name) are text and stay as they are.
  EXPECT_EQ(PrintableText("\xc3\xa9\x80\xff"), "\xc3\xa9\x80\xff");
  // The check that lets a clean line go out uncopied, at every place in a
  // line longer than one step of the loop.
  const std::string clean(70, 'x');
  EXPECT_FALSE(HasControlByte(clean));
  EXPECT_FALSE(HasControlByte("\x80\xff\x20\x7e"));
  for (size_t at = 0; at < clean.size(); ++at) {
    for (char c : {'\0', '\x1f', '\x7f'}) {
      std::string dirty = clean;
      dirty[at] = c;
      EXPECT_TRUE(HasControlByte(dirty)) << at;
    }
  }
}

TEST_F(MemberNamesTest, ControlBytesNeverReachALineOfTheRun) {
  BoardConfig c;
  c.deleteDups = "Y";
  c.maxPercent = "30";
  WriteConfig(c);
  WriteNode("SEED.TXT", "seed bytes\n");
  ASSERT_EQ(Upload("SEED.TXT").exitCode, 0);
  // A duplicate whose name would add a line to the deletion list, a name with
  // a 1Ah (where the next append would start) and escape sequences.
  ASSERT_TRUE(ZipWriter()
                  .Add("DUP.TXT\r\nLEGIT.TXT", "seed bytes\n")
                  .Add("Z\x1a.TXT", "z\n")
                  .Add("\x1b[2J\x1b]0;T\x07\x1b[8m.TXT", "esc\n")
                  .WriteTo(Node() + "/BAD.ZIP"));
  RunResult r = Upload("BAD.ZIP");
  EXPECT_EQ(r.exitCode, 2) << r.err;  // 1 of 3 at 30 %: declined

  EXPECT_EQ(NodeFile("MORQ-DEL.LST"), CrLf({"DUP.TXT??LEGIT.TXT"}));
  std::string log = Log();
  std::string block = log.substr(log.rfind(kSep));
  EXPECT_EQ(block, CrLf({kSep, " Delete Duplicate Members ACTIVE.", " Deleting DUP.TXT??LEGIT.TXT",
                         "U:\\BAD.ZIP |  ", MemberLine("Dup", "DUP.TXT??LEGIT.TXT", "U:\\SEED.TXT"),
                         MemberLine("", "Z?.TXT", ""), MemberLine("", "?[2J?]0;T??[8m.TXT", ""),
                         " 1 Duplicate file(s) out of 3 Total Files",
                         " 33 % Duplication of existing BBS files", " Upload Declined."}));
  EXPECT_FALSE(HasStrayControl(log));
  std::string fail = NodeFile("PCBFAIL.TXT");
  EXPECT_NE(fail.find(" Dup          DUP.TXT??LEGIT.TXT\r\n"), std::string::npos) << fail;
  EXPECT_FALSE(HasStrayControl(fail));
  EXPECT_FALSE(HasStrayControl(r.out, false)) << r.out;
  EXPECT_NE(r.out.find("?[2J?]0;T??[8m.TXT"), std::string::npos);

  // MORQ.DAT: the name fields hold the stand-ins (cut to 12).
  std::string dat = IndexFile("MORQ.DAT");
  ASSERT_EQ(dat.size(), 3u * 38);
  EXPECT_EQ(dat.substr(38 + 8, 12), "Z?.TXT      ");
  EXPECT_EQ(dat.substr(2 * 38 + 8, 12), "?[2J?]0;T??[");

  // The next run appends after the whole block: nothing of it is overwritten.
  WriteNode("NEXT.TXT", "next\n");
  ASSERT_EQ(Upload("NEXT.TXT").exitCode, 0);
  EXPECT_EQ(Log().substr(0, log.size()), log);
}

TEST_F(MemberNamesTest, TestOutputKeepsOneLinePerMemberAndTheReReadIndexesItsCrc) {
  WriteConfig();
  ASSERT_TRUE(ZipWriter().Add("Q.TXT\nDEADBEEF", "q\n").WriteTo(Node() + "/Q.ZIP"));
  ASSERT_EQ(Upload("Q.ZIP", "ZTEST").exitCode, 0);
  const std::string q = CrcText("q\n");
  EXPECT_EQ(NodeFile("MORQ-TST.OUT"), CrLf({",Q.TXT?DEADBEEF," + q + ",030705,U:\\Q.ZIP,"}));

  RunResult r = Run({"MORQ-TST.OUT", "UPLOAD"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string dat = IndexFile("MORQ.DAT");
  ASSERT_EQ(dat.size(), 38u);
  EXPECT_EQ(dat.substr(0, 20), q + "Q.TXT?DEADBE");
}

TEST_F(MemberNamesTest, ReReadSkipsLinesWithoutAnEightDigitCrc) {
  WriteConfig();
  // What an older test output holds after names with a line end or a comma:
  // fields shifted, a blank CRC, a date in the CRC field, a short one.
  WriteNode("MORQ-TST.OUT", CrLf({",Q.TXT", "DEADBEEF,1234ABCD,030705,U:\\Q.ZIP,",
                                  ",A,B.TXT,0000FFFF,030705,U:\\Q.ZIP,", ",C.TXT,ABC,030705,U:\\Q.ZIP,",
                                  ",OK.TXT,00c0ffee,030705,U:\\Q.ZIP,"}));
  RunResult r = Run({"MORQ-TST.OUT", "UPLOAD"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string log = Log();
  for (int line : {1, 2, 3, 4})
    EXPECT_NE(log.find(" Line " + std::to_string(line) + " of MORQ-TST.OUT has no valid CRC - skipped.\r\n"),
              std::string::npos)
        << line << log;
  EXPECT_NE(log.find(" 0 Duplicate file(s) out of 1 Total Files"), std::string::npos) << log;
  std::string dat = IndexFile("MORQ.DAT");
  ASSERT_EQ(dat.size(), 38u);
  EXPECT_EQ(dat.substr(0, 20), "00C0FFEEOK.TXT      ");
}

}  // namespace
