// Builds ZIP and ARC archives in memory for tests: stored members with any
// name, CRC, date and size, directory entries, data descriptors, ZIP64 size
// fields, a program prefix (a self-extracting file) and deliberate damage.
// Build() gives the bytes; WriteTo() writes them to a host path. Members are
// stored (method 0) unless a method is given; the bytes are never compressed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// DOS date and time words.
uint16_t DosDateWord(int year, int month, int day);
uint16_t DosTimeWord(int hour, int minute, int second);

struct ZipMember {
  std::string Name;
  std::string Data;                  // the packed bytes as stored
  std::optional<uint32_t> Crc;       // default: CRC-32 of Data
  std::optional<uint32_t> Unpacked;  // default: Data.size()
  uint16_t Date = DosDateWord(2005, 3, 7);
  uint16_t Time = DosTimeWord(12, 30, 10);
  uint16_t Method = 0;
  uint16_t ExtraFlags = 0;  // further general-purpose flags (LZMA's end marker: 0x0002)
  // Flag bit 3: CRC and sizes zero in the local header, a descriptor after
  // the data, the true values in the central directory.
  bool Descriptor = false;
  bool DescriptorSignature = true;  // the optional 50 4B 07 08 before it
  // ZIP64: FFFFFFFF in both 32-bit size fields, the sizes in an extra field
  // 0001 (of the local header when Zip64Local, and of the central entry).
  bool Zip64 = false;
  bool Zip64Local = true;
  std::string LocalExtra;  // further extra field bytes of the local header
  // Damage: values written into the local header in place of the true ones.
  std::optional<uint32_t> LocalPackedField;
  std::optional<uint16_t> NameLengthField;
  std::optional<uint16_t> ExtraLengthField;
};

class ZipWriter {
 public:
  // A stored file.
  ZipWriter& Add(std::string name, std::string data, uint16_t date = DosDateWord(2005, 3, 7));
  // A directory entry ("DIR/", CRC 0, no data).
  ZipWriter& AddDir(std::string name);
  ZipWriter& Add(ZipMember member);
  // Bytes before the archive (the program of a self-extracting file).
  // Central offsets count from the archive's start unless AbsoluteOffsets.
  ZipWriter& Prefix(std::string bytes);
  ZipWriter& AbsoluteOffsets(bool on = true);
  // Leave out the central directory and its end record.
  ZipWriter& NoCentralDirectory();
  // Write a ZIP64 end record and locator before the end record.
  ZipWriter& Zip64End(bool on = true);
  ZipWriter& Comment(std::string text);

  std::string Build() const;
  // Build() written to `hostPath`; false when the file could not be written.
  bool WriteTo(const std::string& hostPath) const;

 private:
  std::vector<ZipMember> members_;
  std::string prefix_;
  std::string comment_;
  bool absolute_ = false;
  bool central_ = true;
  bool zip64End_ = false;
};

struct ArcMember {
  std::string Name;  // at most 12 characters are stored, NUL-padded to 13
  std::string Data;
  uint8_t Method = 2;
  uint16_t Crc16 = 0;
  uint16_t Date = DosDateWord(1990, 6, 1);
  uint16_t Time = DosTimeWord(8, 0, 0);
  std::optional<uint32_t> Unpacked;  // default Data.size(); not written for method 1
};

// ARC archive: the members, then the end marker 1A 00 unless !endMarker.
std::string BuildArc(const std::vector<ArcMember>& members, bool endMarker = true);

// Runs a program (argv[0] looked up in PATH) in `dir` with output discarded;
// gives its exit status, or -1 when it could not be started.
int RunTool(const std::vector<std::string>& argv, const std::string& dir);
