// The lines a kind's listing adds to the log are bounded: an entry that
// gives no row adds no PATH line, and the lines about members that are not
// identified stop at kMaxEntryLines, the rest told in one line.
#include "members/kind_listing.h"

#include <gtest/gtest.h>

#include "tests/members/kind_fixture.h"
#include "tests/support/zip_writer.h"

TEST_F(KindFixture, LinesAboutMembersWithoutARowAreBounded) {
  std::vector<ArcMember> members;
  for (int i = 0; i < kMaxEntryLines + 50; ++i) {
    ArcMember m;
    m.Name = "C" + std::to_string(i) + ".TXT";
    m.Data = "crushed";
    m.Method = 10;  // PAK's crushed: not decoded here
    members.push_back(m);
  }
  Dir.Write("UP.ARC", BuildArc(members));
  ASSERT_NE(List("UP.ARC"), nullptr);
  LogHeldEntryLines(Ctx);
  ASSERT_EQ(Log.Lines.size(), size_t(kMaxEntryLines) + 1);
  EXPECT_EQ(Log.Lines.back(), "*** UP.ARC: 50 more members without a row, not logged one by one");

  // Empty members under a directory give no row and no line.
  ASSERT_TRUE(Sh("mkdir -p d && for i in $(seq 1 300); do : > d/e$i; done && tar cf E.TAR d"));
  Ctx.EntryLines = 0;
  ASSERT_NE(List("E.TAR"), nullptr);
  LogHeldEntryLines(Ctx);
  EXPECT_TRUE(Log.Lines.empty()) << Log.Lines.size() << " " << Log.Lines[0];
}
