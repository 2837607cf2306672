// See rar_reader.h.
#include "members/kinds/rar_reader.h"

#include <cstring>
#include <string>
#include <vector>

#include "dos/bytes.h"
#include "dos/crc32.h"

namespace {

// Lists the members of a RAR archive in the older block format from its block headers, without
// reading packed data. RarWalk checks the signature and the archive block, then steps from block
// to block, with ReadBlock checking each header before its fields are used. File blocks become a
// KindMember that is reported, noted or passed over; other blocks are only stepped over, up to the
// end block. Names flagged as Unicode go through RarUnicodeName, which rebuilds them from a plain
// name and a compact encoding and writes UTF-8 through PutUtf8. Block.Bytes points into the
// source's window, so it must be used before the next read.
constexpr unsigned char kSignature[kRarSignatureSize] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
constexpr unsigned kTypeArchive = 0x73, kTypeFile = 0x74, kTypeEnd = 0x7B;
constexpr unsigned kHasData = 0x8000;
constexpr unsigned kArchiveEncryptedHeaders = 0x0080;
constexpr unsigned kSplitBefore = 0x01, kSplitAfter = 0x02, kEncrypted = 0x04, kDirectoryMask = 0xE0;
constexpr unsigned kMethodStored = 0x30;
constexpr unsigned kLarge = 0x0100, kUnicode = 0x0200;
constexpr unsigned kHostUnix = 3;
// Real headers are far smaller; a larger size is damage.
constexpr size_t kMaxHeader = 64 * 1024;

struct Block {
  unsigned Type = 0;
  unsigned Flags = 0;
  size_t Size = 0;     // header size
  uint64_t Data = 0;   // bytes after the header
  const unsigned char* Bytes = nullptr;  // the whole header, valid until the next Get
};

// The block at pos, its CRC checked. False for damage or the end of the bytes.
bool ReadBlock(ByteSource& src, uint64_t pos, Block& b) {
  const unsigned char* p = src.Get(pos, kRarBlockHeaderSize);
  if (p == nullptr) return false;
  b.Type = p[2];
  b.Flags = Get16Le(p + 3);
  b.Size = Get16Le(p + 5);
  const unsigned crc = Get16Le(p);
  if (b.Size < kRarBlockHeaderSize || b.Size > kMaxHeader) return false;
  // Makes sure the four size bytes at offset 7 lie inside the header before they are read below.
  if ((b.Flags & kHasData) != 0 && b.Size < kRarBlockHeaderSize + 4) return false;
  p = src.Get(pos, b.Size);
  // The stored check is the low 16 bits of a CRC-32 over the header without its first two bytes,
  // which hold the check itself.
  if (p == nullptr || (Crc32(0, p + 2, b.Size - 2) & 0xFFFF) != crc) return false;
  b.Bytes = p;
  // Only the low 32 bits; for a large file RarWalk adds the high half.
  b.Data = (b.Flags & kHasData) != 0 ? Get32Le(p + 7) : 0;
  return true;
}

// Three bytes are enough because RarUnicodeName builds no value above 0xFFFF. 0x0416 becomes 0xD0
// 0x96.
void PutUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

}  // namespace

// The field holds the OEM name, a zero byte and the encoded form. Without a zero byte the whole
// field is returned as it stands, and an encoding that is empty or breaks off inside a character
// falls back to the OEM name.
std::string RarUnicodeName(const unsigned char* field, size_t size) {
  const void* nul = std::memchr(field, 0, size);
  if (nul == nullptr) return std::string(reinterpret_cast<const char*>(field), size);
  const size_t oemSize = size_t(static_cast<const unsigned char*>(nul) - field);
  const unsigned char* enc = field + oemSize + 1;
  const size_t encSize = size - oemSize - 1;
  // Each output character is one of: a byte with the high byte 0, a byte
  // with the shared high byte, two bytes, or a run copied from the OEM name
  // (optionally shifted by a correction). Two flag bits choose per character.
  std::vector<uint32_t> out;
  size_t e = 0;
  if (encSize == 0) return std::string(reinterpret_cast<const char*>(field), oemSize);
  const uint32_t high = enc[e++];
  unsigned flags = 0, flagBits = 0;
  const size_t maxOut = 2048;
  while (e < encSize && out.size() < maxOut) {
    if (flagBits == 0) {
      flags = enc[e++];
      flagBits = 8;
    }
    // The top two bits choose first: a flag byte of 0x1B (00 01 10 11) runs cases 0, 1, 2 and then
    // the copy.
    switch (flags >> 6) {
      case 0:
        if (e >= encSize) return std::string(reinterpret_cast<const char*>(field), oemSize);
        out.push_back(enc[e++]);
        break;
      case 1:
        if (e >= encSize) return std::string(reinterpret_cast<const char*>(field), oemSize);
        // With a shared high byte of 0x04, the byte 0x16 gives 0x0416.
        out.push_back(enc[e++] + (high << 8));
        break;
      case 2:
        if (e + 1 >= encSize) return std::string(reinterpret_cast<const char*>(field), oemSize);
        out.push_back(enc[e] + (uint32_t(enc[e + 1]) << 8));
        e += 2;
        break;
      default: {
        if (e >= encSize) return std::string(reinterpret_cast<const char*>(field), oemSize);
        unsigned length = enc[e++];
        // The low seven bits plus 2 are the run length, so 0x83 copies 5 characters with a
        // correction.
        if ((length & 0x80) != 0) {
          if (e >= encSize) return std::string(reinterpret_cast<const char*>(field), oemSize);
          const unsigned correction = enc[e++];
          for (length = (length & 0x7F) + 2; length > 0 && out.size() < maxOut; --length) {
            if (out.size() >= oemSize) break;
            // The number of characters written so far is also the position in the OEM name, so
            // both forms must stay in step. OEM byte 0x10 with correction 0x06 and high byte 0x04
            // gives 0x0416.
            out.push_back(((field[out.size()] + correction) & 0xFF) + (high << 8));
          }
        } else {
          for (length += 2; length > 0 && out.size() < maxOut; --length) {
            if (out.size() >= oemSize) break;
            out.push_back(field[out.size()]);
          }
        }
        break;
      }
    }
    flags = (flags << 2) & 0xFF;
    flagBits -= 2;
  }
  std::string name;
  for (uint32_t c : out) {
    if (c == 0) break;
    PutUtf8(name, c);
  }
  return name;
}

// An archive with encrypted headers is accepted too, since its archive block is still readable;
// RarWalk then notes why it lists nothing.
bool RarBid(ByteSource& src, uint64_t pos) {
  const unsigned char* p = src.Get(pos, kRarSignatureSize);
  if (p == nullptr || std::memcmp(p, kSignature, kRarSignatureSize) != 0) return false;
  Block b;
  return ReadBlock(src, pos + kRarSignatureSize, b) && b.Type == kTypeArchive;
}

WalkStatus RarWalk(ByteSource& src, uint64_t start, KindWalk& walk) {
  const unsigned char* sig = src.Get(start, kRarSignatureSize);
  if (sig == nullptr || std::memcmp(sig, kSignature, kRarSignatureSize) != 0)
    return WalkStatus::Unreadable;
  const uint64_t size = src.Size();
  uint64_t pos = start + kRarSignatureSize;
  Block main;
  if (!ReadBlock(src, pos, main) || main.Type != kTypeArchive) return WalkStatus::Unreadable;
  if ((main.Flags & kArchiveEncryptedHeaders) != 0) {
    walk.NoteArchive("the RAR headers are encrypted, no member can be listed");
    return WalkStatus::Unreadable;
  }
  pos += main.Size + main.Data;
  while (pos < size) {
    Block b;
    if (!ReadBlock(src, pos, b)) return WalkStatus::Damaged;
    if (b.Type == kTypeEnd) return WalkStatus::Done;
    uint64_t data = b.Data;
    if (b.Type == kTypeFile) {
      if (b.Size < kRarFileFixedSize) return WalkStatus::Damaged;
      const unsigned char* h = b.Bytes;
      size_t nameAt = kRarFileFixedSize;
      // Large files carry two more 32-bit fields, the high halves of the packed and unpacked
      // sizes, which push the name back by 8 bytes. A high half of 1 adds 4 GiB.
      if ((b.Flags & kLarge) != 0) {
        nameAt += 8;
        if (b.Size < nameAt) return WalkStatus::Damaged;
        data |= uint64_t(Get32Le(h + 32)) << 32;
      }
      const size_t nameSize = Get16Le(h + 26);
      // nameAt is known to be within b.Size here, so the subtraction cannot wrap.
      if (nameSize > b.Size - nameAt) return WalkStatus::Damaged;
      KindMember m;
      m.Name = (b.Flags & kUnicode) != 0
                   ? RarUnicodeName(h + nameAt, nameSize)
                   : std::string(reinterpret_cast<const char*>(h + nameAt), nameSize);
      m.Crc = Get32Le(h + 16);
      SetDosStampDate(m, Get32Le(h + 20));
      const unsigned host = h[15];
      const uint32_t attributes = Get32Le(h + 28);
      // A directory has all three mask bits set. Unix links are marked the same way so that they
      // are passed over below: mode 0xA1FF masked with 0xF000 is 0xA000.
      m.Directory = (b.Flags & kDirectoryMask) == kDirectoryMask ||
                    (host == kHostUnix && (attributes & 0xF000) == 0xA000);  // a link
      // Must come before pos moves: it keeps the new pos within the source and the stored range
      // inside the archive.
      if (data > size - pos - b.Size) return WalkStatus::Damaged;
      uint64_t unpacked = Get32Le(h + 11);
      if ((b.Flags & kLarge) != 0) unpacked |= uint64_t(Get32Le(h + 36)) << 32;
      m.Size = unpacked;
      // Stored, unencrypted and of equal sizes: the member's own bytes lie right after the header.
      // StoredAt needs the old pos, so it is set before the step below.
      if (h[25] == kMethodStored && (b.Flags & kEncrypted) == 0 && unpacked == data) {
        m.StoredAt = pos + b.Size;
        m.StoredSize = data;
      }
      pos += b.Size + data;
      if (m.Directory) continue;
      if ((b.Flags & (kSplitBefore | kSplitAfter)) != 0) {
        walk.NoteMember(m.Name, "split across volumes, the CRC-32 covers one piece");
        continue;
      }
      if (!walk.Member(m)) return WalkStatus::Stopped;
      continue;
    }
    if (data > size - pos - b.Size) return WalkStatus::Damaged;
    pos += b.Size + data;
  }
  // Archives made before the end block existed simply stop.
  return WalkStatus::Done;
}
