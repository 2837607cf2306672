// libFuzzer target: the archive reader's ZIP walk over one byte buffer, once
// with the central directory for data-descriptor and ZIP64 members and once
// on the local headers alone, then as the listing walks it (with the members
// the walk did not reach); each member turned into a table row as the
// ZIP listing does. Deterministic, no files, no other program.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "members/nested_pass.h"
#include "members/single_file.h"
#include "members/zip/sfx_scan.h"
#include "members/zip/store_member.h"
#include "members/zip/zip_listing.h"
#include "members/zip/zip_reader.h"
#include "members/zip/zip_recovery.h"

namespace {

class NullLog : public LogSink {
 public:
  void LogLine(std::string_view) override {}
};

void Walk(std::span<const unsigned char> bytes, bool useCentral) {
  static MemberTable table;
  NullLog log;
  CollectContext ctx{table, log, "FUZZ.ZIP", true};
  table.LastMember = 0;
  ArcReader r;
  r.UseCentral = useCentral;
  int16_t status = 0;
  ArcOpenBuffer(r, bytes, ArcKind::Zip, "*.*", status);
  while (status == 0) {
    uint32_t unpacked = 0, packed = 0;
    ArcMemberSizes(r, unpacked, packed);
    int16_t a = 0, b = 0, c = 0;
    ArcMemberTime(r, a, b, c);
    std::string method(8, ' ');
    ArcMemberMethod(r, method);
    if (table.LastMember > MemberLimit) table.LastMember = 0;
    StoreMember(ctx, r);
    ArcFindNext(r, status);
  }
  ArcClose(r);
}

// The listing's walk, with the members the walk did not reach taken from
// the central directory.
void Listing(std::span<const unsigned char> bytes) {
  static MemberTable table;
  NullLog log;
  CollectContext ctx{table, log, "FUZZ.ZIP", true};
  table.LastMember = 0;
  ArcReader r;
  int16_t status = 0;
  ArcOpenBuffer(r, bytes, ArcKind::Zip, "*.*", status);
  if (status == 0) StoreZipWalk(ctx, r, "", "more", "FUZZ.ZIP");
  ArcClose(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const unsigned char> bytes(data, size);
  Walk(bytes, true);
  Walk(bytes, false);
  Listing(bytes);
  return 0;
}
