// libFuzzer target: the ARJ header walker (see kind_walk_fuzz.h).
#include "fuzz/kind_walk_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzKindWalk(ArchiveKind::Arj, data, size);
  return 0;
}
