// The size file through the sysop's tool: import records sizes; check finds
// a size file cut short, too long or torn; compact renumbers it with the
// records and leaves a missing one missing, rebuild leaves it as it is;
// sizes makes and fills it for an index made without one, from the source
// files that still exist, and the tester then tells a file of the same CRC
// and another size from a copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "dos/bytes.h"
#include "tests/driver/run_fixture.h"
#include "tests/support/crc_forge.h"

namespace {

class SizeFileTest : public BoardTest {
 protected:
  void SetUp() override {
    WriteConfig();
    std::filesystem::create_directories(dir().path() + "/area");
  }
  std::string Area() const { return dir().path() + "/area"; }
  // With the board's drive map, as the sources name the uploads.
  RunResult Tool(const std::vector<std::string>& words) const {
    return RunProgram(MORQ_INDEX_BINARY, words, {"MORQ_DRIVE_U=" + Node()});
  }
  RunResult Upload(const std::string& name, const char* mode = "UPLOAD") const {
    return Run({"U:\\" + name, mode}, {"MORQ_DRIVE_U=" + Node()});
  }
  // The entries of MORQ.SIZ.
  std::vector<uint64_t> Sizes() const {
    const std::string siz = IndexFile("MORQ.SIZ");
    std::vector<uint64_t> out;
    for (size_t at = 0; at + 8 <= siz.size(); at += 8)
      out.push_back(Get64Le(reinterpret_cast<const unsigned char*>(siz.data() + at)));
    return out;
  }
};

TEST_F(SizeFileTest, CheckFindsASizeFileOutOfStepWithTheRecords) {
  dir().Write("area/ONE.TXT", "one\n");
  MakeZip(Area() + "/TWO.ZIP", {{"A.TXT", "alpha!\n"}, {"B.TXT", "beta\n"}});
  ASSERT_EQ(Tool({"import", Area()}).exitCode, 0);
  std::vector<uint64_t> sizes = Sizes();
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<uint64_t>{4, 5, 7}));
  ASSERT_EQ(Tool({"check"}).exitCode, 0);
  const std::string siz = IndexFile("MORQ.SIZ");
  struct Case {
    const char* What;
    std::string Bytes;
    const char* Expected;
  } cases[] = {
      {"cut short", siz.substr(0, 16), "MORQ.SIZ: 1 records of MORQ.DAT have no size entry"},
      {"too long", siz + std::string(16, '\0'), "MORQ.SIZ: 2 entries past the last record of MORQ.DAT"},
      {"torn", siz + "abc", "MORQ.SIZ: length is not a whole number of 8-byte entries"},
  };
  for (const Case& c : cases) {
    WriteIndex("MORQ.SIZ", c.Bytes);
    RunResult r = Tool({"check"});
    EXPECT_EQ(r.exitCode, 1) << c.What << r.out;
    EXPECT_NE(r.out.find(c.Expected), std::string::npos) << c.What << r.out;
  }
  // A file cut short is filled again by sizes; without the file check is
  // content with CRC-only matching.
  WriteIndex("MORQ.SIZ", siz.substr(0, 16));
  RunResult filled = Tool({"sizes"});
  EXPECT_EQ(filled.exitCode, 0) << filled.out << filled.err;
  EXPECT_EQ(IndexFile("MORQ.SIZ"), siz);
  std::filesystem::remove(IndexDir() + "/MORQ.SIZ");
  EXPECT_EQ(Tool({"check"}).exitCode, 0);
}

TEST_F(SizeFileTest, CompactRenumbersTheSizesWithTheRecords) {
  MakeZip(Node() + "/A.ZIP", {{"A.TXT", "alpha\n"}});
  MakeZip(Node() + "/B.ZIP", {{"B.TXT", "beta, longer\n"}});
  MakeZip(Node() + "/C.ZIP", {{"C.TXT", "gamma, longest of all\n"}});
  for (const char* z : {"A.ZIP", "B.ZIP", "C.ZIP"}) ASSERT_EQ(Upload(z).exitCode, 0);
  EXPECT_EQ(Sizes(), (std::vector<uint64_t>{6, 13, 22}));
  ASSERT_EQ(Tool({"remove", "--source", "U:\\B.ZIP"}).exitCode, 0);
  // rebuild keeps the record numbers, and so the size file as it is.
  const std::string siz = IndexFile("MORQ.SIZ");
  ASSERT_EQ(Tool({"rebuild"}).exitCode, 0);
  EXPECT_EQ(IndexFile("MORQ.SIZ"), siz);
  ASSERT_EQ(Tool({"compact"}).exitCode, 0);
  EXPECT_EQ(Sizes(), (std::vector<uint64_t>{6, 22}));
  EXPECT_EQ(Tool({"check"}).exitCode, 0);
  // An index without the file keeps none through compact.
  std::filesystem::remove(IndexDir() + "/MORQ.SIZ");
  ASSERT_EQ(Tool({"remove", "--source", "U:\\A.ZIP"}).exitCode, 0);
  ASSERT_EQ(Tool({"compact"}).exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(IndexDir() + "/MORQ.SIZ"));
  EXPECT_EQ(IndexFile("MORQ.DAT").size(), 38u);
}

TEST_F(SizeFileTest, SizesFillsAnOldIndexFromTheFilesThatStillExist) {
  const uint32_t crc = 0x0BADF00Du;
  const std::string a = ForgeCrc32("the board's own file", crc);
  MakeZip(Node() + "/OLD.ZIP", {{"A.TXT", a}});
  MakeZip(Node() + "/INNER.ZIP", {{"I.TXT", "inside a nested zip\n"}});
  MakeZip(Node() + "/NEST.ZIP", {{"INNER.ZIP", NodeFile("INNER.ZIP")}});
  MakeZip(Node() + "/GONE.ZIP", {{"G.TXT", "a file that will be gone\n"}});
  for (const char* z : {"OLD.ZIP", "NEST.ZIP", "GONE.ZIP"}) ASSERT_EQ(Upload(z).exitCode, 0);
  // An index made before sizes were kept.
  std::filesystem::remove(IndexDir() + "/MORQ.SIZ");
  std::filesystem::remove(Node() + "/GONE.ZIP");
  const std::string other = ForgeCrc32("another file of that CRC and size", crc);
  MakeZip(Node() + "/OTHER.ZIP", {{"O.TXT", other}});
  EXPECT_EQ(Upload("OTHER.ZIP", "ZTEST").exitCode, 3);  // CRC alone: taken for A.TXT

  RunResult r = Tool({"sizes"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;  // GONE.ZIP's member stays unknown
  EXPECT_NE(r.out.find("MORQ.SIZ made. 3 records of 3 had no size: 2 filled, 1 whose source file is gone"),
            std::string::npos)
      << r.out;
  // A.TXT, I.TXT from the ZIP nested in NEST.ZIP, and G.TXT unknown.
  EXPECT_EQ(Sizes(), (std::vector<uint64_t>{a.size(), 20, 0}));
  EXPECT_EQ(Tool({"check"}).exitCode, 0);
  // Now the other file is new, the copy a duplicate.
  EXPECT_EQ(Upload("OTHER.ZIP", "ZTEST").exitCode, 0) << Log();
  EXPECT_EQ(Upload("OLD.ZIP", "ZTEST").exitCode, 3);
  // Again: nothing more to fill.
  RunResult again = Tool({"sizes"});
  EXPECT_NE(again.out.find("1 records of 3 had no size: 0 filled"), std::string::npos) << again.out;
}

}  // namespace
