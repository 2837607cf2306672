// The ZIP compression methods besides deflate that the libraries the tester
// already links decode in-process: bzip2 (method 12, libbz2), LZMA (14,
// liblzma's LZMA1 with ZIP's own 4-byte header), Zstandard (93, and the
// older number 20, libzstd) and XZ (95, liblzma). Each decoder reads the
// packed bytes piece by piece from a range of a ByteSource and hands every
// piece of output to the caller, who counts it against the run's budget;
// what the stream's own header asks for in memory is refused above the
// given limit before it is allocated. PKZIP 1.x's methods (shrink, reduce,
// implode) and deflate64 are left to the external extractor. Used by
// zip_inflate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "members/base/byte_source.h"

// True for the methods DecodeZipMethod decodes.
[[nodiscard]] bool ZipMethodInProcess(uint16_t method);

enum class MethodStatus {
  Ok,       // the stream ended where it should
  Damaged,  // it does not decode, or its data ends before the stream does
  Memory,   // its header asks for more memory than the limit allows
  Stopped,  // the output callback said stop
};

// Called with each piece of output in order, and with (nullptr, 0) between
// pieces of input that gave none, so that the caller can look at the clock.
// False stops the decode (Stopped).
using MethodOutput = std::function<bool(const unsigned char* data, size_t len)>;

// Decodes `length` packed bytes at `start` of `src` with `method`; `flags`
// are the member's general-purpose flags (bit 1: LZMA's end marker is
// there), `declared` its stated unpacked size (UINT64_MAX: unknown).
[[nodiscard]] MethodStatus DecodeZipMethod(uint16_t method, uint16_t flags, uint64_t declared,
                                           ByteSource& src, uint64_t start, uint64_t length,
                                           uint64_t memoryLimit, const MethodOutput& out);
