// See gz_reader.h.
#include "members/kinds/gz_reader.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>

#include "dos/bytes.h"
#include "dos/crc32.h"
#include "members/decode/decode_budget.h"
#include "members/kinds/collect_context.h"

namespace {

// The reserved mask is the top three bits (E0 is 1110 0000); a header with one of them set is
// refused. Bit 01 is neither named nor refused.
constexpr unsigned kFlagHeaderCrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08,
                   kFlagComment = 0x10, kFlagReserved = 0xE0;
constexpr size_t kInChunk = 64 * 1024;
constexpr size_t kOutChunk = 64 * 1024;
// A name or comment longer than this is damage.
constexpr size_t kMaxText = 64 * 1024;

// The offset of the deflate data of the member whose header is at pos, or 0.
uint64_t DataStart(ByteSource& src, uint64_t pos, uint32_t& mtime) {
  // Returning 0 for failure cannot be mistaken for an offset, since the data starts at least ten
  // bytes after pos.
  const unsigned char* h = src.Get(pos, kGzHeaderSize);
  if (h == nullptr || h[0] != 0x1F || h[1] != 0x8B || h[2] != 8 || (h[3] & kFlagReserved) != 0)
    return 0;
  const unsigned flags = h[3];
  mtime = Get32Le(h + 4);
  uint64_t at = pos + kGzHeaderSize;
  if ((flags & kFlagExtra) != 0) {
    const unsigned char* x = src.Get(at, 2);
    if (x == nullptr) return 0;
    // The size counts only the bytes after itself: with the field at 10 and a size of 6, the next
    // one starts at 18. It may point past the end, which the steps below catch.
    at += 2 + Get16Le(x);
  }
  // The name is stored before the comment, so the order of this list matters.
  for (unsigned text : {kFlagName, kFlagComment}) {
    if ((flags & text) == 0) continue;
    // Guards the unsigned subtraction when the extra field's size led past the end.
    const uint64_t left = src.Size() > at ? src.Size() - at : 0;
    const size_t look = size_t(std::min<uint64_t>(left, kMaxText));
    const unsigned char* t = src.Get(at, look);
    const void* nul = t == nullptr ? nullptr : std::memchr(t, 0, look);
    if (nul == nullptr) return 0;
    at += uint64_t(static_cast<const unsigned char*>(nul) - t) + 1;
  }
  // The header's CRC-16 is stepped over, not checked.
  if ((flags & kFlagHeaderCrc) != 0) at += 2;
  // A header that ends exactly at the end of the file still passes; GzWalk then finds no data and
  // reports damage.
  return at <= src.Size() ? at : 0;
}

struct Inflater {
  z_stream z{};
  bool ready = false;
  // Negative window bits select raw deflate: zlib then neither parses the gzip header nor checks
  // the trailer, which is why GzWalk does both.
  Inflater() { ready = inflateInit2(&z, -MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
};

// The upload's base name without a final ".GZ".
std::string MemberName(const std::string& upload) {
  const size_t cut = upload.find_last_of("/\\:");
  std::string name = cut == std::string::npos ? upload : upload.substr(cut + 1);
  // The size test keeps a file named just ".GZ" from ending up with an empty name. The comparison
  // is for upper case only.
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".GZ") == 0) name.resize(name.size() - 3);
  return name;
}

}  // namespace

bool GzBid(ByteSource& src, uint64_t pos) {
  uint32_t mtime = 0;
  return DataStart(src, pos, mtime) != 0;
}

WalkStatus GzWalk(ByteSource& src, uint64_t start, KindWalk& walk) {
  std::unique_ptr<DecodeBudget> own;
  DecodeBudget* budget = walk.Ctx.Budget;
  if (budget == nullptr) budget = (own = std::make_unique<DecodeBudget>()).get();
  KindMember m;
  m.Name = MemberName(walk.FileName);
  const uint64_t size = src.Size();
  uint32_t crc = 0;
  uint64_t total = 0;  // decoded bytes of every member
  uint64_t pos = start;
  // The decoded size is not known beforehand, so no cap is declared; this one item counts the
  // output of all gzip members together.
  DecodeItem item = budget->Begin(UINT64_MAX);
  std::unique_ptr<unsigned char[]> out(new unsigned char[kOutChunk]);
  // The decoded bytes go to the run's sink as they come.
  TappedMember tapped(walk.Ctx.Scan, m.Name);
  // Each turn decodes one gzip member with a fresh inflater and its own CRC and size for the
  // trailer check, while crc and total run on over the whole file.
  for (bool first = true;; first = false) {
    uint32_t mtime = 0;
    const uint64_t data = DataStart(src, pos, mtime);
    if (data == 0) return first ? WalkStatus::Unreadable : WalkStatus::Damaged;
    // The row takes its date from the first header; later ones are ignored.
    if (first) SetUnixTimeDate(m, mtime);
    Inflater inf;
    if (!inf.ready) return WalkStatus::Unreadable;
    uint32_t memberCrc = 0;
    uint64_t memberSize = 0;
    uint64_t in = data;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      // New input is fetched only once zlib has used up the last chunk, so src is asked for
      // nothing else while next_in still points into p.
      if (inf.z.avail_in == 0) {
        if (in >= size) return WalkStatus::Damaged;  // the stream ends early
        const size_t n = size_t(std::min<uint64_t>(kInChunk, size - in));
        const unsigned char* p = src.Get(in, n);
        if (p == nullptr) return WalkStatus::Damaged;
        inf.z.next_in = const_cast<unsigned char*>(p);
        inf.z.avail_in = uInt(n);
        in += n;
      }
      inf.z.next_out = out.get();
      inf.z.avail_out = uInt(kOutChunk);
      rc = inflate(&inf.z, Z_NO_FLUSH);
      // Z_BUF_ERROR only means that no progress was possible; the next turn brings fresh output
      // space and, if needed, input.
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        tapped.Cut("the compressed data is damaged");
        walk.NoteMember(m.Name, "the compressed data is damaged");
        return WalkStatus::Done;
      }
      const size_t produced = kOutChunk - inf.z.avail_out;
      // Counted before it is used: a chunk that crosses a bound reaches neither the CRCs nor the
      // sink.
      DecodeBound bound = budget->Take(item, produced);
      if (bound == DecodeBound::None) bound = budget->CheckTime();
      if (bound != DecodeBound::None) {
        tapped.Cut("not decoded to its end - " + budget->BoundText(bound));
        walk.NoteMember(m.Name, "not decoded to its end - " + budget->BoundText(bound));
        return WalkStatus::Done;
      }
      memberCrc = Crc32(memberCrc, out.get(), produced);
      tapped.Bytes(out.get(), produced);
      crc = Crc32(crc, out.get(), produced);
      memberSize += produced;
      total += produced;
    }
    // The trailer follows the stream's last byte.
    const uint64_t end = in - inf.z.avail_in;
    // Input zlib left unread belongs to the trailer and beyond: with in at 65536 and 1000 bytes
    // left over, the trailer starts at 64536.
    const unsigned char* t = src.Get(end, kGzTrailerSize);
    if (t == nullptr) return WalkStatus::Damaged;
    // The stored size is modulo 2^32, hence the cast: 5368709120 decoded bytes are stored as
    // 1073741824.
    if (Get32Le(t) != memberCrc || Get32Le(t + 4) != uint32_t(memberSize)) {
      tapped.Cut("its data does not match the stored CRC-32");
      walk.NoteMember(m.Name, "its data does not match the stored CRC-32");
      return WalkStatus::Done;
    }
    pos = end + kGzTrailerSize;
    // Another member may follow; zero bytes after the last one are padding.
    const unsigned char* next = src.Get(pos, 2);
    // Once these two bytes match, a full valid header has to follow, or the next turn returns
    // Damaged.
    if (next == nullptr || next[0] != 0x1F || next[1] != 0x8B) break;
  }
  m.Crc = crc;
  m.Size = total;
  // Reached only after every trailer has matched, so the sink hears of a whole member only then.
  tapped.Whole();
  return walk.Member(m) ? WalkStatus::Done : WalkStatus::Stopped;
}
