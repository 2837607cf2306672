// The single-file collector: one row with the whole file's CRC-32, an empty
// file's CRC 00000000, and the line for a file that cannot be read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/members/collector_fixture.h"

namespace {
using V = std::vector<std::string>;
}

TEST(SingleFile, OneRowWithTheWholeFilesCrc) {
  CollectorFixture f("NOTES.TXT");
  f.Table.Rows[0][kColDate] = "left over";
  f.Dir.Write("NOTES.TXT", "123456789");
  ListSingleFile(f.Ctx);
  EXPECT_EQ(f.Table.LastMember, 0);
  EXPECT_EQ(f.Table.Rows[0], (MemberRow{"", "NOTES.TXT", "CBF43926", "", "NOTES.TXT", ""}));
  EXPECT_TRUE(f.Log.Lines.empty());
}

TEST(SingleFile, EmptyAndUnreadableFiles) {
  CollectorFixture f("EMPTY.TXT");
  f.Dir.Write("EMPTY.TXT", "");
  ListSingleFile(f.Ctx);
  EXPECT_EQ(f.Table.Rows[0][kColCrc], "00000000");
  EXPECT_TRUE(f.Log.Lines.empty()) << "an empty file's CRC-32 is 00000000";

  CollectorFixture g("GONE.TXT");
  ListSingleFile(g.Ctx);
  EXPECT_EQ(g.Table.LastMember, 0);
  EXPECT_EQ(g.Table.Rows[0][kColCrc], "00000000");
  EXPECT_EQ(g.Log.Lines, (V{"*** ERROR in GONE.TXT - could NOT be read!"}));

  CollectorFixture h("DIR.TXT");
  mkdir("DIR.TXT", 0755);
  ListSingleFile(h.Ctx);
  EXPECT_EQ(h.Log.Lines.size(), 1u);
}
