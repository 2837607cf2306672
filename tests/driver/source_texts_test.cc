// The source texts of many records read at once give, for every record,
// what reading its record and then its text alone gives: records at both
// ends of the files, torn and damaged ones, texts cut by the end of
// MORQ.PTH, the same record twice, and places far apart.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dos/bytes.h"
#include "driver/index_calls.h"
#include "tests/support/temp_dir.h"

namespace {

// The text record n names, read the plain way: the record, then the text.
std::string OneByOne(RunState& s, int32_t n) {
  std::string record;
  IndexRecordFields r;
  if (n < 1 || s.Dat.ReadRecord(n, record) < size_t(kIndexRecordSize) || !ParseIndexRecord(record, r))
    return {};
  if (r.PathPosition < 1 || r.PathLength <= 0) return {};
  std::string text(size_t(r.PathLength), '\0');
  text.resize(s.Pth.ReadAt(r.PathPosition, text.data(), text.size()));
  return text;
}

TEST(SourceTexts, ManyAtOnceAsEachAlone) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  std::mt19937 rng(11);
  // 3,000 records whose texts follow one another, with a stretch of 2 MiB of
  // other text in the middle (places far apart) and damaged records here and there.
  std::string dat, pth;
  for (int i = 0; i < 3000; ++i) {
    if (i == 1500) pth += std::string(size_t(2) << 20, '-');
    std::string text = "D:\\UP\\F" + std::to_string(i / 50) + ".ZIP";
    int32_t pos = int32_t(pth.size() + 1);
    int16_t len = int16_t(text.size());
    if (i % 97 == 5) pos = 0;                                // no position
    if (i % 89 == 7) len = -3;                               // no length
    if (i % 83 == 9) pos = int32_t(60 << 20);                // past the end of MORQ.PTH
    std::string record = MakeIndexRecord("0000ABCD", "M.TXT", "010105", "122526", pos, len);
    if (i % 79 == 11) record[35] = char(0x80);               // a negative position
    dat += record;
    pth += text;
  }
  pth.resize(pth.size() - 4);  // the last text cut by the end of the file
  dat += std::string(20, 'T');  // a torn record at the end
  dir.Write("MORQ.DAT", dat);
  dir.Write("MORQ.PTH", pth);
  RunState s;
  ASSERT_EQ(s.Dat.Open("MORQ.DAT", OpenMode::Random, Access::Default, Sharing::Default, kIndexRecordSize),
            FileError::None);
  ASSERT_EQ(s.Pth.Open("MORQ.PTH", OpenMode::Binary), FileError::None);
  std::vector<int32_t> wanted = {1, 2, 3000, 3001, 0, -4, 1500, 1501, 1500, 2999, 400000};
  for (int i = 0; i < 600; ++i) wanted.push_back(int32_t(rng() % 3010));
  std::vector<std::string> texts;
  ReadSourceTexts(s, wanted, texts);
  ASSERT_EQ(texts.size(), wanted.size());
  int nonEmpty = 0;
  for (size_t i = 0; i < wanted.size(); ++i) {
    EXPECT_EQ(texts[i], OneByOne(s, wanted[i])) << "record " << wanted[i];
    nonEmpty += !texts[i].empty();
  }
  EXPECT_GT(nonEmpty, 500);
  EXPECT_EQ(texts[2], OneByOne(s, 3000));
  EXPECT_LT(texts[2].size(), std::string("D:\\UP\\F59.ZIP").size());  // cut by the end
}

}  // namespace
