// Uploads whose members are identified by decoding them (7z, tar.gz, tar.xz,
// ARC), run through the built tester: the members' rows with the CRC of
// their data, and bombs of every such kind stopped by the [limits] of
// MORQ.INI with a line, the other members listed and the run ending with its
// verdict, nothing left on disk.
#include <gtest/gtest.h>

#include <fstream>

#include "dos/crc32.h"
#include "tests/driver/run_fixture.h"
#include "tests/members/la_fixture.h"

namespace {

class DecodedKinds : public BoardTest {
 protected:
  void SetUp() override {
    WriteConfig();
    std::ofstream(Home() + "/MORQ.INI")
        << "[members]\nformats = 7z tar arc\n[limits]\narchive_bytes = 1048576\n";
  }
  RunResult Test(const std::string& name) const {
    return Run({"U:\\" + name, "ZTEST"}, {"MORQ_DRIVE_U=" + Node()});
  }
  void WriteNodeBytes(const std::string& name, const std::vector<unsigned char>& b) const {
    WriteNode(name, std::string(b.begin(), b.end()));
  }
};

std::vector<unsigned char> ArcBomb() {
  // "A" then 90h FF, 40,000 times: 10 MB from 120 KB, run-length packed.
  std::string packed;
  for (int i = 0; i < 40000; ++i) packed += std::string("A\x90\xFF", 3);
  std::vector<unsigned char> v = {0x1A, 0x03};
  std::string name = "BOMB.BIN";
  name.resize(13, '\0');
  v.insert(v.end(), name.begin(), name.end());
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(packed.size() >> (8 * i)));
  v.insert(v.end(), {0x21, 0x5A, 0x00, 0x60, 0x00, 0x00});
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t((40000u * 255u) >> (8 * i)));
  v.insert(v.end(), packed.begin(), packed.end());
  v.insert(v.end(), {0x1A, 0x00});
  return v;
}

TEST_F(DecodedKinds, MembersAreListedWithTheCrcOfTheirData) {
  const auto files = StandardFiles();
  WriteNodeBytes("UP.7Z", WriteArchive("7zip", "", files));
  WriteNodeBytes("UP.TGZ", WriteArchive("ustar", "gzip", files));
  for (const char* name : {"UP.7Z", "UP.TGZ"}) {
    SCOPED_TRACE(name);
    RunResult r = Test(name);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const auto& f : files) {
      if (f.Data.empty()) continue;  // an empty member gives no row, as in a ZIP
      const std::string base = f.Name.substr(f.Name.find_last_of('/') + 1);
      EXPECT_NE(r.out.find(base), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(CrcText(f.Data)), std::string::npos) << r.out;
    }
  }
}

TEST_F(DecodedKinds, BombsOfEveryKindStopAtTheLimitsAndTheRunEndsWithItsVerdict) {
  std::vector<FixtureFile> bomb = {{"SMALL.TXT", "small\n"},
                                   {"ZEROS.BIN", std::string(32 << 20, '\0')},
                                   {"LAST.TXT", "last\n"}};
  WriteNodeBytes("BOMB.7Z", WriteArchive("7zip", "", bomb));
  WriteNodeBytes("BOMB.TGZ", WriteArchive("ustar", "gzip", bomb));
  WriteNodeBytes("BOMB.TXZ", WriteArchive("ustar", "xz", bomb));
  WriteNodeBytes("BOMB.ARC", ArcBomb());
  for (const char* name : {"BOMB.7Z", "BOMB.TGZ", "BOMB.TXZ", "BOMB.ARC"}) {
    SCOPED_TRACE(name);
    RunResult r = Test(name);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string log = Log();
    EXPECT_NE(log.find(std::string("U:\\") + name + " member"), std::string::npos) << log;
    EXPECT_NE(log.find("limit per archive, not identified"), std::string::npos) << log;
    if (std::string(name) != "BOMB.ARC") {
      EXPECT_NE(r.out.find(CrcText("small\n")), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(CrcText("last\n")), std::string::npos) << r.out;
    }
    EXPECT_NE(log.find("Upload Accepted"), std::string::npos);
    EXPECT_FALSE(NodeHas("MORQ.TMP"));
  }
}

}  // namespace
