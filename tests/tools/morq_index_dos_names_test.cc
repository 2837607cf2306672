// morq-index takes DOS names wherever it takes a file or a directory, mapped
// through MORQ_DRIVE_X case-insensitively as the tester maps uploads, and
// import keeps the DOS spelling in the source text, so that one place is
// written one way in the index.
#include <gtest/gtest.h>

#include <filesystem>

#include "driver/line_rules.h"
#include "index/btree_check.h"
#include "tests/driver/run_fixture.h"

namespace {

class IndexDosNameTest : public BoardTest {
 protected:
  void SetUp() override {
    WriteConfig();
    std::filesystem::create_directories(dir().path() + "/area/sub");
  }
  std::vector<std::string> Drive() const { return {"MORQ_DRIVE_U=" + dir().path()}; }
  RunResult Tool(const std::vector<std::string>& words) const {
    return RunProgram(MORQ_INDEX_BINARY, words, Drive());
  }
};

TEST_F(IndexDosNameTest, ImportFindAndAddAdsTakeDosNames) {
  MakeZip(dir().path() + "/area/sub/pack.zip", {{"A.TXT", "alpha\n"}});
  dir().Write("ad.txt", "call our board\n");

  RunResult imported = Tool({"--index-dir", "U:\\INDEX", "import", "U:\\Area\\"});
  EXPECT_EQ(imported.exitCode, 0) << imported.err;
  EXPECT_NE(IndexFile("MORQ.PTH").find("U:\\AREA\\SUB\\PACK.ZIP"), std::string::npos)
      << IndexFile("MORQ.PTH");
  EXPECT_TRUE(BtreeCheck(IndexDir() + "/MORQ.NDX").ok);

  RunResult found = Tool({"find", "u:\\AREA\\SUB\\PACK.ZIP"});
  EXPECT_EQ(found.exitCode, 0) << found.out << found.err;
  EXPECT_NE(found.out.find("U:\\AREA\\SUB\\PACK.ZIP"), std::string::npos) << found.out;

  EXPECT_EQ(Tool({"add-ads", "U:\\AD.TXT"}).exitCode, 0);
  EXPECT_EQ(Tool({"add-ads", "V:\\AD.TXT"}).exitCode, 2) << "an unmapped drive is no file";

  // The tester's own upload from the same place reads the same spelling.
  MakeZip(Node() + "/UP.ZIP", {{"A.TXT", "alpha\n"}});
  RunResult up = Run({"N:\\UP.ZIP", "UPLOAD"}, {"MORQ_DRIVE_N=" + Node()});
  EXPECT_EQ(up.exitCode, 3) << up.err;
  EXPECT_NE(Log().find("A.TXT         U:\\AREA\\SUB\\PACK.ZIP"), std::string::npos) << Log();
}

}  // namespace
