// See arj_reader.h.
#include "members/kinds/arj_reader.h"

#include <cstring>
#include <string>

#include "dos/bytes.h"
#include "dos/crc32.h"

namespace {

constexpr unsigned char kArjId[2] = {0x60, 0xEA};
constexpr unsigned kGarbled = 0x01, kVolume = 0x04, kExtFile = 0x08;
constexpr unsigned kTypeMain = 2, kTypeDirectory = 3;

// Hosts whose archivers store the time as Unix seconds, not as a DOS stamp.
constexpr unsigned kHostUnix = 2, kHostNext = 8;

// Filled by ReadArjHeader and meaningful only when that returns Header: on Bad some fields may
// already be set.
struct ArjHeader {
  unsigned Host = 0;
  unsigned Flags = 0;
  unsigned Type = 0;
  unsigned Method = 0;
  uint32_t Stamp = 0;
  uint32_t Original = 0;
  uint32_t Packed = 0;
  uint32_t Crc = 0;
  std::string Name;
  uint64_t DataAt = 0;  // after the extended headers
};

enum class HeaderRead { Header, End, Bad };

// Reads the header at pos: its basic header checked against its CRC-32,
// then the extended headers stepped over.
HeaderRead ReadArjHeader(ByteSource& src, uint64_t pos, ArjHeader& h) {
  const unsigned char* p = src.Get(pos, kArjPrefixSize);
  if (p == nullptr || std::memcmp(p, kArjId, 2) != 0) return HeaderRead::Bad;
  const size_t size = Get16Le(p + 2);
  // Tested before the range check, which would otherwise turn the end mark into Bad.
  if (size == 0) return HeaderRead::End;
  if (size < kArjFixedMin || size > kArjMaxHeader) return HeaderRead::Bad;
  // The 4 extra bytes are the stored CRC-32, which follows the bytes it covers.
  const unsigned char* b = src.Get(pos + kArjPrefixSize, size + 4);
  if (b == nullptr || Crc32(0, b, size) != Get32Le(b + size)) return HeaderRead::Bad;
  const size_t fixed = b[0];
  // At least 30 fixed bytes keep the field offsets read below inside the header, and fixed < size
  // leaves at least one byte for the name.
  if (fixed < kArjFixedMin || fixed >= size) return HeaderRead::Bad;
  h.Host = b[3];
  h.Flags = b[4];
  h.Method = b[5];
  h.Type = b[6];
  h.Stamp = Get32Le(b + 8);
  h.Packed = Get32Le(b + 12);
  h.Original = Get32Le(b + 16);
  h.Crc = Get32Le(b + kArjCrcAt);
  const unsigned char* name = b + fixed;
  // The search stops at the end of the basic header, so a name without its NUL cannot run on into
  // the CRC-32.
  const void* nul = std::memchr(name, 0, size - fixed);
  if (nul == nullptr) return HeaderRead::Bad;
  h.Name.assign(reinterpret_cast<const char*>(name), size_t(static_cast<const unsigned char*>(nul) - name));

  // With pos 100 and size 40 the extended headers start at 100 + 4 + 40 + 4 = 148.
  uint64_t at = pos + kArjPrefixSize + size + 4;
  for (;;) {
    const unsigned char* e = src.Get(at, 2);
    if (e == nullptr) return HeaderRead::Bad;
    const size_t extSize = Get16Le(e);
    at += 2;
    if (extSize == 0) break;
    // Each pass moves at forward by the 2-byte size, the bytes and their 4-byte CRC-32, so the
    // loop ends at a zero size or where the source has no more to give.
    if (src.Get(at, extSize + 4) == nullptr) return HeaderRead::Bad;
    at += extSize + 4;
  }
  h.DataAt = at;
  return HeaderRead::Header;
}

}  // namespace

bool ArjBid(ByteSource& src, uint64_t pos) {
  ArjHeader h;
  // A sound header of another type, such as a file's, is refused: an archive starts with its main
  // header.
  return ReadArjHeader(src, pos, h) == HeaderRead::Header && h.Type == kTypeMain;
}

WalkStatus ArjWalk(ByteSource& src, uint64_t start, KindWalk& walk) {
  ArjHeader main;
  // An end mark in first place also counts as Unreadable, since no main header was found.
  if (ReadArjHeader(src, start, main) != HeaderRead::Header || main.Type != kTypeMain)
    return WalkStatus::Unreadable;
  uint64_t pos = main.DataAt;
  const uint64_t size = src.Size();
  for (;;) {
    ArjHeader h;
    switch (ReadArjHeader(src, pos, h)) {
      case HeaderRead::End: return WalkStatus::Done;
      case HeaderRead::Bad: return WalkStatus::Damaged;
      case HeaderRead::Header: break;
    }
    // DataAt is compared first so that size - h.DataAt cannot wrap below zero.
    if (h.DataAt > size || h.Packed > size - h.DataAt) return WalkStatus::Damaged;
    // Moved on before the member is judged, so that each continue below resumes at the next
    // header.
    pos = h.DataAt + h.Packed;
    if (h.Type == kTypeMain) return WalkStatus::Damaged;
    if (h.Type != 0 && h.Type != 1 && h.Type != kTypeDirectory) continue;  // labels, chapters
    KindMember m;
    m.Name = h.Name;
    m.Crc = h.Crc;
    m.Size = h.Original;
    m.Directory = h.Type == kTypeDirectory;
    if (h.Host == kHostUnix || h.Host == kHostNext)
      SetUnixTimeDate(m, int64_t(h.Stamp));
    else
      SetDosStampDate(m, h.Stamp);
    // Either flag is enough: a first piece has only 04, a middle one both, the last only 08.
    if (!m.Directory && (h.Flags & (kVolume | kExtFile)) != 0) {
      walk.NoteMember(h.Name, "split across volumes, the CRC-32 covers one piece");
      continue;
    }
    // Method 0 keeps the data as it is, unless garbled.
    if (!m.Directory && h.Method == 0 && (h.Flags & kGarbled) == 0 && h.Packed == h.Original) {
      m.StoredAt = h.DataAt;
      m.StoredSize = h.Packed;
    }
    // A garbled (01) member keeps the CRC-32 of its plain data.
    if (!walk.Member(m)) return WalkStatus::Stopped;
  }
}
