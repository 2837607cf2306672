// libFuzzer target: the self-extracting scan over one byte buffer: the
// end-signature search, then the walk from the first local header into a
// member table. Deterministic, no files, no other program.
#include <cstddef>
#include <cstdint>
#include <span>

#include "members/zip/sfx_scan.h"

namespace {
class NullLog : public LogSink {
 public:
  void LogLine(std::string_view) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemberTable table;
  NullLog log;
  CollectContext ctx{table, log, "FUZZ.EXE", true};
  ByteSource src;
  src.OpenBuffer(std::span<const unsigned char>(data, size));
  (void)HasZipEndIn(src);
  table.LastMember = 0;
  ScanSfxMembersIn(ctx, src);
  if (table.LastMember < -1 || table.LastMember > MemberLimit - 1) __builtin_trap();
  return 0;
}
