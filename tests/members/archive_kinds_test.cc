// The kind table: MORQ.INI words and the choice of kind by signature.
#include "members/archive_kinds.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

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

// The scan behind a program stub is bounded: it covers kStubScanBytes, ends
// at the run's deadline, and a stub full of false RAR5 signatures (each
// claiming a 2 MiB header, or one just under the main header's bound) finds
// nothing, while the same archive behind a small stub is found.
TEST(ArchiveKinds, TheScanBehindAStubIsBounded) {
  std::ifstream in(std::string(MORQ_SOURCE_DIR) + "/tests/fixtures/rar/rar5_stored.rar", std::ios::binary);
  const std::string rar((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(rar.empty());
  std::string falseHeaders;
  while (falseHeaders.size() < (1u << 20))
    falseHeaders += std::string("Rar!\x1A\x07\x01\x00" "CRC!\xFF\xFF\x7F", 15) +
                    std::string("Rar!\x1A\x07\x01\x00" "CRC!\xFF\x7F", 14);
  KindSet all;
  all.Bits = ~0u;
  DecodeLimits noTime;
  noTime.Seconds = 0;
  const DecodeBudget over(noTime);
  const DecodeBudget plenty;
  struct Case {
    const char* What;
    std::string Bytes;
    const DecodeBudget* Clock;
    bool Found;
  } cases[] = {
      {"a small stub", "MZ" + std::string(1000, 'p') + rar, &plenty, true},
      {"false signatures first", "MZ" + falseHeaders + rar, &plenty, true},
      {"past the deadline", "MZ" + std::string(1000, 'p') + rar, &over, false},
      {"beyond the bytes scanned", "MZ" + std::string(kStubScanBytes, 'p') + rar, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ByteSource src;
    src.OpenBuffer({reinterpret_cast<const unsigned char*>(c.Bytes.data()), c.Bytes.size()});
    const KindFound found = FindArchiveKind(src, all, c.Clock);
    EXPECT_EQ(found.Row != nullptr, c.Found);
    if (c.Found) EXPECT_EQ(found.Row->Kind, ArchiveKind::Rar5);
  }
}
