// The archive directory reader: walks the member headers of a ZIP or an ARC
// archive in file order and describes the member it stands on. It reads one
// header (and name) per member and moves over the packed data by position,
// never reading it. Statuses: 0 done, -1 no (further) member or a failed
// walk, 3 empty path, 63 "?" in the path, other positive values the DOS error
// of the failed open (2, 3, 4, 5). Calling order: ArcFindFirst; while the
// status is 0 the accessors and ArcFindNext; then ArcClose, whatever happened.
// The program uses one reader (the overloads without an ArcReader); tests and
// fuzz targets may drive their own, also over a buffer (ArcOpenBuffer).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "members/base/byte_source.h"
#include "members/kinds/arc_header.h"
#include "members/zip/arc_mask.h"
#include "members/zip/zip_central.h"

enum class ArcKind { Zip, Arc };

struct ArcReader {
  ArcKind Kind = ArcKind::Zip;
  bool Open = false;
  bool Failed = false;
  ByteSource Source;
  uint64_t Pos = 0;  // where the next header is read
  uint64_t HeaderPos = 0;  // where the current member's header lies
  unsigned char Header[kZipLocalHeaderSize] = {};
  std::string Name;  // the current member's whole name
  uint32_t Crc = 0;
  uint64_t Packed = 0, Unpacked = 0;
  std::string Mask;
  ArcNameForm MaskForm{};
  ArcNameForm NameForm{};
  bool MatchAll = false;
  // Members with a data descriptor or ZIP64 sizes take their CRC and sizes
  // from the central directory; without it the walk uses the local headers
  // alone (and ends after such a member).
  bool UseCentral = true;
  ZipCentralIndex Central;
};

// The program's one reader.
ArcReader& TheArcReader();

// With noFollow a symbolic link in place of the archive is not opened
// (status 5): for archives that the program has extracted itself.
void ArcFindFirst(ArcReader& r, std::string_view archivePath, std::string_view mask,
                  int16_t& status, bool noFollow = false);
// Walks `bytes` as an archive of the given kind (no path rules, no file).
void ArcOpenBuffer(ArcReader& r, std::span<const unsigned char> bytes, ArcKind kind,
                   std::string_view mask, int16_t& status);
void ArcFindNext(ArcReader& r, int16_t& status);
void ArcClose(ArcReader& r);
// Copies the whole name to the start of `buffer` (growing it when the name is
// longer); length -1 and nothing copied when the buffer holds fewer than 12
// characters. The length is 32-bit: a ZIP name may hold up to 65535 bytes.
void ArcMemberName(const ArcReader& r, std::string& buffer, int32_t& length);
void ArcMemberCrc(const ArcReader& r, uint32_t& crc);
void ArcMemberCrc16(const ArcReader& r, int16_t& value);
void ArcMemberDate(const ArcReader& r, int16_t& month, int16_t& day, int16_t& year);
void ArcMemberTime(const ArcReader& r, int16_t& hour, int16_t& minute, int16_t& second);
// 32-bit sizes; a ZIP64 size beyond 32 bits is given as FFFFFFFF.
void ArcMemberSizes(const ArcReader& r, uint32_t& unpacked, uint32_t& packed);
void ArcMemberSizes64(const ArcReader& r, uint64_t& unpacked, uint64_t& packed);
// Copies the 8-character method name when the buffer holds at least 8.
void ArcMemberMethod(const ArcReader& r, std::string& buffer);

// The same operations on TheArcReader().
void ArcFindFirst(std::string_view archivePath, std::string_view mask, int16_t& status,
                  bool noFollow = false);
void ArcFindNext(int16_t& status);
void ArcClose();
void ArcMemberName(std::string& buffer, int32_t& length);
void ArcMemberCrc(uint32_t& crc);
void ArcMemberCrc16(int16_t& value);
void ArcMemberDate(int16_t& month, int16_t& day, int16_t& year);
void ArcMemberTime(int16_t& hour, int16_t& minute, int16_t& second);
void ArcMemberSizes(uint32_t& unpacked, uint32_t& packed);
void ArcMemberMethod(std::string& buffer);
