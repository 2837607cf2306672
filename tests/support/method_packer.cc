// See method_packer.h.
#include "tests/support/method_packer.h"

#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>

#include <stdexcept>
#include <vector>

#include "dos/crc32.h"

namespace {

// Packs a plain text with bzip2, LZMA, XZ or Zstandard and wraps the result as a ZIP member.
// MethodMember picks the encoder by method number; 14 and 95 share Lzma, which returns the XZ
// container whole but rebuilds the header of the .lzma form for ZIP. An encoder that fails, or a
// method number outside the four, throws std::runtime_error.
std::string Lzma(const std::string& plain, bool xz, uint32_t dictionary) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  if (dictionary) opt.dict_size = dictionary;
  lzma_stream z = LZMA_STREAM_INIT;
  lzma_ret rc;
  if (xz) {
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    rc = lzma_stream_encoder(&z, filters, LZMA_CHECK_CRC32);
  } else {
    rc = lzma_alone_encoder(&z, &opt);
  }
  if (rc != LZMA_OK) throw std::runtime_error("lzma encoder");
  std::vector<uint8_t> out(plain.size() + plain.size() / 2 + 65536);
  z.next_in = reinterpret_cast<const uint8_t*>(plain.data());
  z.avail_in = plain.size();
  z.next_out = out.data();
  z.avail_out = out.size();
  rc = lzma_code(&z, LZMA_FINISH);
  // The whole input and an output buffer of half as much again plus 64 KiB go in with one call, so
  // a result other than the end of the stream is a failure.
  if (rc != LZMA_STREAM_END) throw std::runtime_error("lzma encode");
  std::string packed(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
  lzma_end(&z);
  if (xz) return packed;
  // An .lzma file is the properties (5 bytes), the size (8), the data; ZIP
  // puts its version and the properties' size before the properties instead.
  return std::string("\x09\x14\x05\x00", 4) + packed.substr(0, 5) + packed.substr(13);
}

}  // namespace

ZipMember MethodMember(const std::string& name, const std::string& plain, uint16_t method,
                       uint32_t dictionary) {
  ZipMember m;
  m.Name = name;
  m.Method = method;
  // Set from the plain text, because ZipMember's defaults would describe the packed bytes.
  m.Crc = Crc32(0, plain.data(), plain.size());
  m.Unpacked = uint32_t(plain.size());
  switch (method) {
    case 12: {
      // Room for bzip2's worst case, 1% and 600 bytes over the input: 10000 bytes get 10800.
      std::vector<char> out(plain.size() + plain.size() / 100 + 700);
      unsigned len = unsigned(out.size());
      if (BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(plain.data()),
                                   unsigned(plain.size()), 9, 0, 0) != BZ_OK)
        throw std::runtime_error("bzip2");
      m.Data.assign(out.data(), len);
      break;
    }
    case 14:
      m.Data = Lzma(plain, false, dictionary);
      m.ExtraFlags = 0x0002;
      break;
    case 95: m.Data = Lzma(plain, true, dictionary); break;
    case 93: {
      std::string out(ZSTD_compressBound(plain.size()), '\0');
      size_t n = ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), 3);
      if (ZSTD_isError(n)) throw std::runtime_error("zstd");
      out.resize(n);
      m.Data = out;
      break;
    }
    default: throw std::runtime_error("method");
  }
  return m;
}
