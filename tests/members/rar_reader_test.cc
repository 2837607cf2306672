// The RAR 1.5-4 and RAR5 header walkers on libarchive's RAR samples: stored
// CRC-32s, solid and encrypted members, split volumes, BLAKE2-only members,
// encrypted headers, links and directories, Unicode names, a self-extractor,
// and every truncation of an archive.
#include "members/kinds/rar5_reader.h"
#include "members/kinds/rar_reader.h"

#include <gtest/gtest.h>

#include "tests/members/kind_fixture.h"

namespace {

using Rows = std::vector<std::string>;

// The struct adds nothing of its own. GoogleTest builds one fresh fixture object for each TEST_F,
// so a loop inside a test keeps working on the same Table and Log.
struct RarTest : KindFixture {};

// Each case gives the exact "name CRC" rows in listing order and the notes for members that get no
// row. The same member may appear twice, as test.txt does in rar.rar, and both rows are kept.
TEST_F(RarTest, ListsEverySampleAsZipWould) {
  struct Case {
    const char* File;
    ArchiveKind Kind;
    Rows Expected;
    Rows Notes;  // member notes, in order
  } cases[] = {
      {"rar.rar", ArchiveKind::Rar, {"test.txt BEC8A242", "test.txt BEC8A242"}, {}},
      {"rar4_encrypted.rar", ArchiveKind::Rar,
       {"a.txt EE5A6E55", "b.txt A9FA1485", "c.txt 949A3D35", "d.txt 26BAE125"}, {}},
      {"rar4_solid_encrypted.rar", ArchiveKind::Rar,
       {"a.txt EE5A6E55", "b.txt A9FA1485", "c.txt 949A3D35", "d.txt 26BAE125"}, {}},
      {"rar_compress_normal.rar", ArchiveKind::Rar,
       {"LibarchiveAddingTest.html 5E05A663", "test.txt BEC8A242",
        "LibarchiveAddingTest.html 5E05A663"}, {}},
      {"rar_unicode.rar", ArchiveKind::Rar,
       {"漢字長いファイル名long-filename-in-漢字.txt 426F9DDC", "abcdefghijklmnopqrsテスト.txt 15B6D005"}, {}},
      {"rar_multivolume_vol1.rar", ArchiveKind::Rar, {},
       {"ppmd_lzss_conversion_test.txt: split across volumes, the CRC-32 covers one piece"}},
      {"rar5_compressed.rar", ArchiveKind::Rar5, {"test.bin 7CCA70CD"}, {}},
      {"rar5_stored.rar", ArchiveKind::Rar5, {"helloworld.txt 95A043B4"}, {}},
      {"rar5_multiple_files_solid.rar", ArchiveKind::Rar5,
       {"test1.bin 7E13B2C6", "test2.bin F166AFCB", "test3.bin 9FB123D9", "test4.bin 10C43ED4"}, {}},
      {"rar5_symlink.rar", ArchiveKind::Rar5, {"file.txt 7D931721"}, {}},
      {"rar5_zip_in_rar.rar", ArchiveKind::Rar5, {"inner.zip 8571E12E", "real_after.txt F64DA62E"}, {}},
      {"rar5_blake2.rar", ArchiveKind::Rar5, {}, {"cebula.txt: no CRC-32 stored (BLAKE2 only)"}},
      {"rar5_encrypted.rar", ArchiveKind::Rar5, {"a.txt EE5A6E55", "c.txt 949A3D35"},
       {"b.txt: encrypted, its stored CRC-32 is mixed with the password",
        "d.txt: encrypted, its stored CRC-32 is mixed with the password"}},
      {"rar5_multiarchive_vol1.rar", ArchiveKind::Rar5, {},
       {"home/antek/temp/build/unrar5/libarchive/bin/bsdcat_test: split across volumes, the "
        "CRC-32 covers one piece"}},
      {"rar5_sfx.exe", ArchiveKind::Rar5, {"test.txt.txt 884863D2"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    // The sample is stored under a name that does not say RAR, so the kind has to come from the
    // bytes. This also covers the self-extractor, which starts with a program.
    CopyFixture(std::string("rar/") + c.File, "UP.BIN");
    bool listed = false;
    const KindRow* row = List("UP.BIN", &listed);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Kind, c.Kind);
    EXPECT_TRUE(listed);
    EXPECT_EQ(NamesAndCrcs(), c.Expected);
    Rows notes;
    // A note is logged as "UP.BIN member <note>, not identified". The prefix is 14 characters
    // long, so the substr drops it together with the suffix. For the BLAKE2 sample "cebula.txt: no
    // CRC-32 stored (BLAKE2 only)" is left to compare.
    for (const std::string& line : Log.Lines)
      if (line.rfind("UP.BIN member ", 0) == 0)
        notes.push_back(line.substr(14, line.size() - 14 - std::string(", not identified").size()));
    EXPECT_EQ(notes, c.Notes);
    // LastMember is the index of the last row, not a count, hence the <=.
    for (int i = 0; i <= Table.LastMember; ++i) {
      EXPECT_EQ(Table.Rows[size_t(i)][kColSource], "UP.BIN");
      // The check covers just the width of the date text, six characters, and not which date it
      // holds.
      EXPECT_EQ(Table.Rows[size_t(i)][kColDate].size(), 6u);
    }
  }
}

TEST_F(RarTest, EncryptedHeadersListNothing) {
  CopyFixture("rar/rar_encryption_header.rar", "UP.RAR");
  // It starts as true so that the false expected below must have been written by List.
  bool listed = true;
  ASSERT_NE(List("UP.RAR", &listed), nullptr);
  // The two results differ here: the kind is recognised, so the row is not null, but its members
  // could not be listed.
  EXPECT_FALSE(listed);  // the collect step lists the upload as one file
  EXPECT_EQ(Log.Lines.at(0), "UP.RAR: the RAR headers are encrypted, no member can be listed");
}

TEST_F(RarTest, AZipNamedRarIsNoRar) {
  CopyFixture("rar/rar5_stored.rar", "X.ZIP");
  ASSERT_NE(List("X.ZIP"), nullptr);  // a RAR named .ZIP is a RAR
  EXPECT_EQ(NamesAndCrcs(), Rows{"helloworld.txt 95A043B4"});
}

// The uncut archive is listed first as the reference. Each shorter length is then opened as a
// memory buffer and must give the first rows of that reference, unchanged and in the same order.
TEST_F(RarTest, EveryTruncationListsAPrefixAndNeverMore) {
  for (const char* file : {"rar4_encrypted.rar", "rar5_multiple_files_solid.rar", "rar_unicode.rar"}) {
    CopyFixture(std::string("rar/") + file, "W");
    const std::string whole = Dir.Read("W");
    ASSERT_NE(List("W"), nullptr);
    const Rows full = NamesAndCrcs();
    for (size_t len = 0; len < whole.size(); ++len) {
      ByteSource src;
      src.OpenBuffer({reinterpret_cast<const unsigned char*>(whole.data()), len});
      // Rows from the previous length must not remain, or they would be counted as found in this
      // one.
      Table = MemberTable();
      const KindFound found = FindArchiveKind(src, Ctx.Kinds);
      // A cut may leave too little to recognise the kind or to list it. That is an allowed result,
      // so there is nothing to compare.
      if (found.Row == nullptr || !ListArchiveKind(Ctx, src, found)) continue;
      const Rows got = NamesAndCrcs();
      // This has to be an ASSERT: std::equal below takes no end for full and would read past it if
      // got were longer.
      ASSERT_LE(got.size(), full.size()) << file << " " << len;
      EXPECT_TRUE(std::equal(got.begin(), got.end(), full.begin())) << file << " " << len;
    }
  }
}

// The zero bytes are added as counted strings, since a plain literal would end at its first zero.
TEST(RarBid, FalseSignaturesInAProgramAreNoArchive) {
  // Both signatures followed by headers whose CRCs do not match.
  std::string bytes = "MZ" + std::string(100, '\0') + "Rar!\x1A\x07" + std::string(1, '\0') +
                      std::string("\x00\x00\x73\x00\x00\x0D\x00", 7) + std::string(6, '\0') +
                      "Rar!\x1A\x07\x01" + std::string(1, '\0') + std::string(12, '\x01');
  ByteSource src;
  src.OpenBuffer({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  KindSet all;
  // With each bit set no kind is switched off, so the null row can only come from the bytes.
  all.Bits = ~0u;
  EXPECT_EQ(FindArchiveKind(src, all).Row, nullptr);
}

}  // namespace
