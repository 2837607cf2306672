// The records a decoding child writes to its parent: one for each member it
// decoded and one at the end of its walk, little-endian, so that the parent
// can take them as they come and keep what came before a child that was
// stopped:
//   'M' index(8) flags(1: regular 1, crc 2) crc(4) size(8) produced(8)
//       year(2) month(1) day(1) nameLen(4) name problemLen(4) problem
//       dataLen(4) data (the kept bytes, at most kKeptInMemory)
//   'E' status(1) detailLen(4) detail                 (last record)
// The bytes come from another process that decoded an upload: every length
// is checked against what arrived before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "members/decode/decoded_member.h"

// Appends member m's record to `out`.
void PutMemberRecord(std::string& out, const DecodedMember& m);
// Appends the end record: the walk's status (the walk's own code) and detail.
void PutEndRecord(std::string& out, uint8_t status, const std::string& detail);

enum class RecordTake {
  Member,      // a member record: Record.Member holds it
  End,         // the end record: Record.Status and Record.Detail hold it
  Incomplete,  // the record's bytes have not all arrived; pos is unchanged
  Bad,         // bytes that are no record: nothing after them can be read
};

struct DecodedRecord {
  DecodedMember Member;
  uint8_t Status = 0;
  std::string Detail;
};

// Takes the record that starts at `pos` of `in` and moves `pos` past it.
RecordTake TakeRecord(std::string_view in, size_t& pos, DecodedRecord& record);
