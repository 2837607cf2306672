// The data-file check of morq-index seen through its keys: each kind of
// damage gives its line, in key order, whatever the batch and block sizes.
#include "tools/morq-index/record_check.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

// A board of 8 whole records and a torn ninth; MORQ.PTH holds 12 bytes.
class RecordCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct Row {
      const char* crc;
      int32_t position;
      int16_t length;
    } rows[] = {
        {"0000000A", 1, 3},  {"FFFFFFFF", 4, 3},  {"0000000c", 7, 3}, {"0000000E", 0, 3},
        {"0000000F", 10, 5}, {"00000010", 1, 0},  {"00000011", 10, 3}, {"00000013", -1, 0},
    };
    std::string dat;
    for (const Row& r : rows) dat += MakeIndexRecord(r.crc, "NAME.TXT", "010124", "010124", r.position, r.length);
    dat += "0000001";  // a torn record at the end
    dir.Write("MORQ.DAT", dat);
    dir.Write("MORQ.PTH", "ABCDEFGHIJKL");
    ASSERT_EQ(datFile.Open("MORQ.DAT", OpenMode::Random, Access::Read, Sharing::Default, kIndexRecordSize),
              FileError::None);
    ASSERT_EQ(pthFile.Open("MORQ.PTH", OpenMode::Binary, Access::Read), FileError::None);
  }

  std::pair<std::vector<std::string>, uint64_t> Check(size_t shown, RecordCheckLimits limits) {
    RecordCheck check(datFile, pthFile, shown, limits);
    // In key order, the records of each block of two met out of order.
    const std::pair<const char*, int32_t> keys[] = {
        {"0000000A0000", 1}, {"0000000B0000", 9}, {"0000000C0000", 3}, {"0000000D0000", 2},
        {"0000000E0000", 4}, {"0000000F0000", 5}, {"000000100000", 6}, {"000000110000", 7},
        {"000000120000", 0}, {"000000131001", 8}, {"000000140000", -5},
    };
    for (const auto& [key, rec] : keys) check.Add(key, rec);
    check.Finish();
    return {check.Problems().Texts(), check.Problems().Count()};
  }

  TempDir dir;
  ScopedCwd cwd{dir.path()};
  DosFile datFile, pthFile;
};

TEST_F(RecordCheckTest, EachDamageGivesItsLineInKeyOrderWhateverTheSizes) {
  const std::vector<std::string> expected = {
      "key 0000000B0000: record 9 is outside MORQ.DAT",
      "key 0000000C0000: record 3 holds CRC 0000000c",
      "key 0000000D0000: record 2 holds CRC FFFFFFFF",
      "key 0000000E0000: record 4 has its source text at 0 (length 3) outside MORQ.PTH",
      "key 0000000F0000: record 5 has its source text at 10 (length 5) outside MORQ.PTH",
      "key 000000120000: record 0 is outside MORQ.DAT",
      "MORQ.NDX: key \"000000131001\" is not a CRC and a suffix",
      "key 000000131001: record 8 has its source text at -1 (length 0) outside MORQ.PTH",
      "key 000000140000: record -5 is outside MORQ.DAT",
  };
  const RecordCheckLimits sizes[] = {{}, {3, 1 << 20, 2, 4}, {1, 1 << 20, 1, 1}, {4, 8, 3, 5}};
  for (const RecordCheckLimits& limits : sizes) {
    auto [texts, count] = Check(100, limits);
    EXPECT_EQ(texts, expected) << limits.batchKeys << " keys a batch";
    EXPECT_EQ(count, expected.size());
  }
  // Only the first problems are kept as text; all are counted.
  auto [texts, count] = Check(3, {2, 1 << 20, 2, 4});
  EXPECT_EQ(texts, std::vector<std::string>(expected.begin(), expected.begin() + 3));
  EXPECT_EQ(count, expected.size());
}

TEST(RecordCheckKeyForm, OnlyUpperHexAndASuffixUpTo1000) {
  for (const char* good : {"0123ABCD0000", "FFFFFFFF1000", "000000000999"}) EXPECT_TRUE(IsIndexKeyForm(good)) << good;
  for (const char* bad : {"0123abcd0000", "0123ABCD1001", "0123ABCG0000", "0123ABCD000", "0123ABCD00000",
                          "0123ABCD 000"})
    EXPECT_FALSE(IsIndexKeyForm(bad)) << bad;
}

}  // namespace
