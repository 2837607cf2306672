// See deflate.h.
#include "tests/support/deflate.h"

#include <zlib.h>

#include <vector>

#include "dos/crc32.h"

// Packs test data with zlib as raw deflate streams: the negative window bits leave out zlib's own
// header and trailer, as ZIP method 8 needs. Short texts go through in one call, while runs of
// zeros are fed in pieces. Both member builders state the CRC and size of the plain bytes, because
// ZipWriter would otherwise derive them from the packed Data.
std::string RawDeflate(std::string_view plain, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, uLong(plain.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = uInt(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

ZipMember DeflatedMember(std::string name, std::string_view plain) {
  ZipMember m;
  m.Name = std::move(name);
  m.Data = RawDeflate(plain);
  m.Method = 8;
  m.Crc = Crc32(0, plain.data(), plain.size());
  m.Unpacked = uint32_t(plain.size());
  return m;
}

ZipMember ZeroBombMember(std::string name, uint64_t zeros) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::vector<unsigned char> in(1 << 20, 0), out(1 << 16);
  std::string packed;
  uint32_t crc = 0;
  uint64_t left = zeros;
  int flush = Z_NO_FLUSH;
  do {
    size_t len = left < in.size() ? size_t(left) : in.size();
    crc = Crc32(crc, in.data(), len);
    left -= len;
    // Z_FINISH goes with the last piece: 2.5 MiB is fed as 1, 1 and 0.5 MiB. With zeros == 0 the
    // first, empty pass already finishes the stream.
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = in.data();
    z.avail_in = uInt(len);
    do {
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      deflate(&z, flush);
      packed.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  ZipMember m;
  m.Name = std::move(name);
  m.Data = std::move(packed);
  m.Method = 8;
  m.Crc = crc;
  m.Unpacked = uint32_t(zeros > 0xFFFFFFFFu ? 0xFFFFFFFFu : zeros);
  return m;
}
