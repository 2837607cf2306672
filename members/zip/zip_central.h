// What a ZIP local header alone cannot tell: the CRC and sizes of a member
// written with a data descriptor (flag bit 3, zeros in the local header) and
// the 64-bit sizes of a ZIP64 member. They come from the local ZIP64 extra
// field or from the member's central directory entry, matched by the position
// of its local header. The central directory is read only when a member
// needs it, and every offset in it is checked against the file. Offsets
// stored relative to an archive that follows a program (a self-extracting
// file) are shifted to file positions. The directory is found where the end
// record says it ends (its position minus its size) whenever the stated
// offset does not hold it, as an archive written to a pipe leaves it. The
// directory is the bytes' own only when its end record ends them (its comment
// reaching the end, or only transfer padding after it): an end record inside
// a member's data (a stored ZIP in a cut upload) is never taken for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "members/base/byte_source.h"

// ZIP local file header, as read:
//   OFFSET  SIZE  FIELD
//      0      4   signature 50 4B 03 04
//      4      2   version needed to extract
//      6      2   general purpose flags (bit 3: data descriptor follows)
//      8      2   compression method
//     10      2   time, DOS format
//     12      2   date, DOS format
//     14      4   CRC-32 of the unpacked data
//     18      4   packed size (FFFFFFFF: see the ZIP64 extra field)
//     22      4   unpacked size (FFFFFFFF: see the ZIP64 extra field)
//     26      2   name length n
//     28      2   extra field length e
//     30      n   name, then e bytes of extra field, then the packed data
constexpr size_t kZipLocalHeaderSize = 4 + 2 + 2 + 2 + 2 + 2 + 4 + 4 + 4 + 2 + 2;
static_assert(kZipLocalHeaderSize == 30);
constexpr unsigned char kZipLocalSig[4] = {0x50, 0x4B, 0x03, 0x04};

struct ZipCentralEntry {
  uint64_t LocalPos;  // file position of the member's local header
  uint32_t Crc;
  uint64_t Packed;
  uint64_t Unpacked;
  uint16_t Method = 0;
  uint16_t TimeWord = 0;
  uint16_t DateWord = 0;
  std::string Name;  // as stored in the directory
};

class ZipCentralIndex {
 public:
  // Forgets what was read; the next Find reads the directory of `src` again.
  void Reset();
  // The central entry of the member whose local header is at `localPos`, or
  // nullptr when there is none (no directory, damage, no such entry).
  const ZipCentralEntry* Find(ByteSource& src, uint64_t localPos);
  // Every entry, by local header position (reads the directory when needed).
  const std::vector<ZipCentralEntry>& Entries(ByteSource& src);

 private:
  void Build(ByteSource& src);
  bool built_ = false;
  std::vector<ZipCentralEntry> entries_;  // sorted by LocalPos
};

// Where the ZIP members of the bytes start, whatever stands before them: the
// first local header that the bytes' own central directory names (its end
// record ending the bytes, see ZipCentralIndex) and that holds a local
// header signature; -1 when there is none. Every ZIP reader extracts the
// members from there, so the collectors list them whatever the name or a
// header of another kind at offset 0 says.
[[nodiscard]] int64_t ZipOwnFirstLocal(ByteSource& src, ZipCentralIndex& central);

// CRC, sizes and where the next local header lies, for the local header at
// `pos` whose 30 fixed bytes and name are present in `src`.
struct ZipMemberFacts {
  uint32_t Crc;
  uint64_t Packed;
  uint64_t Unpacked;
  uint64_t Next;  // position of the next header (may lie past the end)
};
// The same from the local header alone.
ZipMemberFacts ZipLocalFacts(uint64_t pos, const unsigned char* header);
ZipMemberFacts ZipResolveMember(ByteSource& src, ZipCentralIndex& central, uint64_t pos,
                                const unsigned char* header);
