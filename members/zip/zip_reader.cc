// See zip_reader.h.
#include "members/zip/zip_reader.h"

#include <algorithm>
#include <cstring>

#include "dos/bytes.h"

namespace {

// Walks the member headers of a ZIP or ARC archive in the find-first, find-next manner of DOS.
// ArcFindFirst opens a file and ArcOpenBuffer a block of bytes; both take the mask and read the
// first header through Start, and ArcFindNext reads each later one. A successful read fills the
// ArcReader with the member's name, raw header and sizes and moves Pos to the next header; the
// ArcMember functions only report from that state. Failed, once set, keeps the walk ended, and
// ArcClose must come before another open. The overloads without a reader share a single static
// one.
constexpr const char* kZipMethodNames[] = {"????????", " stored ", " Shrunk ", "Reduced1",
                                           "Reduced2", "Reduced3", "Reduced4", "Imploded"};
constexpr const char* kArcMethodNames[] = {"????????", "  ----- ", " Packed ",
                                           "Squeezed", "crunched", "Crunched",
                                           "Squashed", "Crushed ", "Distill "};
// Maps the ARC method byte to a name above, as several methods share one: 8 gives 5, "Crunched",
// and 9 gives 6, "Squashed".
constexpr unsigned char kArcMethodName[12] = {0, 1, 1, 2, 3, 4, 4, 5, 5, 6, 7, 8};
constexpr size_t kArcNameField = 13;

bool EndWalk(ArcReader& r) {
  r.Failed = true;
  return false;
}

// A false result ends the walk in both header readers; the member is not skipped in favour of a
// later match.
bool Matches(ArcReader& r) {
  if (r.MatchAll) return true;
  r.NameForm = ArcNameFormOf(r.Name);
  return ArcFormsMatch(r.MaskForm, r.NameForm);
}

bool ReadZipHeader(ArcReader& r) {
  const unsigned char* h = r.Source.Get(r.Pos, kZipLocalHeaderSize);
  if (h == nullptr || std::memcmp(h, kZipLocalSig, 4) != 0) return EndWalk(r);
  size_t n = Get16Le(h + 26);
  // The name length and header are taken out of h before the next Get, so nothing relies on h
  // outliving that call.
  std::memcpy(r.Header, h, kZipLocalHeaderSize);
  const unsigned char* name = r.Source.Get(r.Pos + kZipLocalHeaderSize, n);
  if (name == nullptr) return EndWalk(r);
  r.Name.assign(reinterpret_cast<const char*>(name), n);
  // On a mismatch Name and Header already hold the refused member, while HeaderPos, the sizes and
  // Pos keep their former values.
  if (!Matches(r)) return EndWalk(r);
  r.HeaderPos = r.Pos;
  ZipMemberFacts f = r.UseCentral ? ZipResolveMember(r.Source, r.Central, r.Pos, r.Header)
                                  : ZipLocalFacts(r.Pos, r.Header);
  r.Crc = f.Crc;
  r.Packed = f.Packed;
  r.Unpacked = f.Unpacked;
  // Next may lie past the end of the source; the following read then finds no header and ends the
  // walk.
  r.Pos = f.Next;
  return true;
}

bool ReadArcHeader(ArcReader& r) {
  const unsigned char* h = r.Source.Get(r.Pos, kArcShortHeaderSize);
  // Besides the 1A marker, the first character of the name must be printable and not a space,
  // which keeps stray 1A bytes from passing as a header.
  if (h == nullptr || h[0] != 0x1A || h[1] == 0x1A || h[2] < 0x21 || h[2] > 0x7E)
    return EndWalk(r);
  // Method 0 is the end-of-archive marker: whatever follows it is no member.
  if (h[1] == 0) return EndWalk(r);
  // Method 1 has the short header, which lacks a separate unpacked size; the packed size serves
  // for both below.
  size_t len = h[1] == 1 ? kArcShortHeaderSize : kArcHeaderSize;
  if (len > kArcShortHeaderSize && (h = r.Source.Get(r.Pos, len)) == nullptr) return EndWalk(r);
  // Cleared first, so that a short header leaves no bytes of the previous member behind it.
  std::memset(r.Header, 0, sizeof r.Header);
  std::memcpy(r.Header, h, len);
  const char* name = reinterpret_cast<const char*>(h + 2);
  r.Name.assign(name, strnlen(name, kArcNameField));
  if (!Matches(r)) return EndWalk(r);
  r.HeaderPos = r.Pos;
  r.Crc = Get16Le(h + 23);
  r.Packed = Get32Le(h + 15);
  r.Unpacked = h[1] == 1 ? r.Packed : Get32Le(h + 25);
  r.Pos += len + r.Packed;
  return true;
}

bool ReadEntryHeader(ArcReader& r) {
  return r.Kind == ArcKind::Zip ? ReadZipHeader(r) : ReadArcHeader(r);
}

// Shared by both ways of opening: mask, then the first header.
void Start(ArcReader& r, int16_t& status) {
  r.Pos = 0;
  // Drops the directory read for an earlier archive, whose positions would mean nothing in this
  // one.
  r.Central.Reset();
  r.Name.clear();
  status = ReadEntryHeader(r) ? 0 : -1;
}

bool TakeMask(ArcReader& r, std::string_view mask) {
  // Twelve characters hold a full 8.3 name: 8 + 1 + 3. Anything beyond is cut off, and an empty
  // mask refuses the open.
  r.Mask.assign(mask.substr(0, 12));
  if (r.Mask.empty()) return false;
  r.MaskForm = ArcMaskFormOf(r.Mask);
  r.MatchAll = ArcMaskMatchesAll(r.MaskForm);
  return true;
}

uint16_t DateWord(const ArcReader& r) {
  return Get16Le(r.Header + (r.Kind == ArcKind::Zip ? 12 : 19));
}
uint16_t TimeWord(const ArcReader& r) {
  return Get16Le(r.Header + (r.Kind == ArcKind::Zip ? 10 : 21));
}

}  // namespace

ArcReader& TheArcReader() {
  static ArcReader reader;
  return reader;
}

void ArcFindFirst(ArcReader& r, std::string_view archivePath, std::string_view mask,
                  int16_t& status, bool noFollow) {
  // Opening over an open archive is refused and also ends the walk in progress: ArcFindNext gives
  // -1 until the reader is closed and opened again.
  if (r.Open) {
    r.Failed = true;
    status = -1;
    return;
  }
  r.Failed = true;  // every failure below leaves it set
  if (archivePath.empty()) {
    status = 3;
    return;
  }
  // The first wildcard in the path decides the code, so "A?B*" gives 63 and "A*B?" gives -1.
  for (char c : archivePath) {
    if (c == '?') {
      status = 63;
      return;
    }
    if (c == '*') {
      status = -1;
      return;
    }
  }
  std::string path(archivePath);
  if (path.find('.') == std::string::npos) path += ".ARC";
  size_t len = path.size();
  // Looks at the third and second characters from the end: in "A.ZIP" these are Z and I. The
  // comparison is case-sensitive, and other paths are read as ARC.
  r.Kind = (len >= 3 && path[len - 3] == 'Z' && path[len - 2] == 'I') ? ArcKind::Zip : ArcKind::Arc;
  if (!TakeMask(r, mask)) {
    status = -1;
    return;
  }
  // An unmapped drive behaves as a missing path (3).
  int16_t err = r.Source.OpenFile(path, noFollow);
  if (err != 0) {
    status = err;
    return;
  }
  // Open stays true even when Start finds no first header. ListZipMembers depends on this to
  // search r.Source after a failed status, and the caller still has to close.
  r.Open = true;
  r.Failed = false;
  Start(r, status);
}

void ArcOpenBuffer(ArcReader& r, std::span<const unsigned char> bytes, ArcKind kind,
                   std::string_view mask, int16_t& status) {
  if (r.Open) {
    r.Failed = true;
    status = -1;
    return;
  }
  r.Failed = true;
  r.Kind = kind;
  if (!TakeMask(r, mask)) {
    status = -1;
    return;
  }
  r.Source.OpenBuffer(bytes);
  r.Open = true;
  r.Failed = false;
  Start(r, status);
}

void ArcFindNext(ArcReader& r, int16_t& status) {
  if (r.Failed || !r.Open) {
    status = -1;
    return;
  }
  status = ReadEntryHeader(r) ? 0 : -1;
}

// Does nothing on a reader that is not open, so it may follow any failed open. The last member's
// fields are left as they were.
void ArcClose(ArcReader& r) {
  if (!r.Open) return;
  r.Source.Close();
  r.Central.Reset();
  r.Open = false;
}

// The buffer is a fixed field overwritten from the left: with 80 characters and the name "A.TXT"
// it stays 80 long and length is 5. Under 12 characters it is left alone and length is -1.
void ArcMemberName(const ArcReader& r, std::string& buffer, int32_t& length) {
  if (buffer.size() < 12) {
    length = -1;
    return;
  }
  if (buffer.size() < r.Name.size()) buffer.resize(r.Name.size());
  buffer.replace(0, r.Name.size(), r.Name);
  length = int32_t(r.Name.size());
}

void ArcMemberCrc(const ArcReader& r, uint32_t& crc) { crc = r.Crc; }

void ArcMemberCrc16(const ArcReader& r, int16_t& value) {
  // Offset 23 is the CRC field of an ARC header; in a ZIP header these bytes lie inside the
  // unpacked size.
  value = int16_t(Get16Le(r.Header + 23));
}

void ArcMemberDate(const ArcReader& r, int16_t& month, int16_t& day, int16_t& year) {
  uint16_t d = DateWord(r);
  // Day in bits 0-4, month in 5-8, years since 1980 above: 0x0021 is day 1, month 1, 1980.
  day = int16_t(d & 0x1F);
  month = int16_t((d >> 5) & 0x0F);
  year = int16_t(1980 + (d >> 9));
}

void ArcMemberTime(const ArcReader& r, int16_t& hour, int16_t& minute, int16_t& second) {
  uint16_t t = TimeWord(r);
  // Seconds are stored halved: 0xBF7D gives 29 * 2 = 58, minute 59, hour 23.
  second = int16_t((t & 0x1F) * 2);
  minute = int16_t((t >> 5) & 0x3F);
  hour = int16_t(t >> 11);
}

void ArcMemberSizes(const ArcReader& r, uint32_t& unpacked, uint32_t& packed) {
  // Sizes beyond 32 bits are held at 4294967295 instead of wrapping; ArcMemberSizes64 gives the
  // full values.
  unpacked = uint32_t(std::min<uint64_t>(r.Unpacked, 0xFFFFFFFFu));
  packed = uint32_t(std::min<uint64_t>(r.Packed, 0xFFFFFFFFu));
}

void ArcMemberSizes64(const ArcReader& r, uint64_t& unpacked, uint64_t& packed) {
  unpacked = r.Unpacked;
  packed = r.Packed;
}

void ArcMemberMethod(const ArcReader& r, std::string& buffer) {
  if (buffer.size() < 8) return;
  size_t number;
  if (r.Kind == ArcKind::Zip) {
    // Names start one place after the unknown entry: method 0 gives 1, " stored ", while deflate,
    // 8, gives 9 and falls back to 0.
    number = uint16_t(Get16Le(r.Header + 8) + 1);  // 16-bit: 65535 gives 0
    if (number > 7) number = 0;
  } else {
    unsigned method = r.Header[1];
    number = method < 12 ? kArcMethodName[method] : 0;
  }
  const char* name = r.Kind == ArcKind::Zip ? kZipMethodNames[number] : kArcMethodNames[number];
  // Copies exactly 8 characters, so each name in both tables must be padded to that width.
  buffer.replace(0, 8, name, 8);
}

void ArcFindFirst(std::string_view archivePath, std::string_view mask, int16_t& status,
                  bool noFollow) {
  ArcFindFirst(TheArcReader(), archivePath, mask, status, noFollow);
}
void ArcFindNext(int16_t& status) { ArcFindNext(TheArcReader(), status); }
void ArcClose() { ArcClose(TheArcReader()); }
void ArcMemberName(std::string& buffer, int32_t& length) {
  ArcMemberName(TheArcReader(), buffer, length);
}
void ArcMemberCrc(uint32_t& crc) { ArcMemberCrc(TheArcReader(), crc); }
void ArcMemberCrc16(int16_t& value) { ArcMemberCrc16(TheArcReader(), value); }
void ArcMemberDate(int16_t& month, int16_t& day, int16_t& year) {
  ArcMemberDate(TheArcReader(), month, day, year);
}
void ArcMemberTime(int16_t& hour, int16_t& minute, int16_t& second) {
  ArcMemberTime(TheArcReader(), hour, minute, second);
}
void ArcMemberSizes(uint32_t& unpacked, uint32_t& packed) {
  ArcMemberSizes(TheArcReader(), unpacked, packed);
}
void ArcMemberMethod(std::string& buffer) { ArcMemberMethod(TheArcReader(), buffer); }
