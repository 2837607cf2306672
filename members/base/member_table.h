// The member table: one row of six texts per member of the upload, filled by
// exactly one collector per run (and the nested-ZIP pass), read and marked by
// the assessment. LastMember is the next free row while a collector fills the
// table and the last member row (-1 for none) between and after collections.
// No row beyond MemberLimit (425) is ever written. Beside each row stands the
// member's size in bytes (its uncompressed length), 0 when the collector does
// not know it: a member that is a duplicate must match an entry's size too.
#pragma once

#include <array>
#include <cstdint>
#include <string>

constexpr int16_t MemberLimit = 425;
constexpr int kMemberRows = MemberLimit + 1;

// Column numbers; also the field order of the test output.
enum MemberColumn : int {
  kColMark = 0,      // "", "Ad" or "Dup"
  kColName = 1,      // stored name without directory
  kColCrc = 2,       // 8 upper-case hexadecimal digits
  kColDate = 3,      // mmddyy, empty for a single file
  kColSource = 4,    // UploadName, or "(" + nested ZIP + ") " + UploadName
  kColExisting = 5,  // source text of the earlier index entry
};

// The marks of column kColMark, as the test output writes them.
inline constexpr const char* kMarkAd = "Ad";
inline constexpr const char* kMarkDup = "Dup";

using MemberRow = std::array<std::string, 6>;

// A member's size as the table holds it: bytes of its data, 0 for unknown
// (no member with data of its own has 0 bytes: those have CRC 00000000,
// which is never looked up as an entry of its own).
inline constexpr uint64_t kSizeUnknown = 0;

struct MemberTable {
  // Every cell starts empty. The constructor is spelled out: clang 14 fails
  // to compile the value-initialisation of an aggregate of 2,556 strings.
  MemberTable() {}
  std::array<MemberRow, kMemberRows> Rows;
  std::array<uint64_t, kMemberRows> Sizes{};
  int16_t LastMember = 0;

  // While a collector fills the table: the row it writes next.
  int16_t NextFreeRow() const { return LastMember; }
  // Ends a collection: the next free row becomes the last member row.
  void FinishCollecting() { --LastMember; }
  // Starts another collection after the member rows (the nested pass): the
  // last member row becomes the next free row again.
  void ResumeCollecting() { ++LastMember; }
  // Between and after collections: the member rows are 0 .. MemberCount() - 1.
  int MemberCount() const { return LastMember + 1; }
  MemberRow& Row(int i) { return Rows[size_t(i)]; }
  const MemberRow& Row(int i) const { return Rows[size_t(i)]; }
  uint64_t SizeOf(int i) const { return Sizes[size_t(i)]; }
  void SetSize(int i, uint64_t bytes) { Sizes[size_t(i)] = bytes; }
};
