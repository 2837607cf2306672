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

// The CRC-32 of A followed by B, from the CRC-32 of each and B's length, as
// zlib's crc32_combine() gives it.
uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lenB);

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
// without end), and an empty file. The file is read to its end, however it
// grows or shrinks meanwhile; a large one in parts read at once by threads
// of their own (see kFileCrc32Parts; memory stays bounded).
std::string FileCrc32(std::string_view dosName);

// What FileCrc32At found for one directory entry.
enum class FileCrcStatus : uint8_t {
  Summed,      // a regular file of one byte or more: Crc holds its CRC-32
  Empty,       // a regular file of no bytes
  NotRegular,  // a directory, symbolic link, FIFO, device or socket: not read
  Unreadable,  // gone, or a regular file that could not be opened or read
};
struct FileCrcResult {
  FileCrcStatus Status = FileCrcStatus::Unreadable;
  uint32_t Crc = 0;
  // Summed: the bytes read. Unreadable: the size the directory gives, 0 when
  // that is unknown too.
  uint64_t Size = 0;
};

// The CRC-32 of the entry `name` of the directory open as `dirFd`, for a walk
// that holds its directories open: the entry is opened relative to it, never
// through a symbolic link and without waiting, and read only when it is a
// regular file, with one fstat and, for a small file, one read.
[[nodiscard]] FileCrcResult FileCrc32At(int dirFd, const char* name);

// The size of each read FileCrc32 makes (tests use it for files that end
// exactly on, or one byte either side of, a read boundary).
inline constexpr size_t kFileCrc32ReadSize = size_t(1) << 18;
// Files of at least this many bytes are read in kFileCrc32Parts parts at
// once, each by a thread of its own with one buffer of kFileCrc32PartReadSize.
// Measured on a 1 GiB file in the page cache: four parts of 96 KiB reads
// are faster than three of 256 KiB (the bytes of a read are summed while the
// processor's cache holds them) with half the memory; smaller reads cost
// more calls than they save.
inline constexpr uint64_t kFileCrc32ThreadFrom = uint64_t(8) << 20;
inline constexpr size_t kFileCrc32Parts = 4;
inline constexpr size_t kFileCrc32PartReadSize = size_t(96) << 10;
