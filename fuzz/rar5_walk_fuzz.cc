// libFuzzer target: the RAR5 header walker (see kind_walk_fuzz.h).
#include "fuzz/kind_walk_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzKindWalk(ArchiveKind::Rar5, data, size);
  return 0;
}
