// A read-only index end to end: files this user may only read (or a
// read-only mount) serve every run that writes nothing; a run that would
// write ends as an index failure that names the file and the reason.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/driver/run_fixture.h"

namespace {

class ReadOnlyIndexTest : public BoardTest {
 protected:
  void SetUp() override { WriteConfig(); }
  std::vector<std::string> Drive() const { return {"MORQ_DRIVE_U=" + Node()}; }
  RunResult Upload(const std::string& name, const std::string& mode = "UPLOAD") const {
    return Run({"U:\\" + name, mode}, Drive());
  }
};

// An index this user may only read serves what writes nothing: ZTEST, the
// tool's check and find, a dry-run removal. UPLOAD and a removal end as an
// index failure that names the file and the reason.
TEST_F(ReadOnlyIndexTest, AReadOnlyIndexServesTheRunsThatWriteNothing) {
  WriteNode("F.TXT", "f\n");
  ASSERT_EQ(Upload("F.TXT").exitCode, 0);
  RunUnprivileged();
  namespace fs = std::filesystem;
  for (const auto& f : fs::directory_iterator(IndexDir()))
    fs::permissions(f.path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(IndexDir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const std::string ndx = IndexDir() + "/MORQ.NDX";
  const std::string before = IndexFile("MORQ.NDX");
  RunResult test = Upload("F.TXT", "ZTEST");
  EXPECT_EQ(test.exitCode, 3) << test.err;  // the duplicate is found
  EXPECT_EQ(test.err, "");
  RunResult upload = Upload("F.TXT");
  EXPECT_EQ(upload.exitCode, 5);
  EXPECT_NE(upload.err.find("morq: Cannot open or Create BTREE: " + ndx + ": Permission denied"),
            std::string::npos)
      << upload.err;
  auto tool = [&](const std::vector<std::string>& words) {
    return RunProgram(MORQ_INDEX_BINARY, words, Drive());
  };
  EXPECT_EQ(tool({"check"}).exitCode, 0);
  EXPECT_EQ(tool({"find", CrcText("f\n")}).exitCode, 0);
  EXPECT_EQ(tool({"remove", "--dry-run", CrcText("f\n")}).exitCode, 0);
  RunResult removal = tool({"remove", CrcText("f\n")});
  EXPECT_EQ(removal.exitCode, 2);
  EXPECT_NE(removal.err.find(ndx + ": Permission denied"), std::string::npos) << removal.err;
  EXPECT_EQ(IndexFile("MORQ.NDX"), before);
}

}  // namespace
