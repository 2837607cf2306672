// End-to-end: a member is a duplicate only when its CRC-32 and its size
// match an entry. The board holds two files of one forged CRC and different
// sizes (the second was new although its CRC was known, and became a second
// key of that CRC); an upload of every kind that carries sizes then marks
// both as duplicates, each with the source of the entry it matched, and a
// third file of that CRC and yet another size as new. Without MORQ.SIZ
// (or where it knows no size) the CRC alone decides, as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/bytes.h"
#include "dos/crc32.h"
#include "tests/driver/run_fixture.h"
#include "tests/support/crc_forge.h"

namespace {

constexpr uint32_t kCrc = 0x5EC0FFEEu;
const std::string kCrcText = "5EC0FFEE";

// A RAR 1.5-4 archive of stored members (no free program writes RAR).
std::string StoredRar4(const std::vector<ZipEntry>& files) {
  auto le = [](uint64_t v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += char((v >> (8 * i)) & 0xFF);
    return out;
  };
  auto block = [](const std::string& body) {
    unsigned char c[2];
    Put16Le(c, uint16_t(Crc32(0, body.data(), body.size()) & 0xFFFF));
    return std::string(reinterpret_cast<char*>(c), 2) + body;
  };
  std::string rar = std::string("Rar!\x1A\x07", 6) + '\0';
  rar += block("\x73" + le(0, 2) + le(13, 2) + le(0, 6));
  for (const ZipEntry& f : files) {
    const uint32_t crc = Crc32(0, f.content.data(), f.content.size());
    rar += block("\x74" + le(0x8000, 2) + le(32 + f.name.size(), 2) + le(f.content.size(), 4) +
                 le(f.content.size(), 4) + le(0, 1) + le(crc, 4) + le(0x5A210000, 4) + le(20, 1) +
                 le(0x30, 1) + le(f.name.size(), 2) + le(0x20, 4) + f.name);
    rar += f.content;
  }
  rar += block("\x7B" + le(0x4000, 2) + le(7, 2));
  return rar;
}

class SizeMatchTest : public BoardTest {
 protected:
  void SetUp() override {
    WriteConfig();
    dir().Write("home/MORQ.INI", "[members]\nformats = zip arj rar 7z\n");
    a_ = ForgeCrc32("the first file of the board", kCrc);
    b_ = ForgeCrc32("a second file of that CRC, of another size", kCrc);
  }
  RunResult Upload(const std::string& name, const char* mode = "UPLOAD") const {
    return Run({"U:\\" + name, mode}, {"MORQ_DRIVE_U=" + Node()});
  }
  bool Sh(const std::string& command) const {
    return std::system(("(cd '" + Node() + "/src' && " + command + ") >/dev/null 2>&1").c_str()) == 0;
  }
  // The board: A.TXT from SEED1.ZIP, then B.TXT (same CRC, another size)
  // from SEED2.ZIP, which is new.
  void SeedBoard() {
    MakeZip(Node() + "/SEED1.ZIP", {{"A.TXT", a_}});
    ASSERT_EQ(Upload("SEED1.ZIP").exitCode, 0);
    MakeZip(Node() + "/SEED2.ZIP", {{"B.TXT", b_}});
    RunResult r = Upload("SEED2.ZIP");
    ASSERT_EQ(r.exitCode, 0) << r.out << Log();
    ASSERT_NE(Log().find(MemberLine("", "B.TXT", "") + "\r\n"), std::string::npos) << Log();
    ASSERT_EQ(IndexFile("MORQ.DAT").size(), 2u * 38);
    const std::string siz = IndexFile("MORQ.SIZ");
    ASSERT_EQ(siz.size(), 16u);
    EXPECT_EQ(Get64Le(reinterpret_cast<const unsigned char*>(siz.data())), a_.size());
    EXPECT_EQ(Get64Le(reinterpret_cast<const unsigned char*>(siz.data() + 8)), b_.size());
  }
  // The index files as they stand, and putting them back.
  std::vector<std::string> Snapshot() const {
    std::vector<std::string> files;
    for (const char* f : kFiles) files.push_back(IndexFile(f));
    return files;
  }
  void Restore(const std::vector<std::string>& files) const {
    for (size_t i = 0; i < files.size(); ++i) WriteIndex(kFiles[i], files[i]);
  }
  static constexpr const char* kFiles[] = {"MORQ.NDX", "MORQ.DAT", "MORQ.PTH", "MORQ.SIZ"};
  std::string a_, b_;
};

TEST_F(SizeMatchTest, TheSameCrcOfAnotherSizeIsNewInEveryKind) {
  SeedBoard();
  const std::vector<std::string> board = Snapshot();
  struct Case {
    const char* Upload;
    const char* Make;  // in node/src, holding A.TXT, B.TXT and C.TXT; empty: made here
  } cases[] = {
      {"UP.ZIP", "zip -q ../UP.ZIP A.TXT B.TXT C.TXT"},
      {"NEST.ZIP", "zip -q INNER.ZIP A.TXT B.TXT C.TXT && zip -q ../NEST.ZIP INNER.ZIP"},
      {"UP.ARJ", "arj a ../UP.ARJ A.TXT B.TXT C.TXT"},
      {"UP.RAR", ""},
      {"UP.7Z", "7zz a ../UP.7Z A.TXT B.TXT C.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Upload);
    Restore(board);
    // A third file of the CRC, of a size no entry has.
    const std::string third = ForgeCrc32("a third file, of a size of its own", kCrc);
    dir().Write("node/src/A.TXT", a_);
    dir().Write("node/src/B.TXT", b_);
    dir().Write("node/src/C.TXT", third);
    if (*c.Make != '\0')
      ASSERT_TRUE(Sh(std::string("rm -f INNER.ZIP && ") + c.Make));
    else
      WriteNode(c.Upload, StoredRar4({{"A.TXT", a_}, {"B.TXT", b_}, {"C.TXT", third}}));
    const size_t logBefore = Log().size();
    RunResult r = Upload(c.Upload);
    const std::string log = Log().substr(logBefore);
    EXPECT_EQ(r.exitCode, 2) << r.out << log;  // two in three: declined at 50 %
    EXPECT_NE(log.find(MemberLine("Dup", "A.TXT", "U:\\SEED1.ZIP")), std::string::npos) << log;
    EXPECT_NE(log.find(MemberLine("Dup", "B.TXT", "U:\\SEED2.ZIP")), std::string::npos) << log;
    EXPECT_NE(log.find(MemberLine("", "C.TXT", "") + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" 2 Duplicate file(s) out of"), std::string::npos) << log;
    // The three became further keys of the CRC, each size beside its record.
    const std::string siz = IndexFile("MORQ.SIZ");
    ASSERT_EQ(IndexFile("MORQ.DAT").size(), 5u * 38);
    ASSERT_EQ(siz.size(), 5u * 8);
    std::vector<uint64_t> sizes;
    for (size_t at = 16; at < siz.size(); at += 8)
      sizes.push_back(Get64Le(reinterpret_cast<const unsigned char*>(siz.data() + at)));
    std::sort(sizes.begin(), sizes.end());
    std::vector<uint64_t> want{a_.size(), b_.size(), third.size()};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sizes, want);
  }
}

TEST_F(SizeMatchTest, ASingleFileAndTheCheckListingMatchBySizeToo) {
  SeedBoard();
  // A single file is its own member, of its own length.
  WriteNode("B.DAT", b_);
  EXPECT_EQ(Upload("B.DAT", "ZTEST").exitCode, 3);
  WriteNode("C.DAT", ForgeCrc32("a single file of yet another length", kCrc));
  EXPECT_EQ(Upload("C.DAT", "ZTEST").exitCode, 0) << Log();

  // The check listing's Length column is the member's size.
  auto line = [](size_t length, const std::string& name) {
    std::string l(61, ' ');
    const std::string digits = std::to_string(length);
    l.replace(8 - digits.size(), digits.size(), digits);
    l.replace(47, 8, kCrcText);
    return l + name;
  };
  WriteNode("MORQTEST.CHK",
            CrLf({"Archive:  X.ZIP", " Length  Method   Size  Ratio", " ------  ------   -----",
                  line(a_.size(), "A.TXT"), line(b_.size(), "B.TXT"), line(a_.size() + 1, "C.TXT"),
                  " ------          ------  ---"}));
  EXPECT_EQ(Run({"MORQTEST.CHK", "TEST"}).exitCode, 0);
  const std::string fail = NodeFile("PCBFAIL.TXT");
  EXPECT_NE(fail.find(CrLf({" Dup          A.TXT", " Dup          B.TXT", "              C.TXT"})),
            std::string::npos)
      << fail;
}

TEST_F(SizeMatchTest, AnEntryWithoutASizeMatchesByCrcAlone) {
  SeedBoard();
  const std::string other = ForgeCrc32("of a size that no entry has", kCrc);
  WriteNode("OTHER.DAT", other);
  // The size file cut short: both entries are unknown, so the CRC decides.
  WriteIndex("MORQ.SIZ", "");
  EXPECT_EQ(Upload("OTHER.DAT", "ZTEST").exitCode, 3) << Log();
  // A zero entry is unknown as well, for that record alone.
  WriteIndex("MORQ.SIZ", std::string(8, '\0') + std::string(8, '\x01'));
  EXPECT_EQ(Upload("OTHER.DAT", "ZTEST").exitCode, 3) << Log();
  // Without the file the index is matched by CRC alone and keeps no sizes:
  // an upload's update adds none.
  std::filesystem::remove(IndexDir() + "/MORQ.SIZ");
  EXPECT_EQ(Upload("OTHER.DAT").exitCode, 3);
  MakeZip(Node() + "/NEW.ZIP", {{"NEW.TXT", "a file new to the board\n"}});
  EXPECT_EQ(Upload("NEW.ZIP").exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(IndexDir() + "/MORQ.SIZ"));
  EXPECT_EQ(IndexFile("MORQ.DAT").size(), 4u * 38);
}

}  // namespace
