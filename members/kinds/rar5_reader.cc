// See rar5_reader.h.
#include "members/kinds/rar5_reader.h"

#include <cstring>
#include <string>

#include "dos/bytes.h"
#include "dos/crc32.h"

namespace {

// Lists the members of a RAR5 archive by stepping from header to header and jumping over the
// packed data. ReadRar5Header checks one header and works out where the next starts, ReadFile
// takes a file header apart, and Rar5Walk decides whether the member is reported, noted with a
// reason or passed over. Cursor does the parsing in memory, and its sticky Ok flag lets a run of
// fields be read first and checked once. Header.Body points into the source's window, so a header
// must be fully parsed before the source is read again.
constexpr unsigned char kSignature[kRar5SignatureSize] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
constexpr uint64_t kTypeMain = 1, kTypeFile = 2, kTypeEncryption = 4, kTypeEnd = 5;
constexpr uint64_t kHasExtra = 0x01, kHasData = 0x02, kSplitBefore = 0x08, kSplitAfter = 0x10;
constexpr uint64_t kFileDirectory = 0x01, kFileMtime = 0x02, kFileCrc = 0x04, kFileUnknownSize = 0x08;
constexpr uint64_t kRecordEncryption = 1, kRecordTime = 3, kRecordRedirection = 5;
constexpr uint64_t kEncryptionTweaked = 0x02;
constexpr uint64_t kTimeUnix = 0x01, kTimeMtime = 0x02;
// Ten groups of 7 bits cover 64 bits; the tenth is shifted by 63.
constexpr size_t kMaxVint = 10;

// A cursor over bytes already in memory that fails, and stays failed, on
// any read past its end.
struct Cursor {
  const unsigned char* P;
  size_t Left;
  bool Ok = true;

  // The bytes 0x81 0x02 give 1 + (2 << 7) = 257. Running out of bytes, or a tenth byte that still
  // has its high bit set, clears Ok and returns 0.
  uint64_t Vint() {
    uint64_t v = 0;
    for (size_t i = 0; i < kMaxVint; ++i) {
      if (Left == 0) break;
      const unsigned char c = *P++;
      --Left;
      v |= uint64_t(c & 0x7F) << (7 * i);
      if ((c & 0x80) == 0) return v;
    }
    Ok = false;
    return 0;
  }
  uint32_t U32() {
    if (Left < 4) return Ok = false, 0;
    const uint32_t v = Get32Le(P);
    P += 4, Left -= 4;
    return v;
  }
  uint64_t U64() {
    if (Left < 8) return Ok = false, 0;
    const uint64_t v = Get64Le(P);
    P += 8, Left -= 8;
    return v;
  }
  // Compares in 64 bits before narrowing, so a huge stored length fails instead of wrapping to a
  // small one.
  const unsigned char* Take(uint64_t n) {
    if (n > Left) return Ok = false, nullptr;
    const unsigned char* at = P;
    P += n, Left -= size_t(n);
    return at;
  }
};

struct Header {
  uint64_t Type = 0, Flags = 0;
  uint64_t ExtraSize = 0, DataSize = 0;
  uint64_t Next = 0;          // where the next header starts
  const unsigned char* Body;  // from the type on, valid until the next Get
  size_t BodySize = 0;
};

// The header at pos with its CRC-32 checked. False for damage.
// A main header holds a few flags and at most a locator and the archive's
// name: the bid reads none larger, so a stub full of false signatures costs
// a small CRC each, not one of up to 2 MiB.
constexpr size_t kMaxMainHeader = 16 * 1024;

// Reads twice: a few bytes to learn the size, then the whole header. With a one-byte size field
// holding 13, `whole` is 4 + 1 + 13 = 18 and the CRC covers the last 14 bytes, size field
// included.
bool ReadRar5Header(ByteSource& src, uint64_t pos, Header& h, size_t maxSize = kRar5MaxHeader) {
  // The CRC, then the header size in at most three bytes (2 MiB).
  const uint64_t left = src.Size() > pos ? src.Size() - pos : 0;
  const unsigned char* p = src.Get(pos, size_t(std::min<uint64_t>(left, 4 + 3)));
  if (p == nullptr || left < 5) return false;
  Cursor c{p + 4, size_t(std::min<uint64_t>(left, 7)) - 4};
  const uint64_t size = c.Vint();
  if (!c.Ok || size == 0 || size > maxSize) return false;
  // Must be worked out before the next Get, which replaces `p` and may move the window the cursor
  // points into.
  const size_t sizeBytes = size_t(c.P - (p + 4));
  const size_t whole = 4 + sizeBytes + size_t(size);
  p = src.Get(pos, whole);
  if (p == nullptr || Crc32(0, p + 4, whole - 4) != Get32Le(p)) return false;
  h.Body = p + 4 + sizeBytes;
  h.BodySize = size_t(size);
  Cursor b{h.Body, h.BodySize};
  h.Type = b.Vint();
  h.Flags = b.Vint();
  if ((h.Flags & kHasExtra) != 0) h.ExtraSize = b.Vint();
  if ((h.Flags & kHasData) != 0) h.DataSize = b.Vint();
  if (!b.Ok || h.ExtraSize > b.Left) return false;
  // Compared by subtraction, so a huge data size cannot wrap the sum below. Next therefore lies
  // beyond pos and not past the end of the source, which keeps the walk moving forward.
  if (h.DataSize > src.Size() - pos - whole) return false;
  h.Next = pos + whole + h.DataSize;
  return true;
}

bool CheckSignature(ByteSource& src, uint64_t pos) {
  const unsigned char* p = src.Get(pos, kRar5SignatureSize);
  return p != nullptr && std::memcmp(p, kSignature, kRar5SignatureSize) == 0;
}

// What a file header tells.
struct FileFacts {
  KindMember Member;
  bool HasCrc = false;
  bool Tweaked = false;
  bool Link = false;
  bool Encrypted = false;
  uint64_t Unpacked = 0;
  bool SizeKnown = false;
  uint64_t Method = 0;  // compression bits 7-10; 0: stored
};

// Parses Body again from the type on, because Header keeps no cursor. False means the fields or an
// extra record run past their bounds.
bool ReadFile(const Header& h, FileFacts& f) {
  Cursor b{h.Body, h.BodySize};
  b.Vint(), b.Vint();  // type and flags, read before
  if ((h.Flags & kHasExtra) != 0) b.Vint();
  if ((h.Flags & kHasData) != 0) b.Vint();
  const uint64_t fileFlags = b.Vint();
  f.Unpacked = b.Vint();
  f.SizeKnown = (fileFlags & kFileUnknownSize) == 0;
  b.Vint();  // attributes
  if ((fileFlags & kFileMtime) != 0) SetUnixTimeDate(f.Member, b.U32());
  if ((fileFlags & kFileCrc) != 0) f.Member.Crc = b.U32(), f.HasCrc = true;
  // A compression value of 0x180 gives method 3.
  f.Method = (b.Vint() >> 7) & 0x0F;
  b.Vint();  // host OS
  const uint64_t nameSize = b.Vint();
  const unsigned char* name = b.Take(nameSize);
  // One check covers all the reads above, and it must come before `name` is used, which is null
  // after a failed Take. The bytes left must also hold the extra area, so that it cannot overlap
  // the name.
  if (!b.Ok || b.Left < h.ExtraSize) return false;
  f.Member.Name.assign(reinterpret_cast<const char*>(name), size_t(nameSize));
  f.Member.Directory = (fileFlags & kFileDirectory) != 0;

  // The extra area is the header's last ExtraSize bytes.
  Cursor x{h.Body + h.BodySize - h.ExtraSize, size_t(h.ExtraSize)};
  // Each record is cut out by its own size, so unknown types are passed over. The size takes at
  // least one byte, so the loop ends.
  while (x.Ok && x.Left > 0) {
    const uint64_t recordSize = x.Vint();
    const unsigned char* record = x.Take(recordSize);
    if (!x.Ok) return false;
    Cursor r{record, size_t(recordSize)};
    const uint64_t type = r.Vint();
    if (type == kRecordEncryption) {
      f.Encrypted = true;
      r.Vint();  // version
      f.Tweaked = (r.Vint() & kEncryptionTweaked) != 0;
      if (!r.Ok) f.Tweaked = true;  // unreadable: take the CRC for mixed
    } else if (type == kRecordRedirection) {
      f.Link = true;
    } else if (type == kRecordTime && (fileFlags & kFileMtime) == 0) {
      const uint64_t timeFlags = r.Vint();
      if ((timeFlags & kTimeMtime) != 0 && r.Ok) {
        if ((timeFlags & kTimeUnix) != 0) {
          const uint32_t t = r.U32();
          if (r.Ok) SetUnixTimeDate(f.Member, t);
        } else {
          // Windows FILETIME: 100 ns since 1601.
          const uint64_t t = r.U64();
          // The constant is 1970 in FILETIME units: a value 10000000 above it gives Unix second 1.
          // Earlier times are not set.
          if (r.Ok && t >= 116444736000000000ull)
            SetUnixTimeDate(f.Member, int64_t((t - 116444736000000000ull) / 10000000ull));
        }
      }
    }
  }
  return true;
}

}  // namespace

bool Rar5Bid(ByteSource& src, uint64_t pos) {
  if (!CheckSignature(src, pos)) return false;
  Header h;
  return ReadRar5Header(src, pos + kRar5SignatureSize, h, kMaxMainHeader) &&
         (h.Type == kTypeMain || h.Type == kTypeEncryption);
}

WalkStatus Rar5Walk(ByteSource& src, uint64_t start, KindWalk& walk) {
  if (!CheckSignature(src, start)) return WalkStatus::Unreadable;
  uint64_t pos = start + kRar5SignatureSize;
  bool first = true;
  while (pos < src.Size()) {
    Header h;
    // Damage in the first header means nothing can be read; later on, the members already reported
    // stand.
    if (!ReadRar5Header(src, pos, h)) return first ? WalkStatus::Unreadable : WalkStatus::Damaged;
    if (first && h.Type != kTypeMain && h.Type != kTypeEncryption) return WalkStatus::Unreadable;
    first = false;
    // Moved on before any `continue` below, so no header is visited twice.
    pos = h.Next;
    if (h.Type == kTypeEncryption) {
      walk.NoteArchive("the RAR headers are encrypted, no member can be listed");
      return WalkStatus::Unreadable;
    }
    if (h.Type == kTypeEnd) return WalkStatus::Done;
    if (h.Type != kTypeFile) continue;  // main, service headers
    FileFacts f;
    if (!ReadFile(h, f)) return WalkStatus::Damaged;
    // Directories and links are dropped without a note.
    if (f.Member.Directory || f.Link) continue;
    const char* why = nullptr;
    if ((h.Flags & (kSplitBefore | kSplitAfter)) != 0)
      why = "split across volumes, the CRC-32 covers one piece";
    else if (!f.HasCrc)
      why = "no CRC-32 stored (BLAKE2 only)";
    else if (f.Tweaked)
      why = "encrypted, its stored CRC-32 is mixed with the password";
    if (why != nullptr) {
      walk.NoteMember(f.Member.Name, why);
      continue;
    }
    // Only a stored, unencrypted member has its own bytes lying in the archive. For a header at
    // 100 that is 50 bytes long with 20 bytes of data, Next is 170 and StoredAt is 150.
    if (f.Method == 0 && !f.Encrypted && f.Unpacked == h.DataSize) {
      f.Member.StoredAt = h.Next - h.DataSize;
      f.Member.StoredSize = h.DataSize;
    }
    if (f.SizeKnown) f.Member.Size = f.Unpacked;
    if (!walk.Member(f.Member)) return WalkStatus::Stopped;
  }
  return WalkStatus::Done;
}
