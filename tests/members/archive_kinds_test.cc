// The kind table: MORQ.INI words and the choice of kind by signature.
#include "members/archive_kinds.h"

#include <gtest/gtest.h>

TEST(ArchiveKinds, WordsNameKindsAndZipIsAlwaysOn) {
  std::vector<std::string> unknown;
  // A word that names no kind is collected in the list and does not stop the words after it: "gz"
  // is still switched on.
  KindSet set = KindsFromWords({"rar", "arj", "zoo", "gz"}, &unknown);
  EXPECT_TRUE(set.Has(ArchiveKind::Zip));
  EXPECT_TRUE(set.Has(ArchiveKind::Rar));
  EXPECT_TRUE(set.Has(ArchiveKind::Rar5));  // one word for both RAR generations
  EXPECT_TRUE(set.Has(ArchiveKind::Arj));
  EXPECT_TRUE(set.Has(ArchiveKind::Gz));
  EXPECT_FALSE(set.Has(ArchiveKind::SevenZip));
  EXPECT_EQ(unknown, std::vector<std::string>{"zoo"});
  // The list of unknown words may be null.
  EXPECT_FALSE(KindsFromWords({}, nullptr).AnyBesidesZip());
  EXPECT_FALSE(KindsFromWords({"zip"}, nullptr).AnyBesidesZip());
}

// A kind added before Count without a row in the table fails here.
TEST(ArchiveKinds, EveryKindHasOneRow) {
  for (unsigned k = 0; k < unsigned(ArchiveKind::Count); ++k)
    EXPECT_NE(KindRowOf(ArchiveKind(k)), nullptr) << k;
}

TEST(ArchiveKinds, PlainTextIsNoArchive) {
  // The text has the first six bytes of a RAR signature but a blank where the seventh belongs, and
  // "60 EA" is spelled out as characters.
  const std::string text = "Rar!\x1a\x07 is how a RAR starts; 60 EA is ARJ's id.\n";
  ByteSource src;
  src.OpenBuffer({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
  KindSet all;
  // With every kind switched on, only the signatures can be the reason that nothing is found.
  all.Bits = ~0u;
  EXPECT_EQ(FindArchiveKind(src, all).Row, nullptr);
}
