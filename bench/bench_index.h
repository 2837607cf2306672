// An index of random keys for the whole-run benchmarks: `keys` entries of the
// tester's shape (8 hexadecimal digits and a 4-digit suffix, record numbers
// 1..keys), made with BtreeInsert so that its nodes are as a board's grow.
#pragma once

#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/index_handle.h"

inline void BuildIndex(const std::string& ndx, long keys) {
  IndexHandle index;
  if (index.Open(ndx) != kBtreeOk) return;
  std::mt19937 rng(7);
  char key[16];
  for (long i = 0; i < keys; ++i) {
    std::snprintf(key, sizeof key, "%08X%04u", unsigned(rng()), unsigned(rng() % 1001));
    (void)index.Insert(std::string(key, 12), int32_t(i + 1));
  }
}
