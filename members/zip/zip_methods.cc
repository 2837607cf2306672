// See zip_methods.h.
#include "members/zip/zip_methods.h"

#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <vector>

#include "dos/bytes.h"

namespace {

constexpr size_t kPiece = 64 * 1024;
constexpr uint16_t kBzip2 = 12, kLzma = 14, kZstdOld = 20, kZstd = 93, kXz = 95;
constexpr uint16_t kFlagLzmaEndMarker = 0x0002;

// The packed bytes, a piece at a time.
class PackedInput {
 public:
  PackedInput(ByteSource& src, uint64_t start, uint64_t length) : src_(src), at_(start), end_(start + length) {}
  // The next piece; false when none is left (or it cannot be read: the
  // stream then ends short, which is damage).
  bool Next(const unsigned char*& p, size_t& n) {
    if (at_ >= end_) return false;
    n = size_t(std::min<uint64_t>(kPiece, end_ - at_));
    p = src_.Get(at_, n);
    if (p == nullptr) return false;
    at_ += n;
    return true;
  }
  // Takes `n` bytes now, for a header read before the stream.
  const unsigned char* Take(size_t n) {
    if (end_ - at_ < n) return nullptr;
    const unsigned char* p = src_.Get(at_, n);
    if (p != nullptr) at_ += n;
    return p;
  }

 private:
  ByteSource& src_;
  uint64_t at_, end_;
};

MethodStatus DecodeBzip2(PackedInput& in, const MethodOutput& out) {
  bz_stream z{};
  // The normal mode needs at most 3.7 MB, whatever the stream says.
  if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK) return MethodStatus::Memory;
  std::vector<char> buf(kPiece);
  MethodStatus status = MethodStatus::Damaged;
  bool more = true;
  for (;;) {
    if (z.avail_in == 0 && more) {
      const unsigned char* p = nullptr;
      size_t n = 0;
      more = in.Next(p, n);
      z.next_in = more ? const_cast<char*>(reinterpret_cast<const char*>(p)) : nullptr;
      z.avail_in = more ? unsigned(n) : 0;
    }
    z.next_out = buf.data();
    z.avail_out = unsigned(buf.size());
    const int rc = BZ2_bzDecompress(&z);
    const size_t got = buf.size() - z.avail_out;
    if (rc != BZ_OK && rc != BZ_STREAM_END) break;
    if (!out(reinterpret_cast<unsigned char*>(buf.data()), got)) {
      status = MethodStatus::Stopped;
      break;
    }
    if (rc == BZ_STREAM_END) {
      status = MethodStatus::Ok;
      break;
    }
    if (!more && got == 0) break;  // the data ended before the stream did
  }
  BZ2_bzDecompressEnd(&z);
  return status;
}

// Runs an lzma decoder set up in `z` over the input, `first` bytes before it.
MethodStatus RunLzmaDecoder(lzma_stream& z, PackedInput& in, const MethodOutput& out,
                     const unsigned char* first = nullptr, size_t firstLen = 0) {
  std::vector<unsigned char> buf(kPiece);
  MethodStatus status = MethodStatus::Damaged;
  bool pending = first != nullptr;
  lzma_action action = LZMA_RUN;
  for (;;) {
    if (z.avail_in == 0 && action == LZMA_RUN) {
      if (pending) {
        z.next_in = first;
        z.avail_in = firstLen;
        pending = false;
      } else {
        const unsigned char* p = nullptr;
        size_t n = 0;
        // Without more input the decoder is told so once: a stream that is
        // whole then ends, one cut short reports its damage.
        if (in.Next(p, n)) {
          z.next_in = p;
          z.avail_in = n;
        } else {
          action = LZMA_FINISH;
        }
      }
    }
    z.next_out = buf.data();
    z.avail_out = buf.size();
    const lzma_ret rc = lzma_code(&z, action);
    const size_t got = buf.size() - z.avail_out;
    if (rc == LZMA_MEMLIMIT_ERROR || rc == LZMA_MEM_ERROR) {
      status = MethodStatus::Memory;
      break;
    }
    if (rc != LZMA_OK && rc != LZMA_STREAM_END) break;
    if (!out(buf.data(), got)) {
      status = MethodStatus::Stopped;
      break;
    }
    if (rc == LZMA_STREAM_END) {
      status = MethodStatus::Ok;
      break;
    }
    if (action == LZMA_FINISH && got == 0) break;  // no end where the data ends
  }
  lzma_end(&z);
  return status;
}

// ZIP's LZMA: major and minor version of the encoder (2 bytes), the size of
// the properties (2 bytes, little-endian, 5), the properties, then the raw
// LZMA1 data, with an end marker when flag bit 1 says so. The properties
// and the size are given to liblzma as the header of an .lzma file would.
MethodStatus DecodeZipLzma(PackedInput& in, uint16_t flags, uint64_t declared, uint64_t memoryLimit,
                  const MethodOutput& out) {
  const unsigned char* h = in.Take(4);
  if (h == nullptr || Get16Le(h + 2) != 5) return MethodStatus::Damaged;
  const unsigned char* props = in.Take(5);
  if (props == nullptr) return MethodStatus::Damaged;
  unsigned char alone[13];
  std::copy(props, props + 5, alone);
  const uint64_t size = (flags & kFlagLzmaEndMarker) != 0 ? UINT64_MAX : declared;
  for (int i = 0; i < 8; ++i) alone[5 + i] = uint8_t(size >> (8 * i));
  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&z, memoryLimit) != LZMA_OK) return MethodStatus::Memory;
  return RunLzmaDecoder(z, in, out, alone, sizeof alone);
}

MethodStatus DecodeXz(PackedInput& in, uint64_t memoryLimit, const MethodOutput& out) {
  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&z, memoryLimit, 0) != LZMA_OK) return MethodStatus::Memory;
  return RunLzmaDecoder(z, in, out);
}

// One Zstandard frame (a compressor writes one per member). Its window, the
// memory it needs, is bounded by the limit: a frame that asks for more is
// refused before anything is allocated for it.
MethodStatus DecodeZstd(PackedInput& in, uint64_t memoryLimit, const MethodOutput& out) {
  ZSTD_DCtx* z = ZSTD_createDCtx();
  if (z == nullptr) return MethodStatus::Memory;
  int windowLog = 10;  // the least window a frame may have
  while (windowLog < 31 && (uint64_t(1) << (windowLog + 1)) <= memoryLimit) ++windowLog;
  (void)ZSTD_DCtx_setParameter(z, ZSTD_d_windowLogMax, windowLog);
  std::vector<unsigned char> buf(ZSTD_DStreamOutSize());
  ZSTD_inBuffer input{nullptr, 0, 0};
  MethodStatus status = MethodStatus::Damaged;
  bool more = true;
  for (;;) {
    if (input.pos == input.size && more) {
      const unsigned char* p = nullptr;
      size_t n = 0;
      more = in.Next(p, n);
      input = more ? ZSTD_inBuffer{p, n, 0} : ZSTD_inBuffer{nullptr, 0, 0};
    }
    ZSTD_outBuffer output{buf.data(), buf.size(), 0};
    const size_t rc = ZSTD_decompressStream(z, &output, &input);
    if (ZSTD_isError(rc)) {
      status = ZSTD_getErrorCode(rc) == ZSTD_error_frameParameter_windowTooLarge ? MethodStatus::Memory
                                                                                 : MethodStatus::Damaged;
      break;
    }
    if (!out(buf.data(), output.pos)) {
      status = MethodStatus::Stopped;
      break;
    }
    if (rc == 0) {
      status = MethodStatus::Ok;
      break;
    }
    if (!more && output.pos == 0) break;  // the data ended before the frame did
  }
  ZSTD_freeDCtx(z);
  return status;
}

}  // namespace

bool ZipMethodInProcess(uint16_t method) {
  return method == kBzip2 || method == kLzma || method == kZstdOld || method == kZstd || method == kXz;
}

MethodStatus DecodeZipMethod(uint16_t method, uint16_t flags, uint64_t declared, ByteSource& src,
                             uint64_t start, uint64_t length, uint64_t memoryLimit,
                             const MethodOutput& out) {
  PackedInput in(src, start, length);
  if (memoryLimit == 0) memoryLimit = UINT64_MAX;  // [limits] memory = 0: no bound
  switch (method) {
    case kBzip2: return DecodeBzip2(in, out);
    case kLzma: return DecodeZipLzma(in, flags, declared, memoryLimit, out);
    case kXz: return DecodeXz(in, memoryLimit, out);
    case kZstd:
    case kZstdOld: return DecodeZstd(in, memoryLimit, out);
    default: return MethodStatus::Damaged;
  }
}
