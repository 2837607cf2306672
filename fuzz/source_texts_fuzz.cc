// The source texts of records read at once from any MORQ.DAT and MORQ.PTH,
// and their sizes from any MORQ.SIZ, for any record numbers: the input's
// first byte gives how many numbers follow (4 bytes each), the next two how
// many bytes of the rest are MORQ.DAT; MORQ.PTH is what is left, read as
// MORQ.SIZ too.
#include <cstring>

#include "driver/index_calls.h"
#include "fuzz/fuzz_board.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBoardDir();
  if (size < 3) return 0;
  const size_t count = data[0];
  const size_t datBytes = size_t(data[1]) | size_t(data[2]) << 8;
  size_t at = 3;
  std::vector<int32_t> records;
  for (size_t i = 0; i < count && at + 4 <= size; ++i, at += 4) {
    int32_t n;
    std::memcpy(&n, data + at, 4);
    records.push_back(n);
  }
  const size_t dat = std::min(datBytes, size - at);
  WriteFuzzFile("SRC.DAT", data + at, dat);
  WriteFuzzFile("SRC.PTH", data + at + dat, size - at - dat);
  RunState s;
  if (s.Dat.Open("SRC.DAT", OpenMode::Random, Access::Default, Sharing::Default, kIndexRecordSize) !=
          FileError::None ||
      s.Pth.Open("SRC.PTH", OpenMode::Binary) != FileError::None ||
      s.Siz.Open("SRC.PTH", OpenMode::Random, Access::Default, Sharing::Default, kSizeEntryBytes) !=
          FileError::None)
    abort();
  std::vector<std::string> texts;
  ReadSourceTexts(s, records, texts);
  if (texts.size() != records.size()) abort();
  for (const std::string& t : texts)
    if (t.size() > 32767 || t.size() > size) abort();
  std::vector<uint64_t> sizes;
  ReadRecordSizes(s, records, sizes);
  if (sizes.size() != records.size()) abort();
  s.Dat.Close();
  s.Pth.Close();
  s.Siz.Close();
  return 0;
}
