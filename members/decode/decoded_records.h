// The records a decoding child writes to its parent: one for each member it
// decoded and one at the end of its walk, little-endian, so that the parent
// can take them as they come and keep what came before a child that was
// stopped:
//   'M' index(8) flags(1: regular 1, crc 2) crc(4) size(8) produced(8)
//       year(2) month(1) day(1) nameLen(4) name problemLen(4) problem
//       dataLen(4) data (the kept bytes, at most kKeptInMemory)
//   'E' status(1) detailLen(4) detail                 (last record)
// and, when the walk hands its members' bytes to a MemberSink (the run's
// virus scan), before each member's 'M' record:
//   'B' pathLen(4) path                  a member's bytes begin
//   'C' dataLen(4) data                  its next bytes (at most kStreamChunkMax)
//   'X' whyLen(4) why                    they end (why: empty when whole)
//   'N' pathLen(4) path whyLen(4) why    a member not decoded at all
// The bytes come from another process that decoded an upload: every length
// is checked against what arrived before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "members/decode/decoded_member.h"
#include "members/decode/member_sink.h"

// Appends member m's record to `out`.
void PutMemberRecord(std::string& out, const DecodedMember& m);
// Appends the end record: the walk's status (the walk's own code) and detail.
void PutEndRecord(std::string& out, uint8_t status, const std::string& detail);

enum class RecordTake {
  Member,      // a member record: Record.Member holds it
  End,         // the end record: Record.Status and Record.Detail hold it
  Stream,      // a 'B', 'C', 'X' or 'N' record: Record.Stream says which
  Incomplete,  // the record's bytes have not all arrived; pos is unchanged
  Bad,         // bytes that are no record: nothing after them can be read
};

struct DecodedRecord {
  DecodedMember Member;
  uint8_t Status = 0;
  std::string Detail;  // 'E': the detail; 'B', 'N': the path; 'X': why
  char Stream = 0;     // the tag of a Stream record
  std::string Why;     // 'N': why it was not decoded
  std::string_view Chunk;  // 'C': the bytes (within the input given)
};

// The largest 'C' record's data; a longer one is damage.
constexpr size_t kStreamChunkMax = size_t(256) << 10;

// A MemberSink that writes its calls as records to `fd`, each at once (the
// chunks of a larger piece one by one). Used by the decoding child.
class RecordSink : public MemberSink {
 public:
  explicit RecordSink(int fd) : fd_(fd) {}
  void Begin(std::string_view path) override;
  void Bytes(const unsigned char* data, size_t size) override;
  void End(std::string_view why) override;
  void NotDecoded(std::string_view path, std::string_view why) override;
  // False once a write failed (the parent is gone or wants no more).
  bool Ok() const { return ok_; }

 private:
  void Write(const std::string& record);
  int fd_;
  bool ok_ = true;
};

// Hands a Stream record to `sink` (none: nothing is done).
void ReplayStreamRecord(const DecodedRecord& record, MemberSink* sink);

// Takes the record that starts at `pos` of `in` and moves `pos` past it.
RecordTake TakeRecord(std::string_view in, size_t& pos, DecodedRecord& record);
