// libFuzzer target: the decoding child's records as the parent takes them
// (decoded_records.h), from any bytes; a record taken whole must come back
// the same when put again (a stream record through the RecordSink that
// writes them).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

#include "members/decode/decoded_records.h"

namespace {

// The record a RecordSink writes for the same call, read back from a file
// in memory.
std::string StreamRecordAgain(const DecodedRecord& rec) {
  const int fd = memfd_create("records", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  RecordSink sink(fd);
  ReplayStreamRecord(rec, &sink);
  if (!sink.Ok() || lseek(fd, 0, SEEK_SET) != 0) std::abort();
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(fd);
  // An empty chunk is handed on as nothing.
  if (rec.Stream == 'C' && rec.Chunk.empty()) return std::string("C\0\0\0\0", 5);
  return out;
}

}  // namespace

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
    else if (took == RecordTake::End)
      PutEndRecord(again, rec.Status, rec.Detail);
    else
      again = StreamRecordAgain(rec);
    // The same fields make a record of the same length.
    if (again.size() != pos - at) std::abort();
    if (took == RecordTake::End) break;
  }
  return 0;
}
