#include "dos/crc32.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dos/bytes.h"
#include "tests/support/temp_dir.h"

namespace {

// The bitwise definition, one step per bit: the reference every path meets.
uint32_t BitwiseCrc32(uint32_t crc, const unsigned char* p, size_t len) {
  uint32_t r = ~crc;
  for (size_t i = 0; i < len; ++i) {
    r ^= p[i];
    for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
  }
  return ~r;
}

std::vector<unsigned char> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(gen());
  return v;
}

std::string Le32(uint32_t v) {
  std::string s;
  Append32Le(s, v);
  return s;
}

}  // namespace

TEST(Crc32, PublishedCheckValuesOnEveryPath) {
  struct Case { std::string bytes; uint32_t crc; };
  const Case cases[] = {
      {"", 0x00000000u},
      {std::string(1, '\0'), 0xD202EF8Du},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {std::string(32, '\0'), 0x190A55ADu},
      {std::string(32, '\xFF'), 0xFF6CAB0Bu},
  };
  for (const Crc32Variant& v : Crc32Variants()) {
    for (const Case& c : cases) {
      EXPECT_EQ(v.fn(0, c.bytes.data(), c.bytes.size()), c.crc)
          << v.name << " on " << c.bytes.size() << " bytes";
    }
  }
  EXPECT_EQ(Crc32(0, "123456789", 9), 0xCBF43926u);
}

// Every folding variant against the portable path and the bitwise definition,
// over lengths that cross each stride and tail boundary, at every alignment
// within a cache line, and from a nonzero starting register.
TEST(Crc32, AllPathsAgreeOnRandomLengthsAndAlignments) {
  const std::vector<unsigned char> data = RandomBytes((1 << 20) + 128, 1);
  std::mt19937 gen(2);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 1100; ++n) lengths.push_back(n);
  for (int i = 0; i < 200; ++i) lengths.push_back(gen() % 5000);
  for (size_t n : {size_t(65536), size_t(65536 + 15), size_t(1) << 20}) lengths.push_back(n);
  const std::vector<Crc32Variant> variants = Crc32Variants();
  for (size_t n : lengths) {
    const size_t offset = gen() % 64;
    const uint32_t start = n % 3 == 0 ? 0 : uint32_t(gen());
    const unsigned char* p = data.data() + offset;
    const uint32_t want = n <= 8192 ? BitwiseCrc32(start, p, n) : Crc32Portable(start, p, n);
    for (const Crc32Variant& v : variants) {
      ASSERT_EQ(v.fn(start, p, n), want) << v.name << " length " << n << " offset " << offset;
    }
  }
}

TEST(Crc32, ChainedCallsEqualOneCall) {
  const std::vector<unsigned char> data = RandomBytes(20000, 3);
  std::mt19937 gen(4);
  for (const Crc32Variant& v : Crc32Variants()) {
    const uint32_t whole = v.fn(0, data.data(), data.size());
    for (int i = 0; i < 50; ++i) {
      const size_t cut = gen() % (data.size() + 1);
      const uint32_t first = v.fn(0, data.data(), cut);
      EXPECT_EQ(v.fn(first, data.data() + cut, data.size() - cut), whole)
          << v.name << " cut at " << cut;
    }
  }
}

TEST(FileCrc32, ContentsGiveFourBytesLowestFirst) {
  TempDir dir;
  dir.Write("check.txt", "123456789");
  dir.Write("zero.bin", std::string(1, '\0'));
  EXPECT_EQ(FileCrc32(dir.path() + "/check.txt"), std::string("\x26\x39\xF4\xCB", 4));
  EXPECT_EQ(FileCrc32(dir.path() + "/zero.bin"), std::string("\x8D\xEF\x02\xD2", 4));
}

TEST(FileCrc32, NoCrcGivesEmptyString) {
  TempDir dir;
  dir.Write("empty.bin", "");
  EXPECT_EQ(FileCrc32(""), "");
  EXPECT_EQ(FileCrc32(dir.path() + "/empty.bin"), "");
  EXPECT_EQ(FileCrc32(dir.path() + "/missing.bin"), "");
  EXPECT_EQ(FileCrc32(dir.path()), "");  // a directory cannot be read
}

TEST(FileCrc32, FindsTheFileThroughItsDosName) {
  TempDir dir;
  dir.Write("up/Single.Bin", "123456789");
  setenv("MORQ_DRIVE_U", dir.path().c_str(), 1);
  EXPECT_EQ(FileCrc32("U:\\UP\\SINGLE.BIN"), std::string("\x26\x39\xF4\xCB", 4));
  unsetenv("MORQ_DRIVE_U");
}

// The last read of a file that ends on a read boundary returns no byte; that
// must end the loop without losing or repeating a block.
TEST(FileCrc32, LengthsAroundTheReadSize) {
  TempDir dir;
  const std::vector<unsigned char> data = RandomBytes(2 * kFileCrc32ReadSize + 1, 5);
  const size_t r = kFileCrc32ReadSize;
  for (size_t n : {r - 1, r, r + 1, 2 * r - 1, 2 * r, 2 * r + 1}) {
    dir.Write("f.bin", std::string(reinterpret_cast<const char*>(data.data()), n));
    EXPECT_EQ(FileCrc32(dir.path() + "/f.bin"), Le32(Crc32Portable(0, data.data(), n)))
        << "length " << n;
  }
}

// Parts of every length, the empty ones included, joined at random cuts.
TEST(Crc32, CombineJoinsTheCrcsOfTwoParts) {
  const std::vector<unsigned char> data = RandomBytes(70000, 11);
  const uint32_t whole = Crc32Portable(0, data.data(), data.size());
  std::mt19937 gen(12);
  std::vector<size_t> cuts = {0, 1, data.size() - 1, data.size()};
  for (int i = 0; i < 40; ++i) cuts.push_back(gen() % (data.size() + 1));
  for (size_t cut : cuts) {
    const uint32_t a = Crc32Portable(0, data.data(), cut);
    const uint32_t b = Crc32Portable(0, data.data() + cut, data.size() - cut);
    EXPECT_EQ(Crc32Combine(a, b, data.size() - cut), whole) << "cut at " << cut;
  }
}

// Files large enough to be read in parts at once: the parts meet without a
// byte lost or read twice, however the length falls on the read size.
TEST(FileCrc32, LargeFilesReadInParts) {
  TempDir dir;
  const size_t t = size_t(kFileCrc32ThreadFrom), r = kFileCrc32PartReadSize;
  const std::vector<unsigned char> data = RandomBytes(t + kFileCrc32Parts * r + 7, 6);
  for (size_t n : {t - 1, t, t + 1, t + r - 1, t + kFileCrc32Parts * r + 7}) {
    dir.Write("big.bin", std::string(reinterpret_cast<const char*>(data.data()), n));
    EXPECT_EQ(FileCrc32(dir.path() + "/big.bin"), Le32(Crc32Portable(0, data.data(), n)))
        << "length " << n;
  }
}

// Each kind of directory entry, opened by its name in an open directory.
TEST(FileCrc32At, ReadsOnlyRegularFilesAndNeverWaits) {
  TempDir dir;
  dir.Write("check.txt", "123456789");
  dir.Write("empty.bin", "");
  dir.Write("sub/x", "x");
  ASSERT_EQ(mkfifo((dir.path() + "/pipe").c_str(), 0600), 0);
  ASSERT_EQ(symlink("check.txt", (dir.path() + "/link").c_str()), 0);
  const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  struct Case {
    const char* name;
    FileCrcStatus status;
    uint32_t crc;
    uint64_t size;
  };
  const Case cases[] = {
      {"check.txt", FileCrcStatus::Summed, 0xCBF43926u, 9},
      {"empty.bin", FileCrcStatus::Empty, 0, 0},
      {"pipe", FileCrcStatus::NotRegular, 0, 0},
      {"link", FileCrcStatus::NotRegular, 0, 0},
      {"sub", FileCrcStatus::NotRegular, 0, 0},
      {"missing", FileCrcStatus::Unreadable, 0, 0},
  };
  for (const Case& c : cases) {
    const FileCrcResult r = FileCrc32At(fd, c.name);
    EXPECT_EQ(int(r.Status), int(c.status)) << c.name;
    EXPECT_EQ(r.Crc, c.crc) << c.name;
    EXPECT_EQ(r.Size, c.size) << c.name;
  }
  // A file that may not be read keeps its size (root reads it anyway).
  if (geteuid() != 0) {
    ASSERT_EQ(chmod((dir.path() + "/check.txt").c_str(), 0), 0);
    const FileCrcResult r = FileCrc32At(fd, "check.txt");
    EXPECT_EQ(int(r.Status), int(FileCrcStatus::Unreadable));
    EXPECT_EQ(r.Size, 9u);
  }
  close(fd);
}
