// The ARJ header walker on archives made by the arj tool: stored CRC-32s
// equal to the data's, garbled members, volumes, a self-extractor behind its
// stub, and every truncation of an archive.
#include "members/kinds/arj_reader.h"

#include <gtest/gtest.h>

#include <ctime>

#include "tests/members/kind_fixture.h"

namespace {

struct ArjTest : KindFixture {
  void SetUp() override {
    Dir.Write("HELLO.TXT", "Hello, world\n");
    std::string random(70000, '\0');
    uint32_t x = 12345;
    for (char& c : random) c = char((x = x * 1103515245u + 12345u) >> 24);
    Dir.Write("RAND.BIN", random);
    Dir.Write("SUB/ARCHIVE.H", "int x;\n");
    Dir.Write("EMPTY.TXT", "");
    Dir.Write("BIG.TXT", std::string(200000, 'a'));
  }
  std::vector<std::string> Expected() const {
    return {"HELLO.TXT " + CrcOfFile("HELLO.TXT"), "RAND.BIN " + CrcOfFile("RAND.BIN"),
            "ARCHIVE.H " + CrcOfFile("SUB/ARCHIVE.H")};
  }
};

TEST_F(ArjTest, ListsStoredCrcsAsZipWould) {
  for (const char* options : {"-m1", "-m4", "-m0", "-gsecret"}) {
    SCOPED_TRACE(options);
    std::remove((Dir.path() + "/T.ARJ").c_str());
    ASSERT_TRUE(Sh(std::string("arj a ") + options + " T.ARJ HELLO.TXT RAND.BIN SUB/ARCHIVE.H EMPTY.TXT"));
    const KindRow* row = List("T.ARJ");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Kind, ArchiveKind::Arj);
    // The empty member is written with CRC 00000000 and not kept, as in a ZIP.
    EXPECT_EQ(NamesAndCrcs(), Expected());
    EXPECT_EQ(Table.Rows[0][kColSource], "T.ARJ");
    // arj on this host stores Unix seconds: the date is today's.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char today[16];
    std::strftime(today, sizeof today, "%m%d%y", &local);
    EXPECT_EQ(Table.Rows[0][kColDate], today);
    EXPECT_EQ(Log.Lines, std::vector<std::string>{"T.ARJ Stored with PATH information."});
  }
}

TEST_F(ArjTest, SplitMembersGiveNoRow) {
  ASSERT_TRUE(Sh("arj a -v60K -y T.ARJ HELLO.TXT BIG.TXT RAND.BIN"));
  ASSERT_NE(List("T.ARJ"), nullptr);
  // RAND.BIN does not fit into the first volume: only its piece is here.
  EXPECT_EQ(NamesAndCrcs(),
            (std::vector<std::string>{"HELLO.TXT " + CrcOfFile("HELLO.TXT"), "BIG.TXT " + CrcOfFile("BIG.TXT")}));
  ASSERT_EQ(Log.Lines.size(), 1u);
  EXPECT_EQ(Log.Lines[0],
            "T.ARJ member RAND.BIN: split across volumes, the CRC-32 covers one piece, not identified");
}

TEST_F(ArjTest, SelfExtractorFoundBehindItsStub) {
  ASSERT_TRUE(Sh("arj a -je T.EXE HELLO.TXT RAND.BIN"));
  const KindRow* row = List("T.EXE");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->Kind, ArchiveKind::Arj);
  EXPECT_EQ(NamesAndCrcs(), (std::vector<std::string>{"HELLO.TXT " + CrcOfFile("HELLO.TXT"),
                                                      "RAND.BIN " + CrcOfFile("RAND.BIN")}));
}

TEST_F(ArjTest, EveryTruncationListsAPrefixAndNeverMore) {
  ASSERT_TRUE(Sh("arj a -m0 T.ARJ HELLO.TXT SUB/ARCHIVE.H"));
  const std::string whole = Dir.Read("T.ARJ");
  for (size_t len = 0; len < whole.size(); ++len) {
    ByteSource src;
    src.OpenBuffer({reinterpret_cast<const unsigned char*>(whole.data()), len});
    Table = MemberTable();
    const KindFound found = FindArchiveKind(src, Ctx.Kinds);
    if (found.Row == nullptr) continue;
    if (!ListArchiveKind(Ctx, src, found)) continue;  // no row: listed as one file
    ASSERT_LE(Table.LastMember, 1) << len;
    for (int i = 0; i <= Table.LastMember; ++i)
      EXPECT_EQ(NamesAndCrcs()[size_t(i)], Expected()[size_t(i) == 0 ? 0 : 2]) << len;
  }
}

TEST(ArjBid, AStrayIdIsNoHeader) {
  // An id with a plausible size but a wrong CRC-32, and one past the bound.
  std::string bytes = "\x60\xEA\x1E\x00" + std::string(30, '\x1E') + "\0\0\0\0";
  ByteSource src;
  src.OpenBuffer({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  EXPECT_FALSE(ArjBid(src, 0));
  bytes = std::string("\x60\xEA\x29\x0A", 4) + std::string(2601, '\0');
  src.OpenBuffer({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  EXPECT_FALSE(ArjBid(src, 0));
}

}  // namespace
