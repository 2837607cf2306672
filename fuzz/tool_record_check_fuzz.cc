// Any bytes as MORQ.DAT, seen through a few keys and record numbers of any
// value: the data-file check of morq-index gives its problems, never reads
// outside its buffers, and gives the same lines at any batch and block size.
//
// Input: key count (at most 64), key length (low 4 bits + 1) and sizes
// (high 4 bits), the length of MORQ.PTH (2 bytes, little-endian), then each
// key (its length in bytes) with its record number (4 bytes), then MORQ.DAT.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "dos/bytes.h"
#include "fuzz/fuzz_board.h"
#include "tools/morq-index/record_check.h"

namespace {

std::pair<std::vector<std::string>, uint64_t> Check(
    const std::vector<std::pair<std::string, int32_t>>& keys, RecordCheckLimits limits) {
  DosFile dat, pth;
  if (dat.Open("MORQ.DAT", OpenMode::Random, Access::Read, Sharing::Default, kIndexRecordSize) !=
          FileError::None ||
      pth.Open("MORQ.PTH", OpenMode::Binary, Access::Read) != FileError::None)
    abort();
  RecordCheck check(dat, pth, 5, limits);
  for (const auto& [key, rec] : keys) check.Add(key, rec);
  check.Finish();
  return {check.Problems().Texts(), check.Problems().Count()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBoardDir();
  if (size < 4) return 0;
  const size_t count = data[0] % 65, keyLength = (data[1] & 15) + 1;
  const unsigned sizes = data[1] >> 4;
  const std::string pth(Get16Le(data + 2), 'T');
  size_t at = 4;
  std::vector<std::pair<std::string, int32_t>> keys;
  for (size_t i = 0; i < count && at + keyLength + 4 <= size; ++i, at += keyLength + 4)
    keys.emplace_back(std::string(reinterpret_cast<const char*>(data + at), keyLength),
                      int32_t(Get32Le(data + at + keyLength)));
  WriteFuzzFile("MORQ.DAT", data + at, size - at);
  WriteFuzzFile("MORQ.PTH", reinterpret_cast<const uint8_t*>(pth.data()), pth.size());
  // One batch and one block of each file, against many small ones.
  const RecordCheckLimits whole{1 << 10, 1 << 20, 1 << 12, 1 << 16};
  const RecordCheckLimits small{1 + (sizes & 3), 1 << 20, 1 + (sizes >> 2), 1 + sizes};
  if (Check(keys, whole) != Check(keys, small)) abort();
  return 0;
}
