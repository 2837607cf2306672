// An index file held open by the tests and the benchmarks: a work area sized
// for the key length, order and height factor given (by default the board's
// own, as the tester opens MORQ.NDX and MORQ-BBA.NDX), one-line calls that
// answer the status, and the file closed when the handle goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "index/btree.h"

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
