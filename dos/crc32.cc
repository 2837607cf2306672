// See crc32.h. (Plain table-driven version; the folding path replaces it.)
#include "dos/crc32.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "dos/host_path.h"

namespace {
constexpr uint32_t kPoly = 0xEDB88320u;  // p(x) reflected, with x^32 implied

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ kPoly : r >> 1;
    t[i] = r;
  }
  return t;
}
constexpr auto kTable = MakeTable();
static_assert(kTable[1] == 0x77073096u && kTable[255] == 0x2D02EF8Du);
}  // namespace

uint32_t Crc32Portable(uint32_t crc, const void* data, size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint32_t r = ~crc;
  while (len--) r = (r >> 8) ^ kTable[(r ^ *p++) & 0xFF];
  return ~r;
}

uint32_t Crc32(uint32_t crc, const void* data, size_t len) {
  return Crc32Portable(crc, data, len);
}

std::string FileCrc32(std::string_view dosName) {
  std::string host;
  if (dosName.empty() || !HostPath(dosName, host)) return {};
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::vector<unsigned char> buf(1 << 20);
  uint32_t crc = 0;
  size_t total = 0;
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return {};
    }
    if (n == 0) break;
    crc = Crc32(crc, buf.data(), size_t(n));
    total += size_t(n);
  }
  close(fd);
  if (total == 0) return {};
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = char((crc >> (8 * i)) & 0xFF);
  return out;
}
