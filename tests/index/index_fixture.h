// Helpers for the index tests: one open index in a fresh temporary directory
// (IndexHandle, tests/support/index_handle.h) with one-line calls for the
// operations and the file's bytes at hand, and a fault hook that fails one
// chosen read or write.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dos/bytes.h"
#include "index/btree.h"
#include "index/btree_io.h"
#include "tests/support/index_handle.h"
#include "tests/support/temp_dir.h"

// A 12-character key from a number: 8 hex digits of a mix of it, then 4 digits.
inline std::string TestKey(uint32_t n) {
  static const char* hex = "0123456789ABCDEF";
  uint32_t v = n * 2654435761u;
  std::string k;
  for (int i = 7; i >= 0; --i) k += hex[(v >> (4 * i)) & 15];
  k += std::to_string(1000 + n % 9000).substr(0, 4);
  return k;
}

inline uint32_t U32At(const std::string& bytes, size_t off) {
  return Get32Le(reinterpret_cast<const unsigned char*>(bytes.data()) + off);
}
inline uint16_t U16At(const std::string& bytes, size_t off) {
  return Get16Le(reinterpret_cast<const unsigned char*>(bytes.data()) + off);
}

// Answers `action` to the k-th read or write (from 1) and lets every other
// call proceed; `hit` becomes true when it answered.
inline void FailNthReadOrWrite(int k, BtreeFaultAction action, bool& hit) {
  hit = false;
  BtreeSetFaultHook([k, action, &hit, seen = 0](const BtreeIoEvent& e) mutable {
    if (e.kind != BtreeIoKind::Read && e.kind != BtreeIoKind::Write) return BtreeFaultAction::Proceed;
    if (++seen != k) return BtreeFaultAction::Proceed;
    hit = true;
    return action;
  });
}
