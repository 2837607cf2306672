// See zip_inflate.h.
#include "members/zip/zip_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "dos/bytes.h"
#include "dos/crc32.h"
#include "members/zip/zip_methods.h"

namespace {

// Decodes one ZIP member's data from its local header and reports how that ended, with the CRC and
// byte count of what came out. ZipInflateMember reads the header, settles the sizes and data
// range, then hands over to CopyStored, Inflate or DecodeOther according to the method. Whichever
// runs, output goes through CountAndPass, which asks the budget first, then updates the result,
// then calls the sink. The InflateResult is shared by these steps, and an early return relies on
// the status already set in it. The two last functions are the same decode with a ready-made sink.
constexpr size_t kPiece = 64 * 1024;
constexpr uint16_t kStored = 0, kDeflated = 8;
constexpr uint16_t kFlagEncrypted = 0x0001, kFlagDescriptor = 0x0008;

// Where the packed data lies and how much of it may be read.
struct DataRange {
  // A position in the source, not relative to the member. Both fields are checked against the
  // source size before a decoder sees them.
  uint64_t Start = 0;
  uint64_t Length = 0;
};

// Counts a piece against the budget and passes it on; false ends the decode
// with `r` set.
bool CountAndPass(InflateResult& r, DecodeBudget& budget, DecodeItem& item,
                  const InflateSink& sink, const unsigned char* data, size_t len) {
  if (len == 0) return true;
  // Passing the declared size is the member's own fault and so Damaged, while other limits are
  // reported as Bound with the one that was hit.
  DecodeBound b = budget.Take(item, len);
  if (b == DecodeBound::DeclaredSize) {
    r.Status = InflateStatus::Damaged;
    return false;
  }
  if (b != DecodeBound::None) {
    r.Status = InflateStatus::Bound;
    r.Bound = b;
    return false;
  }
  if (b = budget.CheckTime(); b != DecodeBound::None) {
    r.Status = InflateStatus::Bound;
    r.Bound = b;
    return false;
  }
  // CRC and count are updated before the sink runs, so after SinkFailed they include the piece it
  // refused.
  r.Crc = Crc32(r.Crc, data, len);
  r.Produced += len;
  if (!sink(data, len)) {
    r.Status = InflateStatus::SinkFailed;
    return false;
  }
  return true;
}

// An empty range skips the loop and ends Ok without a call to the sink.
void CopyStored(ByteSource& src, const DataRange& d, InflateResult& r, DecodeBudget& budget,
                DecodeItem& item, const InflateSink& sink) {
  uint64_t done = 0;
  while (done < d.Length) {
    size_t len = size_t(std::min<uint64_t>(kPiece, d.Length - done));
    const unsigned char* p = src.Get(d.Start + done, len);
    if (p == nullptr) {
      r.Status = InflateStatus::Damaged;
      return;
    }
    if (!CountAndPass(r, budget, item, sink, p, len)) return;
    done += len;
  }
  r.Status = InflateStatus::Ok;
}

void Inflate(ByteSource& src, const DataRange& d, InflateResult& r, DecodeBudget& budget,
             DecodeItem& item, const InflateSink& sink) {
  z_stream z{};
  // Negative window bits select raw deflate, as ZIP data has no zlib header or checksum. Any
  // failure to set up is reported as the memory bound.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
    r.Status = InflateStatus::Bound;
    r.Bound = DecodeBound::Memory;
    return;
  }
  std::vector<unsigned char> out(kPiece);
  uint64_t read = 0;
  // Set in advance, so that each break below means damage unless the end of the stream was seen.
  r.Status = InflateStatus::Damaged;
  for (;;) {
    if (z.avail_in == 0) {
      if (read >= d.Length) break;  // the data ended before the stream did
      size_t len = size_t(std::min<uint64_t>(kPiece, d.Length - read));
      const unsigned char* p = src.Get(d.Start + read, len);
      if (p == nullptr) break;
      read += len;
      // zlib reads straight from this piece, so the loop asks for the next one only when avail_in
      // is back to 0.
      z.next_in = const_cast<Bytef*>(p);
      z.avail_in = uInt(len);
    }
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    int rc = inflate(&z, Z_NO_FLUSH);
    size_t got = out.size() - z.avail_out;
    // Z_BUF_ERROR only says that this call made no progress, so it is not fatal here. Other codes,
    // such as a data error or a wanted dictionary, end as Damaged.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
    if (!CountAndPass(r, budget, item, sink, out.data(), got)) {
      inflateEnd(&z);
      return;
    }
    // Input left after the end of the stream is ignored. This matters when the packed size is
    // unknown and the range runs on over whatever follows the member.
    if (rc == Z_STREAM_END) {
      r.Status = InflateStatus::Ok;
      break;
    }
    // Z_BUF_ERROR with input left and room for output: no progress possible.
    if (rc == Z_BUF_ERROR && z.avail_in != 0 && got == 0) break;
  }
  inflateEnd(&z);
}

// The other methods a linked library decodes (zip_methods.h), each piece of
// their output counted as deflate's is.
void DecodeOther(ByteSource& src, const DataRange& d, uint16_t flags, InflateResult& r,
                 DecodeBudget& budget, DecodeItem& item, const InflateSink& sink) {
  // Tells a stop ordered by our callback, which has already set the status, from an outcome of the
  // decoder that still has to be translated below.
  bool stopped = false;
  const MethodStatus st = DecodeZipMethod(
      r.Method, flags, r.Declared, src, d.Start, d.Length, budget.Limits().MemoryBytes,
      [&](const unsigned char* p, size_t n) {
        if (n == 0) {
          // Input that gave no output yet: the clock still runs.
          if (DecodeBound b = budget.CheckTime(); b != DecodeBound::None) {
            r.Status = InflateStatus::Bound;
            r.Bound = b;
            return !(stopped = true);
          }
          return true;
        }
        return !(stopped = !CountAndPass(r, budget, item, sink, p, n));
      });
  if (stopped) return;  // CountAndPass set the status
  switch (st) {
    case MethodStatus::Ok: r.Status = InflateStatus::Ok; break;
    case MethodStatus::Memory:
      r.Status = InflateStatus::Bound;
      r.Bound = DecodeBound::Memory;
      break;
    case MethodStatus::Damaged:
    case MethodStatus::Stopped: r.Status = InflateStatus::Damaged; break;
  }
}

}  // namespace

// ZipInflateMember sends everything that passes here and is neither stored nor deflated to
// DecodeOther, so a method added here needs a decoder there.
bool ZipMethodDecodable(uint16_t method) {
  return method == kStored || method == kDeflated || ZipMethodInProcess(method);
}

InflateResult ZipInflateMember(ByteSource& src, ZipCentralIndex& central, uint64_t localPos,
                               DecodeBudget& budget, const InflateSink& sink) {
  InflateResult r;
  const unsigned char* h = src.Get(localPos, kZipLocalHeaderSize);
  // The result starts as NoHeader, so a bad signature, or a name cut off below, returns just that.
  if (h == nullptr || std::memcmp(h, kZipLocalSig, 4) != 0) return r;
  unsigned char header[kZipLocalHeaderSize];
  // A copy, so that the fields do not depend on h staying valid through the later reads of src.
  std::memcpy(header, h, sizeof header);
  const uint16_t flags = Get16Le(header + 6);
  r.Method = Get16Le(header + 8);
  const uint64_t nameLen = Get16Le(header + 26), extraLen = Get16Le(header + 28);
  if (src.Get(localPos + kZipLocalHeaderSize, size_t(nameLen)) == nullptr) return r;
  ZipMemberFacts f = ZipResolveMember(src, central, localPos, header);
  r.StoredCrc = f.Crc;
  r.Declared = f.Unpacked;
  if ((flags & kFlagEncrypted) != 0 || !ZipMethodDecodable(r.Method)) {
    r.Status = InflateStatus::Unsupported;
    return r;
  }
  DataRange d;
  // With localPos 100, a 5-byte name and 20 bytes of extra field, the data starts at 100 + 30 + 5
  // + 20 = 155.
  d.Start = localPos + kZipLocalHeaderSize + nameLen + extraLen;
  // Must come before the subtraction below, which would wrap to a huge value for a start past the
  // end.
  if (d.Start > src.Size()) {
    r.Status = InflateStatus::Damaged;
    return r;
  }
  const uint64_t rest = src.Size() - d.Start;
  // A member with a data descriptor whose directory entry is missing states
  // zeros: a deflated one ends by itself, within what the file holds.
  const bool unknown = (flags & kFlagDescriptor) != 0 && f.Packed == 0 && f.Unpacked == 0 &&
                       central.Find(src, localPos) == nullptr;
  if (unknown) {
    // Stored data has no end mark of its own, so without a size there is no telling where it
    // stops.
    if (r.Method == kStored) {
      r.Status = InflateStatus::Unsupported;
      return r;
    }
    d.Length = rest;
    // The largest value stands for no stated size, and the final length comparison is skipped for
    // such a member.
    r.Declared = UINT64_MAX;
  } else {
    if (f.Packed > rest) {
      r.Status = InflateStatus::Damaged;
      return r;
    }
    d.Length = f.Packed;
  }
  DecodeItem item = budget.Begin(r.Declared);
  if (r.Method == kStored)
    CopyStored(src, d, r, budget, item, sink);
  else if (r.Method == kDeflated)
    Inflate(src, d, r, budget, item, sink);
  else
    DecodeOther(src, d, flags, r, budget, item, sink);
  // Fewer bytes than stated is damage as well.
  if (r.Status == InflateStatus::Ok && !unknown && r.Produced != r.Declared)
    r.Status = InflateStatus::Damaged;
  // The CRC is not compared here: Ok speaks of decoding and length, and a caller who wants the
  // check compares Crc with StoredCrc.
  return r;
}

// After a failure `out` keeps the pieces decoded so far, so the status must be looked at before
// the bytes are used.
InflateResult ZipInflateToMemory(ByteSource& src, ZipCentralIndex& central, uint64_t localPos,
                                 DecodeBudget& budget, std::vector<unsigned char>& out) {
  out.clear();
  return ZipInflateMember(src, central, localPos, budget,
                          [&out](const unsigned char* p, size_t n) {
                            out.insert(out.end(), p, p + n);
                            return true;
                          });
}

// The sink accepts and drops each piece, since CountAndPass has already added it to the CRC.
InflateResult ZipMemberCrc(ByteSource& src, ZipCentralIndex& central, uint64_t localPos,
                           DecodeBudget& budget) {
  return ZipInflateMember(src, central, localPos, budget,
                          [](const unsigned char*, size_t) { return true; });
}
