// See libarchive_bids.h.
#include "members/kinds/libarchive_bids.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstring>

#include "dos/bytes.h"
#include "dos/crc32.h"
#include "members/decode/decode_child.h"
#include "members/kinds/libarchive_source.h"

namespace {

constexpr unsigned char k7zSig[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};

// 7z start header:
//   OFFSET  SIZE  FIELD
//      0      6   signature 37 7A BC AF 27 1C
//      6      2   format version (major 0)
//      8      4   CRC-32 of the 20 bytes at 12
//     12      8   next header offset (from byte 32)
//     20      8   next header size
//     28      4   next header CRC-32
constexpr size_t k7zStartHeader = 6 + 2 + 4 + 8 + 8 + 4;
static_assert(k7zStartHeader == 32);

}  // namespace

bool Bid7z(ByteSource& src, uint64_t pos) {
  const unsigned char* h = src.Get(pos, k7zStartHeader);
  if (h == nullptr || std::memcmp(h, k7zSig, 6) != 0 || h[6] != 0) return false;
  if (Crc32(0, h + 12, 20) != Get32Le(h + 8)) return false;
  const uint64_t next = uint64_t(Get32Le(h + 12)) | uint64_t(Get32Le(h + 16)) << 32;
  const uint64_t size = uint64_t(Get32Le(h + 20)) | uint64_t(Get32Le(h + 24)) << 32;
  const uint64_t room = src.Size() - pos - k7zStartHeader;
  return next <= room && size <= room - next;
}

// LZH level 0/1 header: size(1) checksum(1) method(5) packed(4) original(4)
// time(4) attribute(1) level(1) ...; the checksum is the byte sum of the
// `size` bytes from offset 2. Level 2: a 16-bit total size in place of the
// first two bytes; level 3: the 16-bit word size 4.
bool BidLzh(ByteSource& src, uint64_t pos) {
  const unsigned char* h = src.Get(pos, 22);
  if (h == nullptr || h[2] != '-' || h[3] != 'l' || h[6] != '-') return false;
  if (h[4] != 'h' && h[4] != 'z') return false;
  const unsigned level = h[20];
  if (level == 0 || level == 1) {
    const size_t size = h[0];
    if (size < 20) return false;
    const unsigned char* all = src.Get(pos, size + 2);
    if (all == nullptr) return false;
    unsigned sum = 0;
    for (size_t i = 2; i < size + 2; ++i) sum += all[i];
    return uint8_t(sum) == h[1];
  }
  if (level == 2) return Get16Le(h) >= 26;
  if (level == 3) return Get16Le(h) == 4;
  return false;
}

// CAB header: "MSCF", reserved 0 (4), cabinet size (4), reserved 0 (4),
// first file entry offset (4), reserved 0 (4), version minor 3, major 1,
// folders (2), files (2), ...
bool BidCab(ByteSource& src, uint64_t pos) {
  const unsigned char* h = src.Get(pos, 36);
  if (h == nullptr || std::memcmp(h, "MSCF", 4) != 0) return false;
  if (Get32Le(h + 4) != 0 || Get32Le(h + 12) != 0 || Get32Le(h + 20) != 0) return false;
  if (h[24] != 3 || h[25] != 1) return false;
  const uint32_t size = Get32Le(h + 8), files = Get32Le(h + 16);
  return size >= 36 && files >= 36 && files < size && Get16Le(h + 26) > 0;
}

// ISO 9660: the primary volume descriptor (type 1, "CD001", version 1) in
// the sixteenth 2048-byte sector.
bool BidIso(ByteSource& src, uint64_t pos) {
  const unsigned char* h = src.Get(pos + 16 * 2048, 7);
  return h != nullptr && h[0] == 1 && std::memcmp(h + 1, "CD001", 5) == 0 && h[6] == 1;
}

namespace {

// The longest a header check of a compressed tar may take.
constexpr uint32_t kBidSeconds = 10;

// A tar header's checksum: the byte sum of its 512 bytes with the checksum
// field (8 bytes at 148, octal) taken as blanks.
bool TarHeaderAt(const unsigned char* h) {
  unsigned long stored = 0;
  int digits = 0;
  for (int i = 148; i < 156; ++i) {
    if (h[i] >= '0' && h[i] <= '7') {
      stored = stored * 8 + unsigned(h[i] - '0');
      ++digits;
    } else if (h[i] != ' ' && h[i] != 0) {
      return false;
    } else if (digits > 0) {
      break;
    }
  }
  if (digits == 0) return false;
  unsigned long sum = 0;
  for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
  return sum == stored && h[0] != 0;
}

// The compressed streams a tar may come in, by their first bytes. Gzip,
// bzip2, compress and lz4 decoders hold a few MiB at most; xz, lzip and zstd
// streams declare the dictionary or window their decoder allocates.
enum class Stream { None, Bounded, Declared };

Stream StreamOf(const unsigned char* h) {
  static const struct {
    const char* bytes;
    size_t len;
    Stream kind;
  } kMagic[] = {{"\x1F\x8B\x08", 3, Stream::Bounded},         {"BZh", 3, Stream::Bounded},
                {"\x1F\x9D", 2, Stream::Bounded},              {"\x04\x22\x4D\x18", 4, Stream::Bounded},
                {"\xFD" "7zXZ\x00", 6, Stream::Declared},       {"LZIP", 4, Stream::Declared},
                {"\x28\xB5\x2F\xFD", 4, Stream::Declared}};
  for (const auto& m : kMagic)
    if (std::memcmp(h, m.bytes, m.len) == 0) return m.kind;
  return Stream::None;
}

// True when the first header of the tar stream at `pos` decodes as one.
bool TarFirstHeader(ByteSource& src, uint64_t pos) {
  Utf8Locale utf8;
  LaArchivePtr owner = NewLaReader(kLaTar);
  struct archive* a = owner.get();
  if (a == nullptr) return false;
  LaRange range{&src, pos, src.Size(), pos, {}};
  if (OpenLaRange(a, range, false) != ARCHIVE_OK) return false;
  struct archive_entry* e = nullptr;
  const int r = archive_read_next_header(a, &e);
  return (r == ARCHIVE_OK || r == ARCHIVE_WARN) && archive_filter_code(a, 0) != ARCHIVE_FILTER_NONE;
}

}  // namespace

bool BidTar(ByteSource& src, uint64_t pos) {
  const unsigned char* h = src.Get(pos, 512);
  if (h != nullptr && TarHeaderAt(h)) return true;
  h = src.Get(pos, 6);
  const Stream stream = h != nullptr ? StreamOf(h) : Stream::None;
  if (stream == Stream::None) return false;
  // A compressed stream is a tar when its first header decodes as one; the
  // header is read and nothing else, in a child for a stream that may ask
  // for any amount of memory.
  if (stream == Stream::Bounded) return TarFirstHeader(src, pos);
  DecodeLimits limits;
  limits.Seconds = kBidSeconds;
  DecodeBudget budget(limits);
  ChildOutcome c = RunDecodeChild(
      [&](int fd) {
        if (TarFirstHeader(src, pos)) (void)WriteAllToFd(fd, "1");
      },
      limits.MemoryBytes, budget);
  return c.Completed && c.Output == "1";
}

bool LibarchiveRunsHere(ByteSource& src, uint64_t start, unsigned formats) {
  if (formats & (kLa7z | kLaCab)) return false;
  if (!(formats & kLaTar)) return true;
  const unsigned char* h = src.Get(start, 512);
  return h != nullptr && TarHeaderAt(h);
}
