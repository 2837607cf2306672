// End-to-end: a nested bomb in an upload, bounded by MORQ.INI [limits]
// (and by the defaults without it): the line names the bound, the run goes
// on to its verdict, MORQ.TMP is gone and the other nested ZIP is listed.
#include "tests/driver/run_fixture.h"
#include "tests/support/deflate.h"
#include "tests/support/zip_writer.h"

namespace {

class NestedLimitsTest : public BoardTest {
 protected:
  std::vector<std::string> Drive() const { return {"MORQ_DRIVE_U=" + Node()}; }
  void WriteBombUpload() const {
    WriteNode("UP.ZIP", ZipWriter()
                            .Add(ZeroBombMember("BOMB.ZIP", uint64_t(300) << 20))
                            .Add("INNER.ZIP", ZipWriter().Add("IN.TXT", "inside").Build())
                            .Build());
  }
};

}  // namespace

TEST_F(NestedLimitsTest, BombStopsAtTheLimitsOfMorqIni) {
  WriteConfig();
  WriteBombUpload();
  dir().Write("home/MORQ.INI", "[limits]\narchive_bytes = 2M\n");
  RunResult r = Run({"U:\\UP.ZIP", "UPLOAD"}, Drive());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(Log().find("ZIP BOMB.ZIP within U:\\UP.ZIP NOT Processed! (stopped at the 2 MiB limit "
                       "per archive)\r\n"),
            std::string::npos)
      << Log();
  EXPECT_NE(IndexFile("MORQ.PTH").find("(INNER.ZIP) U:\\UP.ZIP"), std::string::npos);
  EXPECT_FALSE(NodeHas("MORQ.TMP"));
}

TEST_F(NestedLimitsTest, WithoutMorqIniTheDefaultsHold) {
  // 300 MiB of zeros pass the 256 MiB default per archive.
  WriteConfig();
  WriteBombUpload();
  RunResult r = Run({"U:\\UP.ZIP", "UPLOAD"}, Drive(), /*fileSizeLimit=*/long(300) << 20);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(Log().find("(stopped at the 256 MiB limit per archive)"), std::string::npos) << Log();
  EXPECT_NE(IndexFile("MORQ.PTH").find("(INNER.ZIP) U:\\UP.ZIP"), std::string::npos);
  EXPECT_FALSE(NodeHas("MORQ.TMP"));
}
