// The standard CRC-32 (ISO 3309, IEEE 802.3, ZIP; reflected polynomial
// EDB88320): in memory, and of a whole file for single-file uploads.
// Crc32 is chained as zlib's crc32() is: start with 0, pass the previous result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// CRC-32 of data, continuing from `crc` (0 to start). Uses the fastest code
// path the CPU offers; every path gives the same result.
uint32_t Crc32(uint32_t crc, const void* data, size_t len);

// The portable table-driven path, for tests and for CPUs without folding.
uint32_t Crc32Portable(uint32_t crc, const void* data, size_t len);

// The CRC-32 of the whole file named by the DOS name: 4 bytes, lowest first;
// the empty string for an empty name, a file that cannot be opened or read,
// and an empty file.
std::string FileCrc32(std::string_view dosName);
