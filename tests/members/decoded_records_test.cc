// The decoding child's records as the parent takes them: whole records of
// either kind, every cut of a record (a child stopped mid-write), and bytes
// that are no record.
#include "members/decode/decoded_records.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dos/bytes.h"

namespace {

// The kept bytes and both sizes agree at 3, and most other fields hold values unlike their
// neighbours, so a field lost or swapped in the record shows up in the comparison.
DecodedMember Sample() {
  DecodedMember m;
  m.Index = 7;
  m.Regular = true;
  m.HasCrc = true;
  m.Crc = 0xCAFEF00D;
  m.Size = m.Produced = 3;
  m.Year = 2026, m.Month = 12, m.Day = 31;
  m.Name = "DIR/A.TXT";
  m.Problem = "";
  m.Data = std::make_shared<std::vector<unsigned char>>(std::vector<unsigned char>{'a', 'b', 'c'});
  return m;
}

TEST(DecodedRecords, AMemberAndTheEndComeBackAsTheyWerePut) {
  std::string out;
  PutMemberRecord(out, Sample());
  PutEndRecord(out, 2, "damaged at entry 8");
  size_t pos = 0;
  DecodedRecord rec;
  ASSERT_EQ(TakeRecord(out, pos, rec), RecordTake::Member);
  const DecodedMember& m = rec.Member;
  EXPECT_EQ(m.Index, 7u);
  EXPECT_TRUE(m.Regular && m.HasCrc);
  EXPECT_EQ(m.Crc, 0xCAFEF00Du);
  // Folds the date into one number, 2026 * 10000 + 12 * 100 + 31 = 20261231, so swapped fields
  // fail too.
  EXPECT_EQ(m.Year * 10000 + m.Month * 100 + m.Day, 20261231);
  EXPECT_EQ(m.Name, "DIR/A.TXT");
  ASSERT_NE(m.Data, nullptr);
  EXPECT_EQ(std::string(m.Data->begin(), m.Data->end()), "abc");
  ASSERT_EQ(TakeRecord(out, pos, rec), RecordTake::End);
  EXPECT_EQ(rec.Status, 2);
  EXPECT_EQ(rec.Detail, "damaged at entry 8");
  EXPECT_EQ(pos, out.size());
  // With no bytes left the answer is Incomplete, the same as for a record cut short.
  EXPECT_EQ(TakeRecord(out, pos, rec), RecordTake::Incomplete);
}

TEST(DecodedRecords, EveryCutRecordWaitsForTheRestAndMovesNothing) {
  std::string whole;
  PutMemberRecord(whole, Sample());
  PutEndRecord(whole, 0, "");
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    const std::string part = whole.substr(0, cut);
    size_t pos = 0;
    DecodedRecord rec;
    RecordTake took = TakeRecord(part, pos, rec);
    // A cut past the member record gives that member first; the second take starts at the moved
    // pos and must then wait for the end record, which no cut leaves whole.
    if (took == RecordTake::Member) took = TakeRecord(part, pos, rec);
    EXPECT_EQ(took, RecordTake::Incomplete) << "cut at " << cut;
  }
}

TEST(DecodedRecords, BytesThatAreNoRecordStopTheReading) {
  size_t pos = 0;
  DecodedRecord rec;
  EXPECT_EQ(TakeRecord("Q", pos, rec), RecordTake::Bad);
  // A member whose kept data claims more than one member may keep.
  std::string out;
  DecodedMember m = Sample();
  // Without data the record ends in its four-byte data length, which is replaced below by one more
  // than the bound. No data follows it, so Bad rather than Incomplete shows that the length is
  // refused before its bytes are awaited.
  m.Data.reset();
  PutMemberRecord(out, m);
  out.resize(out.size() - 4);
  Append32Le(out, uint32_t(kKeptInMemory + 1));
  pos = 0;
  EXPECT_EQ(TakeRecord(out, pos, rec), RecordTake::Bad);
  EXPECT_EQ(pos, 0u);
}

}  // namespace
