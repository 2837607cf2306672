// libFuzzer target: the RAR 1.5-4 header walker (see kind_walk_fuzz.h).
#include "fuzz/kind_walk_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzKindWalk(ArchiveKind::Rar, data, size);
  return 0;
}
