// See zip_central.h.
#include "members/zip/zip_central.h"

#include <algorithm>
#include <cstring>

#include "dos/bytes.h"

namespace {

// End of central directory record:
//   OFFSET  SIZE  FIELD
//      0      4   signature 50 4B 05 06
//      4      2   number of this disk
//      6      2   disk where the central directory starts
//      8      2   entries on this disk
//     10      2   entries in all
//     12      4   size of the central directory
//     16      4   offset of the central directory (from the archive's start)
//     20      2   comment length, then the comment
constexpr size_t kEndSize = 4 + 2 + 2 + 2 + 2 + 4 + 4 + 2;
static_assert(kEndSize == 22);
constexpr size_t kMaxComment = 65535;

// ZIP64 end of central directory locator (just before the end record):
//   0 4 signature 50 4B 06 07 | 4 4 disk | 8 8 position of the ZIP64 end record | 16 4 disks
constexpr size_t kLocatorSize = 4 + 4 + 8 + 4;
static_assert(kLocatorSize == 20);

// ZIP64 end of central directory record:
//   0 4 signature 50 4B 06 06 | 4 8 record size | 12 2 made by | 14 2 needed
//   16 4 disk | 20 4 directory disk | 24 8 entries on disk | 32 8 entries
//   40 8 directory size | 48 8 directory offset
constexpr size_t kEnd64Size = 4 + 8 + 2 + 2 + 4 + 4 + 8 + 8 + 8 + 8;
static_assert(kEnd64Size == 56);

// Central directory file header:
//   0 4 signature 50 4B 01 02 | 4 2 made by | 6 2 needed | 8 2 flags
//   10 2 method | 12 2 time | 14 2 date | 16 4 CRC-32 | 20 4 packed size
//   24 4 unpacked size | 28 2 name length n | 30 2 extra length m
//   32 2 comment length k | 34 2 disk | 36 2 internal attributes
//   38 4 external attributes | 42 4 local header offset | 46 name, extra, comment
constexpr size_t kCentralSize = 4 + 2 + 2 + 2 + 2 + 2 + 2 + 4 + 4 + 4 + 2 + 2 + 2 + 2 + 2 + 4 + 4;
static_assert(kCentralSize == 46);

constexpr uint32_t kFull32 = 0xFFFFFFFFu;
constexpr uint16_t kZip64ExtraId = 0x0001;

bool HasSig(const unsigned char* p, unsigned char a, unsigned char b) {
  return p[0] == 0x50 && p[1] == 0x4B && p[2] == a && p[3] == b;
}

uint64_t SatAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The data of the ZIP64 extra block (id 0001) in an extra field, if any.
bool FindZip64Block(const unsigned char* extra, size_t len, const unsigned char*& data,
                    size_t& dataLen) {
  size_t p = 0;
  while (len - p >= 4) {
    uint16_t id = Get16Le(extra + p);
    size_t size = Get16Le(extra + p + 2);
    if (size > len - p - 4) return false;
    if (id == kZip64ExtraId) {
      data = extra + p + 4;
      dataLen = size;
      return true;
    }
    p += 4 + size;
  }
  return false;
}

// Takes the next 8-byte field of a ZIP64 block for each value that holds the
// FFFFFFFF mark, in the order unpacked, packed, offset. False when a marked
// value has no field.
bool ReadZip64Fields(const unsigned char* data, size_t len, uint64_t* const values[],
                     size_t count) {
  size_t p = 0;
  for (size_t i = 0; i < count; ++i) {
    if (*values[i] != kFull32) continue;
    if (len - p < 8) return false;
    *values[i] = Get64Le(data + p);
    p += 8;
  }
  return true;
}

// Bytes after an end record's comment that still leave it the file's own:
// fewer than one 1K transfer block of 1A or 00 bytes, the padding XMODEM and
// YMODEM add to the last block of an upload.
constexpr uint64_t kMaxPadding = 1024;

bool OnlyPadding(const unsigned char* p, uint64_t n) {
  if (n >= kMaxPadding) return false;
  for (uint64_t i = 0; i < n; ++i)
    if (p[i] != 0x1A && p[i] != 0x00) return false;
  return true;
}

// Position of the archive's own end record, searched backwards over the last
// 64 KiB + 22 bytes: the nearest to the end whose comment reaches the end of
// the bytes (or is cut by it), or is followed by transfer padding alone. An
// end record followed by other bytes belongs to something inside the data
// (a stored ZIP in a member of a cut upload), never to these bytes.
bool FindEndRecord(ByteSource& src, uint64_t& endPos) {
  uint64_t size = src.Size();
  if (size < kEndSize) return false;
  uint64_t last = size - kEndSize;
  uint64_t first = last > kMaxComment ? last - kMaxComment : 0;
  const unsigned char* tail = src.Get(first, size_t(size - first));
  if (tail == nullptr) return false;
  for (uint64_t pos = last + 1; pos-- > first;) {
    const unsigned char* p = tail + (pos - first);
    if (!HasSig(p, 0x05, 0x06)) continue;
    const uint64_t ends = pos + kEndSize + Get16Le(p + 20);
    if (ends >= size || OnlyPadding(tail + (ends - first), size - ends)) {
      endPos = pos;
      return true;
    }
  }
  return false;
}

// Whether the first directory entry at `dirStart`, moved by `shift`, points
// at a local header.
bool ShiftFits(ByteSource& src, uint64_t dirStart, uint64_t shift, bool backwards) {
  const unsigned char* h = src.Get(dirStart, kCentralSize);
  if (h == nullptr || !HasSig(h, 0x01, 0x02)) return false;
  const uint64_t offset = Get32Le(h + 42);
  const uint64_t local = offset + shift;
  if (backwards ? local >= offset : local < offset) return false;
  const unsigned char* l = src.Get(local, 4);
  return l != nullptr && HasSig(l, 0x03, 0x04);
}

}  // namespace

const std::vector<ZipCentralEntry>& ZipCentralIndex::Entries(ByteSource& src) {
  if (!built_) Build(src);
  return entries_;
}

void ZipCentralIndex::Reset() {
  built_ = false;
  entries_.clear();
}

void ZipCentralIndex::Build(ByteSource& src) {
  built_ = true;
  entries_.clear();
  uint64_t endPos = 0;
  if (!FindEndRecord(src, endPos)) return;
  const unsigned char* end = src.Get(endPos, kEndSize);
  if (end == nullptr) return;
  uint64_t dirSize = Get32Le(end + 12);
  uint64_t dirOffset = Get32Le(end + 16);
  uint64_t anchor = endPos;  // the record that follows the directory directly

  if (endPos >= kLocatorSize) {
    const unsigned char* loc = src.Get(endPos - kLocatorSize, kLocatorSize);
    if (loc != nullptr && HasSig(loc, 0x06, 0x07)) {
      // The stated position counts from the archive's start; behind a program
      // the record lies directly before the locator instead.
      uint64_t stated = Get64Le(loc + 8);
      uint64_t candidates[2] = {stated, endPos - kLocatorSize >= kEnd64Size
                                            ? endPos - kLocatorSize - kEnd64Size
                                            : UINT64_MAX};
      for (uint64_t c : candidates) {
        const unsigned char* r = c == UINT64_MAX ? nullptr : src.Get(c, kEnd64Size);
        if (r != nullptr && HasSig(r, 0x06, 0x06)) {
          dirSize = Get64Le(r + 40);
          dirOffset = Get64Le(r + 48);
          anchor = c;
          break;
        }
      }
    }
  }

  // The directory ends where the end record begins; the difference between
  // where it lies and where it says it lies is the shift of every offset
  // (a program before the archive). A stated offset that is no offset at all
  // (FFFFFFFF without a ZIP64 record, from an archive written to a pipe)
  // gives no shift: then the entries' offsets are file positions as they are.
  uint64_t dirStart = dirOffset;
  if (anchor >= dirSize) dirStart = anchor - dirSize;
  uint64_t shift = dirStart - dirOffset;  // modulo 2^64
  bool backwards = dirStart < dirOffset;
  if (!ShiftFits(src, dirStart, shift, backwards) && ShiftFits(src, dirStart, 0, false)) {
    shift = 0;
    backwards = false;
  }
  uint64_t dirEnd = std::min(SatAdd(dirStart, dirSize), anchor);

  uint64_t p = dirStart;
  while (p < dirEnd && dirEnd - p >= kCentralSize) {
    const unsigned char* h = src.Get(p, kCentralSize);
    if (h == nullptr || !HasSig(h, 0x01, 0x02)) break;
    size_t n = Get16Le(h + 28), m = Get16Le(h + 30), k = Get16Le(h + 32);
    ZipCentralEntry e;
    e.Method = Get16Le(h + 10);
    e.TimeWord = Get16Le(h + 12);
    e.DateWord = Get16Le(h + 14);
    e.Crc = Get32Le(h + 16);
    e.Packed = Get32Le(h + 20);
    e.Unpacked = Get32Le(h + 24);
    uint64_t offset = Get32Le(h + 42);
    if (e.Packed == kFull32 || e.Unpacked == kFull32 || offset == kFull32) {
      const unsigned char* extra = src.Get(p + kCentralSize + n, m);
      const unsigned char* data = nullptr;
      size_t dataLen = 0;
      uint64_t* const fields[] = {&e.Unpacked, &e.Packed, &offset};
      if (extra != nullptr && FindZip64Block(extra, m, data, dataLen))
        (void)ReadZip64Fields(data, dataLen, fields, 3);
    }
    uint64_t local = offset + shift;
    if (backwards ? local < offset : local >= offset) {
      e.LocalPos = local;
      if (const unsigned char* name = src.Get(p + kCentralSize, n))
        e.Name.assign(reinterpret_cast<const char*>(name), n);
      entries_.push_back(std::move(e));
    }
    p = SatAdd(p, kCentralSize + n + m + k);
  }
  // Most archives list their members in the order they lie: then there is
  // nothing to sort.
  const auto byPosition = [](const ZipCentralEntry& a, const ZipCentralEntry& b) {
    return a.LocalPos < b.LocalPos;
  };
  if (!std::is_sorted(entries_.begin(), entries_.end(), byPosition))
    std::stable_sort(entries_.begin(), entries_.end(), byPosition);
}

const ZipCentralEntry* ZipCentralIndex::Find(ByteSource& src, uint64_t localPos) {
  if (!built_) Build(src);
  auto it = std::lower_bound(entries_.begin(), entries_.end(), localPos,
                             [](const ZipCentralEntry& e, uint64_t pos) { return e.LocalPos < pos; });
  if (it == entries_.end() || it->LocalPos != localPos) return nullptr;
  return &*it;
}

int64_t ZipOwnFirstLocal(ByteSource& src, ZipCentralIndex& central) {
  for (const ZipCentralEntry& e : central.Entries(src)) {  // by position
    const unsigned char* sig = src.Get(e.LocalPos, 4);
    if (sig != nullptr && HasSig(sig, 0x03, 0x04) && e.LocalPos <= uint64_t(INT64_MAX))
      return int64_t(e.LocalPos);
  }
  return -1;
}

ZipMemberFacts ZipLocalFacts(uint64_t pos, const unsigned char* h) {
  ZipMemberFacts f{Get32Le(h + 14), Get32Le(h + 18), Get32Le(h + 22), 0};
  f.Next = pos + kZipLocalHeaderSize + Get16Le(h + 26) + Get16Le(h + 28) + f.Packed;
  return f;
}

ZipMemberFacts ZipResolveMember(ByteSource& src, ZipCentralIndex& central, uint64_t pos,
                                const unsigned char* h) {
  uint16_t flags = Get16Le(h + 6);
  size_t n = Get16Le(h + 26), e = Get16Le(h + 28);
  ZipMemberFacts f{Get32Le(h + 14), Get32Le(h + 18), Get32Le(h + 22), 0};
  bool descriptor = (flags & 0x0008) != 0;
  bool zip64 = false;

  bool needWide = f.Packed == kFull32 || f.Unpacked == kFull32;
  bool wideKnown = false;
  if (needWide) {
    const unsigned char* extra = src.Get(pos + kZipLocalHeaderSize + n, e);
    const unsigned char* data = nullptr;
    size_t dataLen = 0;
    if (extra != nullptr && FindZip64Block(extra, e, data, dataLen)) {
      zip64 = true;
      if (dataLen >= 16) {  // the local block carries both sizes
        f.Unpacked = Get64Le(data);
        f.Packed = Get64Le(data + 8);
        wideKnown = true;
      } else {
        uint64_t* const fields[] = {&f.Unpacked, &f.Packed};
        wideKnown = ReadZip64Fields(data, dataLen, fields, 2);
      }
    }
  }
  if (descriptor || (needWide && !wideKnown)) {
    if (const ZipCentralEntry* c = central.Find(src, pos)) {
      f.Crc = descriptor ? c->Crc : f.Crc;
      f.Packed = c->Packed;
      f.Unpacked = c->Unpacked;
      zip64 = zip64 || c->Packed >= kFull32 || c->Unpacked >= kFull32;
    }
  }

  uint64_t dataStart = pos + kZipLocalHeaderSize + n + e;
  f.Next = SatAdd(dataStart, f.Packed);
  if (descriptor) {
    // The descriptor (optional signature 50 4B 07 08, CRC, two sizes of 4 or,
    // for ZIP64, 8 bytes) lies between the data and the next header. Its
    // length is taken only when a header signature follows it.
    const unsigned char* at = src.Get(f.Next, 4);
    if (at == nullptr || !HasSig(at, 0x03, 0x04)) {
      bool signed_ = at != nullptr && HasSig(at, 0x07, 0x08);
      uint64_t lengths[2] = {signed_ ? 16u : 12u, signed_ ? 24u : 20u};
      if (zip64) std::swap(lengths[0], lengths[1]);
      for (uint64_t len : lengths) {
        const unsigned char* next = src.Get(SatAdd(f.Next, len), 4);
        if (next != nullptr && (HasSig(next, 0x03, 0x04) || HasSig(next, 0x01, 0x02))) {
          f.Next += len;
          break;
        }
      }
    }
  }
  return f;
}
