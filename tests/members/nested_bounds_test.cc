// The nested pass reads each nested ZIP in-process from its own header
// position: bombs stop at the bounds with a line each, same-named and decoy
// members give the right bytes, names never matter, an archive is decoded
// once however many ZIPs it holds, and a method this process does not
// decode goes to the external extractor by position.
#include <gtest/gtest.h>

#include <cstdlib>

#include "members/decode/decode_budget.h"
#include "tests/members/collector_fixture.h"
#include "tests/support/deflate.h"
#include "tests/support/zip_writer.h"

namespace {
using V = std::vector<std::string>;

std::string Inner(const std::string& tag = "") {
  return ZipWriter().Add("SECOND" + tag + ".TXT", "2nd" + tag).Add("THIRD.TXT", "3rd").Build();
}

class NestedBounds : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("PKUNZIP"); }
  // Lists UP.ZIP and runs the nested pass within `limits`.
  void Run(CollectorFixture& f, const DecodeLimits& limits = DecodeLimits()) {
    budget = std::make_unique<DecodeBudget>(limits);
    f.Ctx.Budget = budget.get();
    ASSERT_TRUE(ListZipMembers(f.Ctx));
    ListNestedZips(f.Ctx);
  }
  std::unique_ptr<DecodeBudget> budget;
};

}  // namespace

TEST_F(NestedBounds, BombStopsAtEachBoundWithItsLine) {
  // 40 MiB of zeros named BOMB.ZIP, about 40 KiB in the upload.
  const std::string upload = ZipWriter()
                                 .Add(ZeroBombMember("BOMB.ZIP", uint64_t(40) << 20))
                                 .Add("INNER.ZIP", Inner())
                                 .Build();
  struct Case {
    const char* what;
    DecodeLimits limits;
    std::string line;
    V names;
  };
  DecodeLimits archive;
  archive.ArchiveBytes = 1 << 20;
  DecodeLimits run;  // the bomb uses up the run: the next ZIP is not opened
  run.RunBytes = 2 << 20;
  DecodeLimits spilled;  // past the memory size, into the work directory, and stopped there
  spilled.ArchiveBytes = 20 << 20;
  DecodeLimits disk;
  disk.DiskMarginBytes = UINT64_MAX / 2;
  const V all = {"BOMB.ZIP", "INNER.ZIP", "SECOND.TXT", "THIRD.TXT"};
  Case cases[] = {
      {"archive", archive, "(stopped at the 1 MiB limit per archive)", all},
      {"run", run, "(stopped at the 2 MiB limit per run)", {"BOMB.ZIP", "INNER.ZIP"}},
      {"spilled", spilled, "(stopped at the 20 MiB limit per archive)", all},
      {"disk", disk, "(stopped: less than " + std::to_string((UINT64_MAX / 2) >> 0) + " bytes would stay free on disk)", all},
  };
  for (const Case& c : cases) {
    CollectorFixture f("UP.ZIP");
    f.Dir.Write("UP.ZIP", upload);
    Run(f, c.limits);
    EXPECT_EQ(f.Column(kColName), c.names) << c.what;
    ASSERT_FALSE(f.Log.Lines.empty()) << c.what;
    EXPECT_EQ(f.Log.Lines[0], "ZIP BOMB.ZIP within UP.ZIP NOT Processed! " + c.line) << c.what;
    EXPECT_LE(budget->RunProduced(), c.limits.ArchiveBytes + c.limits.RunBytes) << c.what;
    EXPECT_FALSE(f.Dir.Exists("MORQ.TMP")) << c.what;
  }
}

TEST_F(NestedBounds, OutputPastTheStatedSizeIsDamage) {
  ZipMember liar = DeflatedMember("LIAR.ZIP", Inner());
  liar.Unpacked = 10;
  CollectorFixture f("UP.ZIP");
  f.Dir.Write("UP.ZIP", ZipWriter().Add(liar).Build());
  Run(f);
  EXPECT_EQ(f.Column(kColName), (V{"LIAR.ZIP"}));
  EXPECT_EQ(f.Log.Lines, (V{"*** ERROR in UP.ZIP(LIAR.ZIP) - was NOT a .ZIP file or was damaged!"}));
}

TEST_F(NestedBounds, DecoysAndSameNamesGiveEachArchiveItsOwnBytes) {
  // An empty PKG/X.ZIP (CRC 0: no row of its own) before the real X.ZIP,
  // then two members stored under the very same name.
  CollectorFixture f("UP.ZIP");
  f.Dir.Write("UP.ZIP", ZipWriter()
                            .Add("PKG/X.ZIP", "")
                            .Add("X.ZIP", Inner("A"))
                            .Add(DeflatedMember("Y.ZIP", Inner("B")))
                            .Add(DeflatedMember("Y.ZIP", Inner("C")))
                            .Build());
  Run(f);
  EXPECT_EQ(f.Column(kColName), (V{"X.ZIP", "Y.ZIP", "Y.ZIP", "SECONDA.TXT", "THIRD.TXT",
                                   "SECONDB.TXT", "THIRD.TXT", "SECONDC.TXT", "THIRD.TXT"}));
  EXPECT_EQ(f.Log.Lines, (V{"UP.ZIP Stored with PATH information."}));
}

TEST_F(NestedBounds, NamesThatNoExtractorWouldFind) {
  // UTF-8 names, as Java and 7-Zip store them, under the C locale.
  const char* lang = std::getenv("LANG");
  setenv("LANG", "C", 1);
  setenv("LC_ALL", "C", 1);
  CollectorFixture f("UP.ZIP");
  f.Dir.Write("UP.ZIP", ZipWriter().Add("\xC3\x84RGER.ZIP", Inner()).Add("\xE2\x82\xAC.ZIP", Inner("E")).Build());
  Run(f);
  unsetenv("LC_ALL");
  if (lang) setenv("LANG", lang, 1);
  EXPECT_EQ(f.Column(kColName), (V{"\xC3\x84RGER.ZIP", "\xE2\x82\xAC.ZIP", "SECOND.TXT", "THIRD.TXT",
                                   "SECONDE.TXT", "THIRD.TXT"}));
  EXPECT_TRUE(f.Log.Lines.empty());
}

TEST_F(NestedBounds, ANestedArchiveIsDecodedOnceForAllTheZipsItHolds) {
  // INNER.ZIP holds a 40 MiB member and 50 small ZIPs: INNER.ZIP is decoded
  // once, the small ones once each, the large member never.
  ZipWriter inner;
  inner.Add(ZeroBombMember("BIG.DAT", uint64_t(40) << 20));
  uint64_t smallBytes = 0;
  for (int i = 0; i < 50; ++i) {
    std::string z = Inner(std::to_string(i));
    smallBytes += z.size();
    inner.Add("S" + std::to_string(i) + ".ZIP", z);
  }
  const std::string innerZip = inner.Build();
  CollectorFixture f("UP.ZIP");
  f.Dir.Write("UP.ZIP", ZipWriter().Add(DeflatedMember("INNER.ZIP", innerZip)).Build());
  Run(f);
  EXPECT_EQ(f.Table.LastMember, 1 + 1 + 50 + 100 - 1);
  EXPECT_EQ(f.Table.Rows[52][kColName], "SECOND0.TXT");
  EXPECT_EQ(f.Table.Rows[52][kColSource], "(S0.ZIP) UP.ZIP");
  EXPECT_EQ(budget->RunProduced(), innerZip.size() + smallBytes);
  EXPECT_TRUE(f.Log.Lines.empty());
}

TEST_F(NestedBounds, LargeNestedArchiveIsWalkedFromTheWorkDirectory) {
  // Past the size kept in memory: written to MORQ.TMP, walked, removed.
  std::string big(17 << 20, 'b');
  std::string inner = ZipWriter().Add("BIG.DAT", big).Add("INNER.ZIP", Inner()).Build();
  CollectorFixture f("UP.ZIP");
  f.Dir.Write("UP.ZIP", ZipWriter().Add(DeflatedMember("OUTER.ZIP", inner)).Build());
  Run(f);
  EXPECT_EQ(f.Column(kColName), (V{"OUTER.ZIP", "BIG.DAT", "INNER.ZIP", "SECOND.TXT", "THIRD.TXT"}));
  EXPECT_TRUE(f.Log.Lines.empty());
  EXPECT_FALSE(f.Dir.Exists("MORQ.TMP"));
}

TEST_F(NestedBounds, MethodsNotDecodedHereGoToTheExtractorByPosition) {
  CollectorFixture f("UP.ZIP");
  f.Dir.Write("in/SECOND.TXT", std::string(5000, 's'));
  if (RunTool({"zip", "-q", "-0", "../BZ.ZIP", "SECOND.TXT"}, f.Dir.path() + "/in") != 0 ||
      RunTool({"zip", "-q", "-Z", "bzip2", "UP.ZIP", "BZ.ZIP"}, f.Dir.path()) != 0)
    GTEST_SKIP() << "no zip with bzip2";
  Run(f);
  EXPECT_EQ(f.Column(kColName), (V{"BZ.ZIP", "SECOND.TXT"}));
  EXPECT_TRUE(f.Log.Lines.empty());
  EXPECT_FALSE(f.Dir.Exists("MORQ.TMP"));

  // The extractor gets the bounds as its limits.
  CollectorFixture g("UP.ZIP");
  g.Dir.Write("UP.ZIP", f.Dir.Read("UP.ZIP"));
  DecodeLimits small;
  small.ArchiveBytes = 100;
  Run(g, small);
  EXPECT_EQ(g.Column(kColName), (V{"BZ.ZIP"}));
  EXPECT_EQ(g.Log.Lines, (V{"ZIP BZ.ZIP within UP.ZIP NOT Processed! (stopped at the 100 bytes limit per archive)"}));
  EXPECT_FALSE(g.Dir.Exists("MORQ.TMP"));
}
