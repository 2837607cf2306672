// libFuzzer target: the plain .gz reader (see kind_walk_fuzz.h).
#include "fuzz/kind_walk_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzKindWalk(ArchiveKind::Gz, data, size);
  return 0;
}
