// The ZIP listing: names without their paths, CRC and date texts, rows that
// are overwritten for CRC 00000000, the 426-row limit, and the error line for
// an upload that is no readable ZIP.
#include <gtest/gtest.h>

#include <algorithm>

#include "dos/crc32.h"
#include "members/base/member_text.h"
#include "tests/members/collector_fixture.h"
#include "tests/support/zip_writer.h"

namespace {
using V = std::vector<std::string>;

// Builds members F0.TXT, F1.TXT and so on. Each has data, because an empty member has CRC 00000000
// and would leave no row.
std::string ManyMembers(int count) {
  ZipWriter w;
  for (int i = 0; i < count; ++i) w.Add("F" + std::to_string(i) + ".TXT", "data " + std::to_string(i));
  return w.Build();
}
}  // namespace

// Five entries go in and three rows come out. DIR/ and EMPTY.TXT have CRC 00000000, so the row
// written for each is used again by the next member.
TEST(ZipListing, NamesPathsCrcDatesAndSources) {
  CollectorFixture f("UP.ZIP");
  ZipMember ones;
  ones.Name = "ONES.BIN";
  // The stored CRC is set by hand. All bits set is a valid value and must not be taken for a
  // missing one.
  ones.Crc = 0xFFFFFFFFu;
  ZipMember small = ones;
  small.Name = "SMALL.BIN";
  // A small value shows that the text is padded with zeros to eight digits.
  small.Crc = 0x1234;
  small.Date = DosDateWord(2001, 2, 3);
  f.Dir.Write("UP.ZIP", ZipWriter()
                            .Add("DIR/SUB/FILE.TXT", "file", DosDateWord(1999, 12, 31))
                            .AddDir("DIR/")
                            .Add(ones)
                            .Add("EMPTY.TXT", "")
                            .Add(small)
                            .Build());
  ASSERT_TRUE(ListZipMembers(f.Ctx));
  EXPECT_EQ(f.Table.LastMember, 2);
  EXPECT_EQ(f.Column(kColName), (V{"FILE.TXT", "ONES.BIN", "SMALL.BIN"}));
  EXPECT_EQ(f.Column(kColCrc), (V{CrcText(Crc32(0, "file", 4)), "FFFFFFFF", "00001234"}));
  // The order is month, day, year: 31 December 1999 gives 123199 and 3 February 2001 gives 020301.
  // ONES.BIN was given no date, so the middle one is the writer's default.
  EXPECT_EQ(f.Column(kColDate), (V{"123199", "030705", "020301"}));
  EXPECT_EQ(f.Column(kColSource), (V{"UP.ZIP", "UP.ZIP", "UP.ZIP"}));
  EXPECT_EQ(f.Column(kColMark), (V{"", "", ""}));
  // The line comes once for each entry with a path. The directory entry counts too, although it
  // leaves no row.
  EXPECT_EQ(f.Log.Lines, (V{"UP.ZIP Stored with PATH information.", "UP.ZIP Stored with PATH information."}));
}

// Rows are numbered from 0, so 425 members end at row 424 and log nothing. With 426 the line is
// logged as soon as row 425 is filled, even though no member follows it.
TEST(ZipListing, TheLimitOf426Rows) {
  const std::string line = " More than  425  Zipfile members found in UP.ZIP - excess not processed.";
  struct Case {
    int members;
    int16_t last;
    V log;
  } cases[] = {{425, 424, {}}, {426, 425, {line}}, {500, 425, {line}}};
  for (const Case& c : cases) {
    CollectorFixture f("UP.ZIP");
    f.Dir.Write("UP.ZIP", ManyMembers(c.members));
    ASSERT_TRUE(ListZipMembers(f.Ctx));
    EXPECT_EQ(f.Table.LastMember, c.last) << c.members;
    EXPECT_EQ(f.Log.Lines, c.log) << c.members;
    // Members are numbered like the rows, so the last row must hold the member of the same number.
    EXPECT_EQ(f.Table.Rows[size_t(c.last)][kColName], "F" + std::to_string(c.last) + ".TXT");
  }
  // The 426th member has CRC 00000000: row 425 is written but not retained.
  CollectorFixture f("UP.ZIP");
  ZipWriter w;
  for (int i = 0; i < 425; ++i) w.Add("F" + std::to_string(i) + ".TXT", "x" + std::to_string(i));
  // LAST/ is the 426th entry and triggers the limit, so NEVER.TXT is not reached. The CRC of LAST/
  // is zero, which takes LastMember back to 424.
  w.AddDir("LAST/").Add("NEVER.TXT", "n");
  f.Dir.Write("UP.ZIP", w.Build());
  ASSERT_TRUE(ListZipMembers(f.Ctx));
  EXPECT_EQ(f.Table.LastMember, 424);
  EXPECT_EQ(f.Log.Lines, (V{line, "UP.ZIP Stored with PATH information."}));
}

TEST(ZipListing, DirectoriesOnlyLeaveNoRow) {
  CollectorFixture f("UP.ZIP");
  f.Dir.Write("UP.ZIP", ZipWriter().AddDir("A/").AddDir("A/B/").Add("A/EMPTY", "").Build());
  ASSERT_TRUE(ListZipMembers(f.Ctx));
  // An empty table has -1 as its last index, and the listing still counts as a success.
  EXPECT_EQ(f.Table.LastMember, -1);
  EXPECT_EQ(f.Log.Lines.size(), 3u);
}

TEST(ZipListing, NoReadableZipWritesTheErrorLine) {
  // An empty file is treated like any other file that is no ZIP.
  for (const char* content : {"just a text file", ""}) {
    CollectorFixture f("X.ZIP");
    f.Dir.Write("X.ZIP", content);
    EXPECT_FALSE(ListZipMembers(f.Ctx));
    EXPECT_EQ(f.Log.Lines, (V{"*** ERROR in X.ZIP - was NOT a .ZIP file or was damaged!"}));
  }
  CollectorFixture f("MISSING.ZIP");
  EXPECT_FALSE(ListZipMembers(f.Ctx));
  EXPECT_EQ(f.Log.Lines.size(), 1u);
}

TEST(ZipListing, LongNamesAreKeptWholeAndStreamedMembersAreListed) {
  CollectorFixture f("UP.ZIP");
  // The name has 104 characters, and the folder P/ in front of it must be cut off without
  // shortening the rest.
  std::string longName = std::string(100, 'L') + ".TXT";
  ZipMember d;
  d.Name = "STREAM.TXT";
  d.Data = "streamed";
  d.Descriptor = true;
  f.Dir.Write("UP.ZIP", ZipWriter().Add("P/" + longName, "long").Add(d).Add("LAST.TXT", "z").Build());
  ASSERT_TRUE(ListZipMembers(f.Ctx));
  EXPECT_EQ(f.Column(kColName), (V{longName, "STREAM.TXT", "LAST.TXT"}));
  EXPECT_EQ(f.Column(kColCrc)[1], CrcText(Crc32(0, "streamed", 8)));
}

TEST(ZipListing, RealArchiveFromTheZipTool) {
  CollectorFixture f("REAL.ZIP");
  f.Dir.Write("in/a.txt", std::string(5000, 'a'));
  f.Dir.Write("in/sub/b.txt", "bbb");
  // The tool also stores entries for the folders it walks. They have no data and so must not show
  // up among the names.
  if (RunTool({"zip", "-q", "-r", "REAL.ZIP", "in"}, f.Dir.path()) != 0) GTEST_SKIP() << "no zip tool";
  ASSERT_TRUE(ListZipMembers(f.Ctx));
  V names = f.Column(kColName);
  // The tool stores files in the order in which the file system returns them, so the names are
  // sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (V{"a.txt", "b.txt"}));
  // A stream-written archive: every member has a data descriptor.
  CollectorFixture g("PIPE.ZIP");
  g.Dir.Write("x.txt", "x data");
  // The first zip packs its standard input and names that member "-"; the second adds x.txt to the
  // finished archive.
  if (RunTool({"sh", "-c", "printf 'streamed bytes' | zip -q - - > PIPE.ZIP && zip -q PIPE.ZIP x.txt"},
              g.Dir.path()) != 0)
    GTEST_SKIP() << "zip cannot write to a pipe";
  ASSERT_TRUE(ListZipMembers(g.Ctx));
  EXPECT_EQ(g.Column(kColName), (V{"-", "x.txt"}));
}
