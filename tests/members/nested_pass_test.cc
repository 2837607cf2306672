// The nested-ZIP pass: ".ZIP" members extracted into MORQ.TMP and listed with
// their own source text, the limits, the failure lines, and member names that
// must never reach a shell, an option, another member or a path outside the
// work directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "tests/members/collector_fixture.h"
#include "tests/support/zip_writer.h"

namespace {
using V = std::vector<std::string>;

std::string Inner() { return ZipWriter().Add("SECOND.TXT", "2nd").Add("THIRD.TXT", "3rd").Build(); }

// Lists UP.ZIP and runs the nested pass.
void ListWithNested(CollectorFixture& f) {
  ASSERT_TRUE(ListZipMembers(f.Ctx));
  ListNestedZips(f.Ctx);
}

class NestedZips : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("PKUNZIP"); }
};
}  // namespace

TEST_F(NestedZips, MembersOfAnInnerZipFollowItsRow) {
  CollectorFixture f("UP.ZIP");
  f.Dir.Write("UP.ZIP", ZipWriter().Add("FIRST.TXT", "1st").Add("INNER.ZIP", Inner()).Build());
  ListWithNested(f);
  EXPECT_EQ(f.Column(kColName), (V{"FIRST.TXT", "INNER.ZIP", "SECOND.TXT", "THIRD.TXT"}));
  EXPECT_EQ(f.Column(kColSource), (V{"UP.ZIP", "UP.ZIP", "(INNER.ZIP) UP.ZIP", "(INNER.ZIP) UP.ZIP"}));
  EXPECT_TRUE(f.Log.Lines.empty());
  EXPECT_FALSE(f.Dir.Exists("MORQ.TMP"));
}

TEST_F(NestedZips, LowerCaseNamesDirectoriesAndPathsInside) {
  CollectorFixture f("UP.ZIP");
  std::string dirsOnly = ZipWriter().AddDir("A/").AddDir("A/B/").Build();
  f.Dir.Write("UP.ZIP", ZipWriter()
                            .Add("inner.zip", Inner())
                            .Add("DIRS.ZIP", dirsOnly)
                            .Add("SUB/DEEP.ZIP", Inner())
                            .Build());
  ListWithNested(f);
  EXPECT_EQ(f.Column(kColName), (V{"inner.zip", "DIRS.ZIP", "DEEP.ZIP", "SECOND.TXT", "THIRD.TXT"}));
  EXPECT_EQ(f.Table.Rows[3][kColSource], "(DEEP.ZIP) UP.ZIP");
}

TEST_F(NestedZips, FailedExtractionAndNoZipInside) {
  CollectorFixture f("UP.ZIP");
  f.Dir.Write("UP.ZIP", ZipWriter().Add("A.TXT", "a").Add("FAKE.ZIP", "no zip at all").Build());
  ListWithNested(f);
  EXPECT_EQ(f.Column(kColName), (V{"A.TXT", "FAKE.ZIP"}));
  EXPECT_EQ(f.Log.Lines, (V{"*** ERROR in UP.ZIP(FAKE.ZIP) - was NOT a .ZIP file or was damaged!"}));
  EXPECT_FALSE(f.Dir.Exists("MORQ.TMP"));

  CollectorFixture g("UP.ZIP");
  g.Dir.Write("UP.ZIP", ZipWriter().Add("INNER.ZIP", Inner()).Build());
  setenv("PKUNZIP", "/nonexistent/pkunzip", 1);
  ListWithNested(g);
  unsetenv("PKUNZIP");
  EXPECT_EQ(g.Column(kColName), (V{"INNER.ZIP"}));
  // A missing extractor is no damage of the upload: the line names it.
  EXPECT_EQ(g.Log.Lines, (V{"*** INNER.ZIP within UP.ZIP NOT checked: it needs /nonexistent/pkunzip, "
                            "which is not found; run morq-index config (PKUNZIP names it)"}));
  EXPECT_EQ(g.Ctx.Unchecked, 1);

  // One that is there and fails is the usual line.
  CollectorFixture h("UP.ZIP");
  h.Dir.Write("UP.ZIP", ZipWriter().Add("INNER.ZIP", Inner()).Build());
  setenv("PKUNZIP", "/bin/false", 1);
  ListWithNested(h);
  unsetenv("PKUNZIP");
  EXPECT_EQ(h.Log.Lines, (V{"*** ERROR in UP.ZIP(INNER.ZIP) - was NOT a .ZIP file or was damaged!"}));
  EXPECT_EQ(h.Ctx.Unchecked, 0);
}

TEST_F(NestedZips, WorkDirectoryOfARunThatIsGoneIsRemovedFirst) {
  CollectorFixture f("UP.ZIP");
  f.Dir.Write("UP.ZIP", ZipWriter().Add("INNER.ZIP", Inner()).Add("AGAIN.ZIP", Inner()).Build());
  f.Dir.Write("MORQ.TMP/INNER.ZIP", ZipWriter().Add("STALE.TXT", "old run").Build());
  ListWithNested(f);
  EXPECT_EQ(f.Column(kColName),
            (V{"INNER.ZIP", "AGAIN.ZIP", "SECOND.TXT", "THIRD.TXT", "SECOND.TXT", "THIRD.TXT"}));
  EXPECT_TRUE(f.Log.Lines.empty());
  EXPECT_FALSE(f.Dir.Exists("MORQ.TMP"));
}

TEST_F(NestedZips, NoRowBeyond425) {
  // 424 files, then the inner ZIP in row 424 and one more file in row 425:
  // the table is full before the inner ZIP is opened.
  CollectorFixture f("UP.ZIP");
  ZipWriter w;
  for (int i = 0; i < 424; ++i) w.Add("F" + std::to_string(i) + ".TXT", "d" + std::to_string(i));
  w.Add("INNER.ZIP", Inner()).Add("LAST.TXT", "last");
  f.Dir.Write("UP.ZIP", w.Build());
  ListWithNested(f);
  EXPECT_EQ(f.Table.LastMember, 425);
  EXPECT_EQ(f.Log.Lines,
            (V{" More than  425  Zipfile members found in UP.ZIP - excess not processed.",
               "More than  425  Zipfile members found in UP.ZIP - excess not processed."}));

  // 423 files and the inner ZIP: its first member takes row 424, its second
  // the last free row 425 after the limit line.
  CollectorFixture g("UP.ZIP");
  ZipWriter x;
  for (int i = 0; i < 423; ++i) x.Add("F" + std::to_string(i) + ".TXT", "d" + std::to_string(i));
  x.Add("INNER.ZIP", ZipWriter().Add("S1", "1").Add("S2", "2").Add("S3", "3").Build());
  g.Dir.Write("UP.ZIP", x.Build());
  ListWithNested(g);
  EXPECT_EQ(g.Table.LastMember, 425);
  EXPECT_EQ(g.Table.Rows[424][kColName], "S1");
  EXPECT_EQ(g.Table.Rows[425][kColName], "S2");
  EXPECT_EQ(g.Table.Rows[425][kColSource], "(INNER.ZIP) UP.ZIP");
  EXPECT_EQ(g.Log.Lines,
            (V{"More than  425  Zipfile members found in UP.ZIP - excess not processed."}));
}

TEST_F(NestedZips, HostileMemberNamesStayInside) {
  CollectorFixture f("UP.ZIP");
  const char* names[] = {"A;TOUCH PWNED.ZIP", "$(touch PWNED).ZIP", "..\\..\\EVIL.ZIP",
                         "-O.ZIP", "`touch PWNED`.ZIP", "A*.ZIP", "..", "X|Y.ZIP"};
  ZipWriter w;
  for (const char* n : names) w.Add(n, Inner());
  f.Dir.Write("UP.ZIP", w.Build());
  ListWithNested(f);
  EXPECT_FALSE(f.Dir.Exists("PWNED"));
  EXPECT_FALSE(f.Dir.Exists("EVIL.ZIP"));
  EXPECT_FALSE(f.Dir.Exists("../EVIL.ZIP"));
  EXPECT_FALSE(f.Dir.Exists("MORQ.TMP"));
  // The bytes are read by position, so no name ever reaches a program or
  // a path: every one is listed under its own source text.
  EXPECT_TRUE(f.Log.Lines.empty());
  V sources;
  for (int i = 0; i <= f.Table.LastMember; ++i)
    if (f.Table.Rows[size_t(i)][kColName] == "SECOND.TXT") sources.push_back(f.Table.Rows[size_t(i)][kColSource]);
  EXPECT_EQ(sources, (V{"(A;TOUCH PWNED.ZIP) UP.ZIP", "($(touch PWNED).ZIP) UP.ZIP",
                        "(..\\..\\EVIL.ZIP) UP.ZIP", "(-O.ZIP) UP.ZIP", "(`touch PWNED`.ZIP) UP.ZIP",
                        "(A*.ZIP) UP.ZIP", "(X|Y.ZIP) UP.ZIP"}));
}

TEST_F(NestedZips, SymbolicLinkMemberIsNeverFollowed) {
  CollectorFixture f("UP.ZIP");
  f.Dir.Write("real/TARGET.ZIP", Inner());
  if (symlink("../real/TARGET.ZIP", (f.Dir.path() + "/LINK.ZIP").c_str()) != 0) GTEST_SKIP();
  if (RunTool({"zip", "-q", "-y", "UP.ZIP", "LINK.ZIP"}, f.Dir.path()) != 0) GTEST_SKIP() << "no zip";
  ListWithNested(f);
  EXPECT_EQ(f.Column(kColName), (V{"LINK.ZIP"})) << "the link's target is not listed";
  EXPECT_EQ(f.Log.Lines, (V{"*** ERROR in UP.ZIP(LINK.ZIP) - was NOT a .ZIP file or was damaged!"}));
}

TEST_F(NestedZips, ZipsInsideNestedZipsComeFromTheArchiveThatHoldsThem) {
  CollectorFixture f("UP.ZIP");
  std::string deep = ZipWriter().Add("DEEP.TXT", "deepest").Build();
  // The same name at two levels, and a same-named member in the upload
  // itself that must not be taken for the inner one.
  std::string outer = ZipWriter().Add("A.ZIP", ZipWriter().Add("D.ZIP", deep).Build()).Build();
  f.Dir.Write("UP.ZIP", ZipWriter().Add("A.ZIP", outer).Add("X/D.ZIP", Inner()).Build());
  ListWithNested(f);
  EXPECT_EQ(f.Column(kColName), (V{"A.ZIP", "D.ZIP", "A.ZIP", "SECOND.TXT", "THIRD.TXT", "D.ZIP",
                                   "DEEP.TXT"}));
  EXPECT_EQ(f.Table.Rows[6][kColSource], "(D.ZIP) UP.ZIP");
  EXPECT_EQ(f.Log.Lines, (V{"UP.ZIP Stored with PATH information."}));
  EXPECT_FALSE(f.Dir.Exists("MORQ.TMP"));
}

TEST_F(NestedZips, AZipThatHoldsItselfStopsAtTheDepthLimit) {
  // Each level holds the next; deeper than eight levels nothing is opened.
  std::string zip = ZipWriter().Add("END.TXT", "end").Build();
  for (int i = 0; i < 12; ++i) zip = ZipWriter().Add("R.ZIP", zip).Build();
  CollectorFixture f("UP.ZIP");
  f.Dir.Write("UP.ZIP", zip);
  ListWithNested(f);
  EXPECT_EQ(f.Table.LastMember, 8);  // the upload's row and eight levels
  EXPECT_EQ(f.Log.Lines, (V{"ZIP R.ZIP within UP.ZIP NOT Processed!"}));
}

TEST_F(NestedZips, InsideASelfExtractingUpload) {
  CollectorFixture f("SFX.EXE");
  f.Dir.Write("SFX.EXE", ZipWriter()
                             .Prefix("MZ" + std::string(3000, '\x90'))
                             .AbsoluteOffsets()  // as zip -A leaves them
                             .Add("FIRST.TXT", "1st")
                             .Add("INNER.ZIP", Inner())
                             .Build());
  ASSERT_EQ(HasZipEnd("SFX.EXE", true), 1);
  ScanSfxMembers(f.Ctx);
  ListNestedZips(f.Ctx);
  EXPECT_EQ(f.Column(kColName), (V{"FIRST.TXT", "INNER.ZIP", "SECOND.TXT", "THIRD.TXT"}));
  EXPECT_EQ(f.Table.Rows[3][kColSource], "(INNER.ZIP) SFX.EXE");
  EXPECT_TRUE(f.Log.Lines.empty());
}

TEST_F(NestedZips, SameNamedZipsInDifferentDirectoriesAreEachListed) {
  CollectorFixture f("UP.ZIP");
  f.Dir.Write("UP.ZIP", ZipWriter()
                            .Add("A/X.ZIP", ZipWriter().Add("HARMLESS.TXT", "h").Build())
                            .Add("B/X.ZIP", ZipWriter().Add("HIDDEN.TXT", "dup").Build())
                            .Build());
  ListWithNested(f);
  EXPECT_EQ(f.Column(kColName), (V{"X.ZIP", "X.ZIP", "HARMLESS.TXT", "HIDDEN.TXT"}));
  for (const std::string& line : f.Log.Lines) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
}
