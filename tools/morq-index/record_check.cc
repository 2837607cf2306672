// See record_check.h.
#include "tools/morq-index/record_check.h"

#include <algorithm>

#include "dos/bytes.h"
#include "driver/index_record.h"

namespace {


// Checks keys of the main index against the data files in batches. Add splits each key into a head
// and a tail and queues it; CheckBatch groups the queue by block of MORQ.DAT, reads each needed
// block once and hands its records to CheckRecord. Problems therefore turn up in record order, and
// OrderedProblems puts them back in key order by the key's number within the batch. Finish has to
// follow the last Add, because a partly filled batch is checked only there.
bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool IsIndexKeyForm(std::string_view key) {
  // The exact length makes the suffix four digits, so the sum below stays at 9999 or less and
  // cannot overflow.
  if (key.size() != 12) return false;
  for (char c : key.substr(0, 8))
    if (!IsUpperHex(c)) return false;
  int suffix = 0;
  for (char c : key.substr(8)) {
    if (c < '0' || c > '9') return false;
    suffix = suffix * 10 + (c - '0');
  }
  // "00001000" passes as a suffix of 1000 only in its last four digits; 1001 and above are refused
  // although they are digits.
  return suffix <= 1000;
}

void OrderedProblems::Note(uint64_t seq, uint8_t sub, std::string text) {
  ++count_;
  // The min keeps the unsigned subtraction from wrapping. Once the texts are full the problem is
  // still counted above, but its text is dropped.
  const size_t room = shown_ - std::min(shown_, texts_.size());
  if (room == 0) return;
  // The slack before trimming spreads the cost: with 10 to show and none shown yet, 84 pending
  // problems are cut to 10, and 74 more must come before the next cut.
  pending_.push_back({seq, sub, std::move(text)});
  // A batch of damaged keys keeps only what can still be shown.
  if (pending_.size() >= 2 * room + 64) Trim(room);
}

void OrderedProblems::Trim(size_t keep) {
  auto before = [](const Pending& a, const Pending& b) {
    return a.seq != b.seq ? a.seq < b.seq : a.sub < b.sub;
  };
  if (pending_.size() > keep) {
    // This moves the `keep` earliest problems to the front in no particular order; the sort below
    // orders them.
    std::nth_element(pending_.begin(), pending_.begin() + std::ptrdiff_t(keep), pending_.end(), before);
    pending_.resize(keep);
  }
  std::sort(pending_.begin(), pending_.end(), before);
}

// Has to run before the key numbers start again at 0, or problems of two batches would be mixed.
void OrderedProblems::EndBatch() {
  Trim(shown_ - std::min(shown_, texts_.size()));
  for (Pending& p : pending_) texts_.push_back(std::move(p.text));
  pending_.clear();
}

// The division drops an incomplete record at the end of MORQ.DAT, so a key pointing at it is
// reported as outside.
RecordCheck::RecordCheck(DosFile& dat, DosFile& pth, size_t shown, RecordCheckLimits limits)
    : dat_(dat),
      pth_(pth),
      limits_(limits),
      datBytes_(dat.Length()),
      pthBytes_(pth.Length()),
      problems_(shown),
      records_(datBytes_ / kIndexRecordSize) {}

void RecordCheck::Add(std::string_view key, int32_t record) {
  // Keys of one index have one length; a different one ends the batch.
  if (seq_ == 0 || key.size() != keyLength_) {
    // The old batch is checked before the lengths change, because KeyOf rebuilds its keys with
    // them.
    CheckBatch();
    keyLength_ = key.size();
    // A 12-byte key gives a head of 8 and a tail of 4; a key of 8 bytes or fewer has an empty
    // tail.
    headLength_ = std::min<size_t>(keyLength_, 8);
    tailLength_ = keyLength_ - headLength_;
    // Reserved, not grown: growing would hold the old and the new copy at once.
    entries_.reserve(limits_.batchKeys);
    // The extra tail is needed because the byte limit is tested after the append, which can
    // overshoot it by less than one tail.
    tails_.reserve(std::min(limits_.batchKeys * tailLength_, limits_.batchKeyBytes + tailLength_));
  }
  const uint32_t seq = seq_++;
  // A malformed key still goes on to the record check, so one key can have several problems; the
  // second argument of Note orders them.
  if (!IsIndexKeyForm(key))
    problems_.Note(seq, 0, "MORQ.NDX: key \"" + std::string(key) + "\" is not a CRC and a suffix");
  // Stored even for a key whose record is out of range: KeyOf finds a tail by key number, so with
  // 4-byte tails key 3 must start at byte 12.
  tails_.append(key.substr(headLength_));
  if (record < 1 || record > records_) {
    problems_.Note(seq, 1, "key " + std::string(key) + ": record " + std::to_string(record) +
                               " is outside MORQ.DAT");
  } else {
    Entry e{record, seq, {}};
    key.copy(e.head, headLength_);
    entries_.push_back(e);
  }
  if (seq_ >= limits_.batchKeys || tails_.size() >= limits_.batchKeyBytes) CheckBatch();
}

void RecordCheck::Finish() { CheckBatch(); }

// Reads MORQ.PTH through once and keeps only whether each block came in whole, so PathReadable can
// answer without touching the file. It overwrites block_.
void RecordCheck::ReadPth() {
  pthRead_ = true;
  const int64_t pthBlock = limits_.pthBlock;
  block_.resize(size_t(pthBlock));
  // Rounds up so that a shorter last block gets its own flag; an empty file has no blocks.
  const int64_t blocks = (pthBytes_ + pthBlock - 1) / pthBlock;
  pthBad_.assign(size_t(blocks), false);
  for (int64_t b = 0; b < blocks; ++b) {
    const size_t want = size_t(std::min(pthBlock, pthBytes_ - b * pthBlock));
    pthBad_[size_t(b)] = pth_.ReadAt(b * pthBlock + 1, block_.data(), want) != want;
  }
}

// Expects a position of at least 1, a length above 0 and an end inside the file, since it indexes
// pthBad_ unchecked.
bool RecordCheck::PathReadable(int64_t position, int64_t length) const {
  const int64_t pthBlock = limits_.pthBlock;
  // Positions count from 1. With blocks of 1048576 bytes, position 1048570 and length 10 cover
  // offsets 1048569 to 1048578, so blocks 0 and 1 are both looked at.
  for (int64_t b = (position - 1) / pthBlock; b <= (position - 2 + length) / pthBlock; ++b)
    if (pthBad_[size_t(b)]) return false;
  return true;
}

std::string RecordCheck::KeyOf(const Entry& e) const {
  return std::string(e.head, headLength_) + tails_.substr(size_t(e.seq) * tailLength_, tailLength_);
}

// Needs a whole record at `r`. A wrong CRC does not end the check, so the source text is still
// examined.
void RecordCheck::CheckRecord(const Entry& e, const unsigned char* r) {
  const std::string_view crc(reinterpret_cast<const char*>(r), 8);
  if (crc != std::string_view(e.head, headLength_))
    problems_.Note(e.seq, 1, "key " + KeyOf(e) + ": record " + std::to_string(e.record) +
                                 " holds CRC " + std::string(crc));
  // Both fields are read as signed, so a stored length of FF FF becomes -1 and is refused below.
  const int32_t position = int32_t(Get32Le(r + kRecordPathPositionAt));
  const int16_t length = int16_t(Get16Le(r + kRecordPathLengthAt));
  // An empty text has no bytes to read, so only its position is tested. Otherwise the sum is made
  // in 64 bits to avoid overflow, and the bounds come before PathReadable, which relies on them.
  const bool inside = length == 0 ? position >= 1
                                  : position >= 1 && length > 0 &&
                                        int64_t(position) - 1 + length <= pthBytes_ &&
                                        PathReadable(position, length);
  if (!inside)
    problems_.Note(e.seq, 2, "key " + KeyOf(e) + ": record " + std::to_string(e.record) +
                                 " has its source text at " + std::to_string(position) +
                                 " (length " + std::to_string(length) + ") outside MORQ.PTH");
}

void RecordCheck::CheckBatch() {
  if (seq_ == 0) return;
  const int64_t perBlock = limits_.datBlockRecords;
  const int64_t blockBytes = perBlock * kIndexRecordSize;
  // Done before any block of MORQ.DAT is loaded, because both use block_, and skipped while no key
  // has a record to check.
  if (!entries_.empty() && !pthRead_) ReadPth();
  // The entries in place by block of MORQ.DAT (one pass of swaps per block),
  // so that each block is read once and its records met while it is at hand.
  const size_t blocks = size_t((records_ + perBlock - 1) / perBlock);
  auto blockOf = [perBlock](const Entry& e) { return size_t((e.record - 1) / perBlock); };
  // Counts go one slot up so that the sums turn them into ranges: entries in blocks 1, 0, 1 give
  // 0, 1, 2 and then 0, 1, 3, so block 0 owns slot 0 and block 1 owns slots 1 and 2.
  std::vector<size_t> start(blocks + 1, 0);
  for (const Entry& e : entries_) ++start[blockOf(e) + 1];
  for (size_t b = 0; b < blocks; ++b) start[b + 1] += start[b];
  std::vector<size_t> fill(start.begin(), start.end() - 1);
  for (size_t b = 0; b < blocks; ++b) {
    // fill[b] is the next unsettled slot of block b. Each swap puts one entry into its own block
    // for good, so there are never more swaps than entries.
    while (fill[b] < start[b + 1]) {
      const size_t to = blockOf(entries_[fill[b]]);
      if (to == b) ++fill[b];
      else std::swap(entries_[fill[b]], entries_[fill[to]++]);
    }
  }
  for (size_t b = 0; b < blocks; ++b) {
    if (start[b] == start[b + 1]) continue;
    const int64_t from = int64_t(b) * blockBytes;
    const size_t want = size_t(std::min(blockBytes, datBytes_ - from));
    // Sized anew because ReadPth may have left the buffer at the block size of MORQ.PTH.
    block_.resize(size_t(blockBytes));
    const size_t got = dat_.ReadAt(from + 1, block_.data(), want);
    for (size_t i = start[b]; i < start[b + 1]; ++i) {
      const Entry& e = entries_[i];
      const size_t at = size_t(int64_t(e.record - 1) - int64_t(b) * perBlock) * kIndexRecordSize;
      if (at + kIndexRecordSize > got)  // a record that cannot be read counts as missing
        problems_.Note(e.seq, 1, "key " + KeyOf(e) + ": record " + std::to_string(e.record) +
                                     " is outside MORQ.DAT");
      else
        CheckRecord(e, block_.data() + at);
    }
  }
  problems_.EndBatch();
  entries_.clear();
  tails_.clear();
  // Makes the next Add set up the key lengths again; the cleared buffers are reused.
  seq_ = 0;
}
