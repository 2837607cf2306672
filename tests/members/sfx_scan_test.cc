// The self-extracting scan: the end-signature search (block and byte search,
// signatures across block borders), the walk from the first local header that
// keeps every entry, its own log lines and the three-digit year numbers.
#include <gtest/gtest.h>

#include "tests/members/collector_fixture.h"
#include "tests/support/zip_writer.h"

namespace {
using V = std::vector<std::string>;

// The ZIP end-of-central-directory signature, four bytes, so writing it over four others keeps a
// file's length.
const std::string kEnd = "PK\x05\x06";
const std::string kLocal = "PK\x03\x04";

// After "MZ" come lower-case letters only, starting with 'c' at index 2, so the filler cannot form
// a "PK" signature by chance. The two letters are there for any size: Program(0) is 2 bytes long.
std::string Program(size_t size) {
  std::string p = "MZ";
  for (size_t i = 2; i < size; ++i) p += char('a' + i % 26);
  return p;
}

// `size` bytes with the end signature at `at` (none when at is npos).
std::string WithEndAt(size_t size, size_t at) {
  // The signature overwrites four bytes, so `at` may be at most size - 4 if the size is to stay.
  // At 0 it replaces the "MZ" as well.
  std::string s = Program(size);
  if (at != std::string::npos) s.replace(at, 4, kEnd);
  return s;
}
}  // namespace

// The search reads 1024-byte blocks from the end of the file. With 5000 bytes a signature at 3974
// lies half on each side of the border at 3976, one at 902 half on each side of 904, and one at
// 900 ends exactly at that border.
TEST(SfxScan, HasZipEndFindsTheSignatureEverywhere) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  const size_t npos = std::string::npos;
  struct Case {
    size_t size, at;
    int16_t found;
  } cases[] = {
      {1000, npos, 0}, {1000, 0, 1},    {1000, 996, 1},  {1000, 500, 1},
      {1024, 0, 1},    {1024, 1020, 1}, {1024, npos, 0}, {4, 0, 1},
      {3, npos, 0},    {0, npos, 0},    {5000, 0, 1},    {5000, 4996, 1},
      // Across the border of the last two blocks, and of a block and the
      // byte-searched head (5000 - 4 * 1024 = 904).
      {5000, 5000 - 1024 - 2, 1}, {5000, 904 - 2, 1}, {5000, 904 - 4, 1},
      {3000000, 1500001, 1}, {3000000, npos, 0},
  };
  for (const Case& c : cases) {
    dir.Write("P.EXE", WithEndAt(c.size, c.at));
    // Both values of the flag must give the same answer for the same file.
    EXPECT_EQ(HasZipEnd("P.EXE", true), c.found) << c.size << " at " << c.at;
    EXPECT_EQ(HasZipEnd("P.EXE", false), c.found) << c.size << " at " << c.at;
  }
  EXPECT_EQ(HasZipEnd("MISSING.EXE", true), 0);
  EXPECT_FALSE(dir.Exists("MISSING.EXE")) << "a missing upload is never created";
}

// Unlike the ZIP listing, this scan keeps the directory entry: it takes row 1 with an empty name
// and CRC 00000000. LastMember is therefore 3, the index of the fourth row.
TEST(SfxScan, ThreeFilesAndADirectoryGiveFourRows) {
  CollectorFixture f("SFX.EXE");
  f.Dir.Write("SFX.EXE", ZipWriter()
                             .Prefix(Program(3000))
                             .Add("ONE.TXT", "1", DosDateWord(1999, 12, 31))
                             .AddDir("DIR/")
                             .Add("DIR/TWO.TXT", "2", DosDateWord(2001, 2, 3))
                             .Add("THREE.TXT", "3", DosDateWord(2044, 1, 9))
                             .Build());
  ASSERT_EQ(HasZipEnd("SFX.EXE", true), 1);
  ScanSfxMembers(f.Ctx);
  EXPECT_EQ(f.Table.LastMember, 3);
  EXPECT_EQ(f.Column(kColName), (V{"ONE.TXT", "", "TWO.TXT", "THREE.TXT"}));
  EXPECT_EQ(f.Column(kColCrc)[1], "00000000");
  // Month, day and two-digit year, so 2001 gives 01 and 2044 gives 44. The directory was added
  // without a date and shows the writer's default.
  EXPECT_EQ(f.Column(kColDate), (V{"123199", "030705", "020301", "010944"}));
  EXPECT_EQ(f.Column(kColSource), (V{"SFX.EXE", "SFX.EXE", "SFX.EXE", "SFX.EXE"}));
  // One line for each entry with a slash in its name, here DIR/ and DIR/TWO.TXT.
  EXPECT_EQ(f.Log.Lines, (V{"SFX.EXE stored with PATH information.", "SFX.EXE stored with PATH information."}));
}

// The last row here is 424, one less than in the ZIP listing. Exactly 425 entries fit without a
// line; with 430 the line is written once, not once for each of the five left out.
TEST(SfxScan, LimitOf425Rows) {
  const std::string line = "More than  425  Zipmembers found in SFX.EXE - Excess not processed.";
  struct Case {
    int members;
    int16_t last;
    V log;
  } cases[] = {{425, 424, {}}, {430, 424, {line}}, {1, 0, {}}};
  for (const Case& c : cases) {
    CollectorFixture f("SFX.EXE");
    ZipWriter w;
    w.Prefix(Program(2000));
    for (int i = 0; i < c.members; ++i) w.AddDir("E" + std::to_string(i));  // CRC 0, still kept
    f.Dir.Write("SFX.EXE", w.Build());
    ScanSfxMembers(f.Ctx);
    EXPECT_EQ(f.Table.LastMember, c.last) << c.members;
    EXPECT_EQ(f.Log.Lines, c.log) << c.members;
  }
}

TEST(SfxScan, FirstHeaderAcrossABlockBorderAndNoHeaderAtAll) {
  // The local header's four-byte signature is split two and two at 1022, starts a block at 1024,
  // and has its last byte alone in the next block at 2045. The prefix for 0 is just "MZ".
  for (size_t prefix : {size_t(1022), size_t(1024), size_t(0), size_t(2045)}) {
    CollectorFixture f("SFX.EXE");
    f.Dir.Write("SFX.EXE", ZipWriter().Prefix(Program(prefix)).Add("A.TXT", "a").Build());
    ScanSfxMembers(f.Ctx);
    EXPECT_EQ(f.Column(kColName), (V{"A.TXT"})) << prefix;
  }
  CollectorFixture f("P.EXE");
  // An end signature without any local header: HasZipEnd would accept such a file, yet the scan
  // finds no start and leaves the table empty without a log line.
  f.Dir.Write("P.EXE", WithEndAt(3000, 10));
  ScanSfxMembers(f.Ctx);
  EXPECT_EQ(f.Table.LastMember, -1);
  EXPECT_TRUE(f.Log.Lines.empty());
}

// The walk has to get past a member whose sizes follow its data and one with ZIP64 sizes to reach
// LAST.TXT. Both offset styles must give the same rows, whether offsets count from the first ZIP
// byte or from the start of the file.
TEST(SfxScan, DescriptorsAndZip64AndAbsoluteOffsets) {
  ZipMember d;
  d.Name = "STREAM.TXT";
  d.Data = "streamed data";
  d.Descriptor = true;
  ZipMember z;
  z.Name = "WIDE.BIN";
  z.Data = std::string(100, 'w');
  z.Zip64 = true;
  z.Zip64Local = false;
  for (bool absolute : {false, true}) {
    CollectorFixture f("SFX.EXE");
    f.Dir.Write("SFX.EXE", ZipWriter()
                               .Prefix(Program(1500))
                               .AbsoluteOffsets(absolute)
                               .Add(d)
                               .Add(z)
                               .Add("LAST.TXT", "l")
                               .Zip64End()
                               .Build());
    ScanSfxMembers(f.Ctx);
    EXPECT_EQ(f.Column(kColName), (V{"STREAM.TXT", "WIDE.BIN", "LAST.TXT"})) << absolute;
    // A streamed member's local header carries no CRC by the ZIP format, so a walk that trusted
    // that field would show zeros here.
    EXPECT_NE(f.Table.Rows[0][kColCrc], "00000000");
  }
}

// The year is printed as years since 1900, so 2001 becomes 101 and 2107 becomes 207. Nothing is
// range-checked: word 0 gives month 0, day 0 and 1980, and 0xFFFF gives month 15.
TEST(SfxScan, DosDateText) {
  EXPECT_EQ(DosDateText(DosDateWord(2001, 2, 3)), "02/03/101");
  EXPECT_EQ(DosDateText(DosDateWord(1999, 12, 31)), "12/31/99");
  EXPECT_EQ(DosDateText(DosDateWord(2107, 12, 31)), "12/31/207");
  EXPECT_EQ(DosDateText(0), "00/00/80");
  EXPECT_EQ(DosDateText(0xFFFF), "15/31/207");
}

// Overwrites six bytes behind the program part in each of 300 rounds. The fixed seed makes a
// failing round repeatable.
TEST(SfxScan, HostileBytesAfterThePrefix) {
  uint32_t seed = 99;
  // A linear congruential generator that wraps at 32 bits. Its low bits repeat quickly, so the
  // byte values below are taken from bit 16 upwards.
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  std::string base = ZipWriter().Prefix(Program(1100)).Add("A.TXT", "a").Add("B/C.TXT", "c").Build();
  for (int round = 0; round < 300; ++round) {
    CollectorFixture f("SFX.EXE");
    std::string bytes = base;
    for (int k = 0; k < 6; ++k) bytes[1100 + next() % (bytes.size() - 1100)] = char(next() >> 16);
    f.Dir.Write("SFX.EXE", bytes);
    (void)HasZipEnd("SFX.EXE", true);
    ScanSfxMembers(f.Ctx);
    // Damaged entries may be listed or dropped, so the rows are not compared; the index just has
    // to stay between -1, the empty table, and 424, the scan's last row.
    EXPECT_GE(f.Table.LastMember, -1);
    EXPECT_LE(f.Table.LastMember, 424);
  }
}
