// The standard CRC-32 (ISO 3309, IEEE 802.3, ZIP; reflected polynomial
// EDB88320): in memory, and of a whole file for single-file uploads.
// Crc32 is chained as zlib's crc32() is: start with 0, pass the previous result.
// Every code path (carry-less-multiply folding where the CPU has it, a
// portable table-driven one elsewhere) gives the same result for the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// CRC-32 of data, continuing from `crc` (0 to start). Uses the fastest code
// path the CPU offers; every path gives the same result.
uint32_t Crc32(uint32_t crc, const void* data, size_t len);

// The portable table-driven path, for tests and for CPUs without folding.
uint32_t Crc32Portable(uint32_t crc, const void* data, size_t len);

// One implementation of Crc32, with the name it is reported under.
struct Crc32Variant {
  const char* name;
  uint32_t (*fn)(uint32_t crc, const void* data, size_t len);
};

// Every implementation this CPU can run, fastest first; the last is the
// portable one. Crc32 uses the first. For tests and benchmarks.
std::vector<Crc32Variant> Crc32Variants();

// The carry-less-multiply folding variants this CPU can run, widest first;
// empty where there are none (crc32_x86.cc). Crc32Variants adds the portable one.
std::vector<Crc32Variant> Crc32FoldVariants();

// The CRC-32 of the whole file named by the DOS name: 4 bytes, lowest first;
// the empty string for an empty name, a file that cannot be opened or read,
// anything but a regular file (a FIFO or a device is never waited on or read
// without end), and an empty file.
std::string FileCrc32(std::string_view dosName);

// The size of each read FileCrc32 makes (tests use it for files that end
// exactly on, or one byte either side of, a read boundary).
inline constexpr size_t kFileCrc32ReadSize = size_t(1) << 18;
