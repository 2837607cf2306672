// See crc32.h. The portable path, the choice of path, and the file reader.
#include "dos/crc32.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dos/host_path.h"

namespace {
constexpr uint32_t kPoly = 0xEDB88320u;  // p(x) reflected, with x^32 implied

// kTables[0] is the standard byte table: entry i is the register after eight
// bitwise steps from i. kTables[k][i] is the register after byte i followed
// by k zero bytes, so 16 bytes are taken in with 16 independent look-ups.
using Tables = std::array<std::array<uint32_t, 256>, 16>;
constexpr Tables MakeTables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ kPoly : r >> 1;
    t[0][i] = r;
  }
  for (size_t k = 1; k < 16; ++k)
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}
constexpr Tables kTables = MakeTables();
static_assert(kTables[0][1] == 0x77073096u && kTables[0][255] == 0x2D02EF8Du);

inline uint64_t Load64Le(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline uint32_t Slice8(const std::array<uint32_t, 256>* t, uint64_t v) {
  return t[7][v & 0xFF] ^ t[6][(v >> 8) & 0xFF] ^ t[5][(v >> 16) & 0xFF] ^
         t[4][(v >> 24) & 0xFF] ^ t[3][(v >> 32) & 0xFF] ^ t[2][(v >> 40) & 0xFF] ^
         t[1][(v >> 48) & 0xFF] ^ t[0][v >> 56];
}

using Fn = uint32_t (*)(uint32_t, const void*, size_t);

Fn ChooseCrc32() {
  const std::vector<Crc32Variant> fold = Crc32FoldVariants();
  return fold.empty() ? Crc32Portable : fold.front().fn;
}
}  // namespace

uint32_t Crc32Portable(uint32_t crc, const void* data, size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint32_t r = ~crc;
  for (; len >= 16; p += 16, len -= 16) {
    const uint64_t a = Load64Le(p) ^ r, b = Load64Le(p + 8);
    r = Slice8(&kTables[8], a) ^ Slice8(&kTables[0], b);
  }
  for (; len > 0; --len) r = (r >> 8) ^ kTables[0][(r ^ *p++) & 0xFF];
  return ~r;
}

uint32_t Crc32(uint32_t crc, const void* data, size_t len) {
  static const Fn fn = ChooseCrc32();
  return fn(crc, data, len);
}

std::vector<Crc32Variant> Crc32Variants() {
  std::vector<Crc32Variant> v = Crc32FoldVariants();
  v.push_back({"portable", Crc32Portable});
  return v;
}

std::string FileCrc32(std::string_view dosName) {
  std::string host;
  if (dosName.empty() || !HostPath(dosName, host)) return {};
  // Sharing modes do not exist here: a plain read-only open lets others go
  // on reading and writing the file, as deny-none does.
  // Without blocking, and only a regular file: a FIFO or a device would hang
  // the run or never end.
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return {};
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  // One buffer serves every call of the thread: a program that reads many
  // small files (the sysop's import) would otherwise map and unmap it each time.
  thread_local std::unique_ptr<unsigned char, Free> buf(
      static_cast<unsigned char*>(std::aligned_alloc(4096, kFileCrc32ReadSize)));
  if (!buf) {
    close(fd);
    return {};
  }
  uint32_t crc = 0;
  uint64_t total = 0;
  bool failed = false;
  for (;;) {
    const ssize_t n = read(fd, buf.get(), kFileCrc32ReadSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    crc = Crc32(crc, buf.get(), size_t(n));
    total += uint64_t(n);
  }
  close(fd);
  if (failed || total == 0) return {};
  std::string out(4, '\0');
  for (size_t i = 0; i < 4; ++i) out[i] = char((crc >> (8 * i)) & 0xFF);
  return out;
}
