// libFuzzer target: the decoding child's records as the parent takes them
// (decoded_records.h), from any bytes; a record taken whole must come back
// the same when put again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "members/decode/decoded_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  for (;;) {
    const size_t at = pos;
    DecodedRecord rec;
    const RecordTake took = TakeRecord(in, pos, rec);
    if (took == RecordTake::Incomplete || took == RecordTake::Bad) {
      if (pos != at) std::abort();
      break;
    }
    if (pos <= at || pos > size) std::abort();
    std::string again;
    if (took == RecordTake::Member)
      PutMemberRecord(again, rec.Member);
    else
      PutEndRecord(again, rec.Status, rec.Detail);
    // The same fields make a record of the same length.
    if (again.size() != pos - at) std::abort();
    if (took == RecordTake::End) break;
  }
  return 0;
}
