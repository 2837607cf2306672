// Helpers for the index tests: one open index in a fresh temporary directory,
// with one-line calls for the operations and the file's bytes at hand, and a
// fault hook that fails one chosen read or write.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dos/bytes.h"
#include "index/btree.h"
#include "index/btree_io.h"
#include "tests/support/temp_dir.h"

class IndexHandle {
 public:
  IndexHandle(uint16_t k = 12, uint16_t d = 20, uint16_t h = 9) : k_(k), d_(d), h_(h) {
    uint16_t words = 0;
    BtreeWorkSize(k, d, h, words);
    wa_.assign(words, 0);
  }
  ~IndexHandle() { Close(); }
  BtreeStatus Open(const std::string& path) {
    BtreeStatus status = 99;
    BtreeOpen(path, k_, d_, h_, wa_, status);
    open_ = status == 0;
    return status;
  }
  BtreeStatus Close() {
    if (!open_) return 0;
    BtreeStatus status = 99;
    BtreeClose(wa_, status);
    open_ = false;
    return status;
  }
  BtreeStatus Insert(const std::string& key, int32_t record) {
    BtreeStatus status = 99;
    BtreeInsert(key, wa_, record, status);
    return status;
  }
  // The record number on status 2 (stored one) in `record`.
  BtreeStatus Insert(const std::string& key, int32_t& record, bool) {
    BtreeStatus status = 99;
    BtreeInsert(key, wa_, record, status);
    return status;
  }
  BtreeStatus Find(uint16_t prefix, std::string& key, int32_t& record) {
    BtreeStatus status = 99;
    BtreeFind(prefix, key, wa_, record, status);
    return status;
  }
  std::vector<uint16_t>& wa() { return wa_; }
  bool open() const { return open_; }

 private:
  uint16_t k_, d_, h_;
  std::vector<uint16_t> wa_;
  bool open_ = false;
};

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
