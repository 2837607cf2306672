// Members that the walk over local headers cannot reach: an archive written
// to a pipe (data descriptors, the directory's offset FFFFFFFF without a
// ZIP64 record) and junk before a local header. Both are listed from the
// central directory, in the upload and nested in it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "dos/crc32.h"
#include "members/base/member_text.h"
#include "tests/members/collector_fixture.h"
#include "tests/support/zip_writer.h"

namespace {
using V = std::vector<std::string>;

std::string CrcOf(const std::string& s) { return CrcText(Crc32(0, s.data(), s.size())); }

// A.TXT, then four junk bytes before the local header of B.TXT and C.TXT,
// which the central directory names at their true positions.
std::string JunkBeforeSecond() {
  ZipMember a;
  a.Name = "A.TXT";
  a.Data = std::string("aaaa") + "JUNK";
  a.LocalPackedField = 4;
  return ZipWriter().Add(a).Add("B.TXT", "bbb").Add("C.TXT", "ccc").Build();
}

// The bytes `zip -fz` writes to a pipe for files A.TXT and B.TXT made in
// `dir`; empty when zip is missing.
std::string PipedZip(const std::string& dir) {
  std::string cmd = "cd '" + dir + "' && printf 'alpha' > A.TXT && printf 'beta beta' > B.TXT && " +
                    "zip -q -fz - A.TXT B.TXT | cat > PIPED.ZIP";
  if (std::system(cmd.c_str()) != 0) return {};
  std::string bytes;
  FILE* f = fopen((dir + "/PIPED.ZIP").c_str(), "rb");
  if (!f) return {};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  fclose(f);
  return bytes;
}

}  // namespace

TEST(ZipRecovery, JunkBeforeALocalHeaderHidesNoMember) {
  CollectorFixture f("UP.ZIP");
  f.Dir.Write("UP.ZIP", JunkBeforeSecond());
  ASSERT_TRUE(ListZipMembers(f.Ctx));
  EXPECT_EQ(f.Column(kColName), (V{"A.TXT", "B.TXT", "C.TXT"}));
  EXPECT_EQ(f.Column(kColCrc), (V{CrcOf("aaaaJUNK"), CrcOf("bbb"), CrcOf("ccc")}));
  EXPECT_EQ(f.Table.Row(2)[kColDate], "030705");
  EXPECT_EQ(f.Log.Lines, (V{"*** UP.ZIP is damaged - members listed from its central directory"}));

  // A whole archive gives no such line.
  CollectorFixture g("UP.ZIP");
  g.Dir.Write("UP.ZIP", ZipWriter().Add("B.TXT", "bbb").Add("C.TXT", "ccc").Build());
  ASSERT_TRUE(ListZipMembers(g.Ctx));
  EXPECT_TRUE(g.Log.Lines.empty());

  // Nested, the same, under the nested source text.
  CollectorFixture h("UP.ZIP");
  h.Dir.Write("UP.ZIP", ZipWriter().Add("IN.ZIP", JunkBeforeSecond()).Build());
  ASSERT_TRUE(ListZipMembers(h.Ctx));
  ListNestedZips(h.Ctx);
  EXPECT_EQ(h.Column(kColName), (V{"IN.ZIP", "A.TXT", "B.TXT", "C.TXT"}));
  EXPECT_EQ(h.Table.Row(3)[kColSource], "(IN.ZIP) UP.ZIP");
  EXPECT_EQ(h.Log.Lines, (V{"*** UP.ZIP(IN.ZIP) is damaged - members listed from its central directory"}));
}

TEST(ZipRecovery, ArchiveWrittenToAPipe) {
  CollectorFixture f("UP.ZIP");
  std::string piped = PipedZip(f.Dir.path());
  if (piped.empty()) GTEST_SKIP() << "no zip";
  f.Dir.Write("UP.ZIP", piped);
  ASSERT_TRUE(ListZipMembers(f.Ctx));
  EXPECT_EQ(f.Column(kColName), (V{"A.TXT", "B.TXT"}));
  EXPECT_EQ(f.Column(kColCrc), (V{CrcOf("alpha"), CrcOf("beta beta")}));
  EXPECT_TRUE(f.Log.Lines.empty());

  CollectorFixture g("UP.ZIP");
  g.Dir.Write("UP.ZIP", ZipWriter().Add("PIPED.ZIP", piped).Build());
  ASSERT_TRUE(ListZipMembers(g.Ctx));
  ListNestedZips(g.Ctx);
  EXPECT_EQ(g.Column(kColName), (V{"PIPED.ZIP", "A.TXT", "B.TXT"}));
  EXPECT_EQ(g.Column(kColCrc)[2], CrcOf("beta beta"));
  EXPECT_TRUE(g.Log.Lines.empty());
}

// Where a ZIP's members are: the first member its own central directory
// names, whatever stands before it (a program with a decoy local header,
// junk, a name that says otherwise), and the directory is the upload's own
// only when its end record ends the bytes (transfer padding aside).
TEST(ZipRecovery, TheUploadsOwnDirectorySaysWhereItsMembersAre) {
  const std::string whole = ZipWriter().Add("B.TXT", "bbb").Add("C.TXT", "ccc").Build();
  // A local header whose sizes run past everything after it.
  std::string decoy = ZipWriter().Add("DECOY.TXT", "d").NoCentralDirectory().Build();
  decoy[18] = decoy[22] = char(0x7F);
  struct Case {
    const char* What;
    const char* Upload;
    std::string Bytes;
    V Names;
    V Lines;
  } cases[] = {
      {"a decoy in a program", "UP.EXE",
       ZipWriter().Prefix("MZ" + std::string(62, 'p') + decoy).Add("B.TXT", "bbb").Add("C.TXT", "ccc")
           .AbsoluteOffsets().Build(),
       {"B.TXT", "C.TXT"}, {}},
      {"junk, a .ZIP", "UP.ZIP", "JUNK JUNK " + whole, {"B.TXT", "C.TXT"}, {}},
      {"a decoy first, a .ZIP", "UP.ZIP", ZipWriter().Prefix(decoy).Add("B.TXT", "bbb").Build(),
       {"DECOY.TXT", "B.TXT"}, {"*** UP.ZIP is damaged - members listed from its central directory"}},
      {"junk between members, in a program", "UP.EXE",
       ZipWriter().Prefix("MZ stub").Add([] {
         ZipMember a;
         a.Name = "A.TXT";
         a.Data = "aaaaJUNK";
         a.LocalPackedField = 4;
         return a;
       }()).Add("B.TXT", "bbb").Build(),
       {"A.TXT", "B.TXT"}, {"*** UP.EXE is damaged - members listed from its central directory"}},
      {"XMODEM padding after the end record", "UP.ZIP", JunkBeforeSecond() + std::string(100, '\x1A'),
       {"A.TXT", "B.TXT", "C.TXT"}, {"*** UP.ZIP is damaged - members listed from its central directory"}},
      {"other bytes after the end record: no directory of its own", "UP.ZIP",
       JunkBeforeSecond() + "trailing", {"A.TXT"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    CollectorFixture f(c.Upload);
    f.Dir.Write(c.Upload, c.Bytes);
    if (std::string(c.Upload).ends_with(".EXE")) {
      ScanSfxMembers(f.Ctx);
    } else {
      ASSERT_TRUE(ListZipMembers(f.Ctx));
    }
    EXPECT_EQ(f.Column(kColName), c.Names);
    EXPECT_EQ(f.Log.Lines, c.Lines);
  }
}

// A cut upload whose last end record is that of a ZIP stored in a member:
// that directory is the member's, so its members are listed once, by the
// nested pass, and never as the upload's own.
TEST(ZipRecovery, AnEndRecordInsideAMembersDataIsNotTheUploads) {
  const std::string inner = ZipWriter().Add("I1.TXT", "one").Add("I2.TXT", "two").Build();
  const std::string outer = ZipWriter().Add("X.TXT", "xx").Add("IN.ZIP", inner).Build();
  const size_t innerEnd = outer.find(inner) + inner.size();
  CollectorFixture f("UP.ZIP");
  f.Dir.Write("UP.ZIP", outer.substr(0, innerEnd + 10));  // cut in the outer directory
  ASSERT_TRUE(ListZipMembers(f.Ctx));
  EXPECT_EQ(f.Column(kColName), (V{"X.TXT", "IN.ZIP"}));
  EXPECT_TRUE(f.Log.Lines.empty());
  ListNestedZips(f.Ctx);
  EXPECT_EQ(f.Column(kColName), (V{"X.TXT", "IN.ZIP", "I1.TXT", "I2.TXT"}));
  EXPECT_EQ(f.Table.Row(2)[kColSource], "(IN.ZIP) UP.ZIP");
}
