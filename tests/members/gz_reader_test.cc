// The plain .gz reader: one row named after the upload, the trailer's CRC-32
// checked against the data, several members, damage and the decode budget.
#include "members/kinds/gz_reader.h"

#include <gtest/gtest.h>

#include "members/decode/decode_budget.h"
#include "tests/members/kind_fixture.h"

namespace {

using Rows = std::vector<std::string>;

// NUMS.TXT holds the numbers 0 to 39999, one per line: 228,890 bytes, enough that the middle of
// its .gz lies in the compressed data and not in the header or trailer.
struct GzTest : KindFixture {
  void SetUp() override {
    std::string text;
    for (int i = 0; i < 40000; ++i) text += std::to_string(i) + "\n";
    Dir.Write("NUMS.TXT", text);
    Dir.Write("HELLO.TXT", "Hello, world\n");
  }
};

TEST_F(GzTest, OneRowNamedAfterTheUpload) {
  // -k keeps NUMS.TXT, which CrcOfFile reads again below.
  ASSERT_TRUE(Sh("gzip -k NUMS.TXT && mv NUMS.TXT.gz NUMS.TXT.GZ"));
  const KindRow* row = List("NUMS.TXT.GZ");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->Kind, ArchiveKind::Gz);
  EXPECT_EQ(NamesAndCrcs(), Rows{"NUMS.TXT " + CrcOfFile("NUMS.TXT")});
  EXPECT_EQ(Table.Rows[0][kColDate].size(), 6u);  // gzip keeps the file's time
  EXPECT_TRUE(Log.Lines.empty());

  ASSERT_TRUE(Sh("gzip -n -c HELLO.TXT > HELLO.TGZ"));  // no time stored, no .GZ to drop
  ASSERT_NE(List("HELLO.TGZ"), nullptr);
  EXPECT_EQ(NamesAndCrcs(), Rows{"HELLO.TGZ " + CrcOfFile("HELLO.TXT")});
  EXPECT_EQ(Table.Rows[0][kColDate], "");
}

TEST_F(GzTest, SeveralMembersGiveTheCrcOfTheWhole) {
  // Appending one .gz to another makes a valid file of two members, each with its own trailer; the
  // row must carry the CRC-32 of both outputs joined, which neither trailer holds.
  ASSERT_TRUE(Sh("gzip -c NUMS.TXT > T.GZ && gzip -c HELLO.TXT >> T.GZ && cat NUMS.TXT HELLO.TXT > BOTH"));
  ASSERT_NE(List("T.GZ"), nullptr);
  EXPECT_EQ(NamesAndCrcs(), Rows{"T " + CrcOfFile("BOTH")});
}

TEST_F(GzTest, AWrongTrailerOrDamagedDataGivesNoRow) {
  ASSERT_TRUE(Sh("gzip -c NUMS.TXT > T.GZ"));
  std::string bytes = Dir.Read("T.GZ");
  // A gzip trailer is the CRC-32 and then the size, four bytes each, so this is the CRC's lowest
  // byte. The signature is intact, so List still finds the kind.
  bytes[bytes.size() - 8] ^= 1;  // the stored CRC-32
  Dir.Write("T.GZ", bytes);
  ASSERT_NE(List("T.GZ"), nullptr);
  EXPECT_EQ(Table.LastMember, -1);
  EXPECT_EQ(Log.Lines, Rows{"T.GZ member T: its data does not match the stored CRC-32, not identified"});

  // The same flip again restores the CRC, leaving the middle byte as the only damage.
  bytes[bytes.size() - 8] ^= 1;
  bytes[bytes.size() / 2] ^= 0x55;
  Dir.Write("T.GZ", bytes);
  ASSERT_NE(List("T.GZ"), nullptr);
  EXPECT_EQ(Table.LastMember, -1);
  ASSERT_EQ(Log.Lines.size(), 1u);
}

TEST_F(GzTest, TheBudgetEndsTheDecode) {
  // The zeros pack small but decode to 3,000,000 bytes, past the 1,048,576 allowed below, so an
  // intact file gives no row.
  ASSERT_TRUE(Sh("head -c 3000000 /dev/zero | gzip -c > Z.GZ"));
  DecodeLimits limits;
  limits.ArchiveBytes = 1 << 20;
  DecodeBudget budget(limits);
  Ctx.Budget = &budget;
  ASSERT_NE(List("Z.GZ"), nullptr);
  EXPECT_EQ(Table.LastMember, -1);
  ASSERT_EQ(Log.Lines.size(), 1u);
  EXPECT_EQ(Log.Lines[0].rfind("Z.GZ member Z: not decoded to its end - ", 0), 0u) << Log.Lines[0];
  // Ctx belongs to the fixture and outlives the local budget it points to.
  Ctx.Budget = nullptr;
}

TEST_F(GzTest, EveryTruncationGivesNoRowOrTheRightOne) {
  ASSERT_TRUE(Sh("gzip -c HELLO.TXT > T.GZ"));
  const std::string whole = Dir.Read("T.GZ");
  for (size_t len = 0; len < whole.size(); ++len) {
    Dir.Write("C.GZ", whole.substr(0, len));
    // List sets this only once a kind is found; a cut too short for the signature is skipped.
    bool listed = true;
    if (List("C.GZ", &listed) == nullptr) continue;
    EXPECT_FALSE(listed && Table.LastMember >= 0) << len;
  }
}

}  // namespace
