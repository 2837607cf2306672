// The data files seen through the keys of the main index: each key of the
// form CRC + 4 digits (0000..1000), its record a whole record of MORQ.DAT
// holding the key's CRC, the record's source text wholly inside MORQ.PTH and
// readable. Keys come in key order and are checked in batches of at most
// 2^20 keys (20 MiB for a board's 12-byte keys): a batch is sorted by block of
// MORQ.DAT and meets MORQ.DAT read in 1 MiB blocks; MORQ.PTH is read once in
// 1 MiB blocks; the lengths are taken once (the caller holds the shared
// lock). Problems come out in key order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_file.h"
#include "driver/index_record.h"

// True when `key` is 8 upper-case hexadecimal digits and a suffix 0000..1000.
[[nodiscard]] bool IsIndexKeyForm(std::string_view key);

// Problems met out of order within a batch of keys, given back in key order:
// the first `shown` as text, every one counted.
class OrderedProblems {
 public:
  explicit OrderedProblems(size_t shown) : shown_(shown) {}
  // A problem of the key numbered `seq` in the current batch; `sub` orders
  // the problems of one key.
  void Note(uint64_t seq, uint8_t sub, std::string text);
  // Puts the batch's problems after those of earlier batches.
  void EndBatch();
  const std::vector<std::string>& Texts() const { return texts_; }
  uint64_t Count() const { return count_; }

 private:
  struct Pending {
    uint64_t seq;
    uint8_t sub;
    std::string text;
  };
  size_t shown_;
  uint64_t count_ = 0;
  std::vector<std::string> texts_;
  std::vector<Pending> pending_;
  void Trim(size_t keep);
};

// The sizes a check works in; tests make them small.
struct RecordCheckLimits {
  size_t batchKeys = size_t(1) << 20;
  size_t batchKeyBytes = size_t(16) << 20;  // bytes of keys kept beyond their CRC
  int64_t datBlockRecords = (int64_t(1) << 20) / kIndexRecordSize;
  int64_t pthBlock = int64_t(1) << 20;
};

class RecordCheck {
 public:
  // `dat` and `pth` are the open MORQ.DAT and MORQ.PTH.
  RecordCheck(DosFile& dat, DosFile& pth, size_t shown, RecordCheckLimits limits = {});
  // The next key of the main index, in key order, and its record number.
  void Add(std::string_view key, int32_t record);
  // Checks the keys still waiting; then Problems() is complete.
  void Finish();
  const OrderedProblems& Problems() const { return problems_; }

 private:
  DosFile& dat_;
  DosFile& pth_;
  RecordCheckLimits limits_;
  int64_t datBytes_, pthBytes_;
  OrderedProblems problems_;
  int64_t records_;  // whole records in MORQ.DAT
  bool pthRead_ = false;
  std::vector<bool> pthBad_;  // per 1 MiB block of MORQ.PTH: it could not be read whole
  // A key of the batch whose record lies in MORQ.DAT: the record number, the
  // key's place in the batch and its first 8 bytes (the CRC); the rest of the
  // key is kept in tails_ at seq * tailLength_.
  struct Entry {
    int32_t record;
    uint32_t seq;
    char head[8];
  };
  static_assert(sizeof(Entry) == 16);
  std::vector<Entry> entries_;
  uint32_t seq_ = 0;  // keys in the batch
  size_t keyLength_ = 0, headLength_ = 0, tailLength_ = 0;
  std::string tails_;
  std::vector<unsigned char> block_;

  void CheckBatch();
  void ReadPth();
  [[nodiscard]] bool PathReadable(int64_t position, int64_t length) const;
  [[nodiscard]] std::string KeyOf(const Entry& e) const;
  void CheckRecord(const Entry& e, const unsigned char* r);
};
