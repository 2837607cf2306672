// See index_calls.h.
#include "driver/index_calls.h"

#include <algorithm>
#include <memory>

#include "driver/index_txn.h"
#include "index/btree_find_batch.h"

bool FindCrc(RunState& s, IndexKind which, const std::string& crc, int32_t& recordNumber) {
  if (!s.IndexOpen[which]) return false;
  std::string key = crc + "   ";
  BtreeStatus status = kBtreeNotFound;
  BtreeFind(8, key, s.WorkAreas[which], recordNumber, status);
  return status == kBtreeOk;
}

void FindCrcs(RunState& s, IndexKind which, const std::vector<std::string>& crcs,
              std::vector<bool>& found, std::vector<int32_t>& records,
              std::vector<BtreePath>* paths) {
  found.assign(crcs.size(), false);
  records.assign(crcs.size(), 0);
  if (paths) paths->assign(crcs.size(), BtreePath{});
  if (!s.IndexOpen[which] || crcs.empty()) return;
  std::vector<BtreeFindQuery> queries(crcs.size());
  for (size_t i = 0; i < crcs.size(); ++i) {
    queries[i].key = crcs[i] + "   ";
    queries[i].prefixLength = 8;
  }
  BtreeFindBatch(queries, s.WorkAreas[which], paths ? std::span<BtreePath>(*paths) : std::span<BtreePath>());
  for (size_t i = 0; i < crcs.size(); ++i) {
    found[i] = queries[i].status == kBtreeOk;
    if (found[i]) records[i] = queries[i].recordNumber;
  }
}

namespace {

// Takes or releases one index's lock; a taken lock re-reads the header and
// undoes an interrupted update first.
bool LockOne(RunState& s, IndexKind which, BtreeLockKind kind) {
  if (!s.IndexOpen[which]) return true;
  BtreeStatus status = BtreeLock(s.WorkAreas[which], kind);
  if (status == kBtreeOk && kind != BtreeLockKind::Unlock)
    status = BtreeReloadHeader(s.WorkAreas[which]);
  if (status != kBtreeOk) {
    ReportIndexFailure(s, status);
    return false;
  }
  return kind == BtreeLockKind::Unlock ||
         RecoverBeforeLookups(s, which, kind == BtreeLockKind::Exclusive);
}

}  // namespace

bool LockIndexesForLookups(RunState& s, BtreeLockKind kind) {
  return LockOne(s, kMainIndex, kind) && LockOne(s, kAdIndex, kind);
}

bool LockIndexesForUpload(RunState& s) {
  return LockOne(s, kMainIndex, BtreeLockKind::Exclusive) &&
         LockOne(s, kAdIndex, BtreeLockKind::Shared);
}

bool EndUploadLookups(RunState& s) { return LockOne(s, kAdIndex, BtreeLockKind::Unlock); }

bool ReleaseUploadLock(RunState& s) {
  if (!s.IndexOpen[kMainIndex]) return true;
  if (BtreeLock(s.WorkAreas[kMainIndex], BtreeLockKind::Unlock) == kBtreeOk) return true;
  // The lock must not outlive this step (what follows may wait on a
  // console): closing the index's descriptor lets go of it for certain.
  BtreeStatus closed = kBtreeOk;
  BtreeClose(s.WorkAreas[kMainIndex], closed);
  s.IndexOpen[kMainIndex] = false;
  return false;
}


namespace {

// One place of a file to read: [pos, pos + len) (1-based), for request `who`.
struct Place {
  int64_t pos = 0;
  size_t len = 0;
  size_t who = 0;
};

// Reads every place of `file`: the places sorted, and those that lie within
// a few KiB of each other read together with one read of at most
// kSourceReadBytes into one block, reused; got(who, bytes, count) is told
// what each place holds (fewer bytes than asked at the end of the file).
// The block bounds the memory whatever the places (the duplicates of an
// upload may name records of many earlier uploads, far apart); a place is
// never longer than the block (a size entry, a record, a text of at most
// 32,767 bytes).
template <typename Got>
void ReadPlaces(DosFile& file, std::vector<Place>& places, const Got& got) {
  constexpr int64_t kGap = 4096;
  std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.pos < b.pos; });
  std::unique_ptr<char[]> block;
  for (size_t i = 0; i < places.size();) {
    const int64_t from = places[i].pos;
    int64_t to = from + int64_t(places[i].len);
    size_t j = i + 1;
    while (j < places.size() && places[j].pos <= to + kGap &&
           std::max(to, places[j].pos + int64_t(places[j].len)) - from <= int64_t(kSourceReadBytes)) {
      to = std::max(to, places[j].pos + int64_t(places[j].len));
      ++j;
    }
    if (!block) block.reset(new char[kSourceReadBytes]);
    const size_t have =
        file.ReadAt(from, block.get(), size_t(std::min<int64_t>(to - from, int64_t(kSourceReadBytes))));
    for (size_t k = i; k < j; ++k) {
      const size_t off = size_t(places[k].pos - from);
      const size_t n = off >= have ? 0 : std::min(places[k].len, have - off);
      got(places[k].who, block.get() + off, n);
    }
    i = j;
  }
}

}  // namespace

void ReadSourceTexts(RunState& s, const std::vector<int32_t>& recordNumbers,
                     std::vector<std::string>& texts) {
  texts.assign(recordNumbers.size(), std::string());
  std::vector<Place> records;
  for (size_t i = 0; i < recordNumbers.size(); ++i)
    if (recordNumbers[i] >= 1)
      records.push_back({(int64_t(recordNumbers[i]) - 1) * kIndexRecordSize + 1,
                         size_t(kIndexRecordSize), i});
  std::vector<Place> paths;
  ReadPlaces(s.Dat, records, [&](size_t who, const char* bytes, size_t n) {
    IndexRecordFields r;
    if (n < size_t(kIndexRecordSize) || !ParseIndexRecord(std::string_view(bytes, n), r)) return;
    if (r.PathPosition < 1 || r.PathLength <= 0) return;
    paths.push_back({r.PathPosition, size_t(r.PathLength), who});
  });
  ReadPlaces(s.Pth, paths,
             [&](size_t who, const char* bytes, size_t n) { texts[who].assign(bytes, n); });
}

void ReadRecordSizes(RunState& s, const std::vector<int32_t>& recordNumbers,
                     std::vector<uint64_t>& sizes) {
  sizes.assign(recordNumbers.size(), kSizeUnknown);
  if (!s.Siz.IsOpen()) return;
  std::vector<Place> places;
  for (size_t i = 0; i < recordNumbers.size(); ++i)
    if (recordNumbers[i] >= 1)
      places.push_back({(int64_t(recordNumbers[i]) - 1) * kSizeEntryBytes + 1, size_t(kSizeEntryBytes), i});
  ReadPlaces(s.Siz, places, [&](size_t who, const char* bytes, size_t n) {
    sizes[who] = ParseSizeEntry(std::string_view(bytes, n));
  });
}

void FindMembers(RunState& s, const std::vector<std::string>& crcs,
                 const std::vector<uint64_t>& sizes, std::vector<bool>& found,
                 std::vector<int32_t>& records, std::vector<BtreePath>* paths) {
  FindCrcs(s, kMainIndex, crcs, found, records, paths);
  if (!s.Siz.IsOpen()) return;
  // The sizes of the smallest keys' records, for the members of known size.
  std::vector<size_t> asked;
  std::vector<int32_t> askedRecords;
  for (size_t i = 0; i < crcs.size(); ++i)
    if (found[i] && sizes[i] != kSizeUnknown) {
      asked.push_back(i);
      askedRecords.push_back(records[i]);
    }
  std::vector<uint64_t> have;
  ReadRecordSizes(s, askedRecords, have);
  // The members whose smallest key names another size: every further key of
  // their CRC, in key order, then their sizes at once.
  std::vector<size_t> retry;
  std::vector<size_t> firstKey;  // of each retried member, its first place in `further`
  std::vector<int32_t> further;
  for (size_t k = 0; k < asked.size(); ++k) {
    const size_t i = asked[k];
    if (have[k] == kSizeUnknown || have[k] == sizes[i]) continue;
    found[i] = false;
    retry.push_back(i);
    firstKey.push_back(further.size());
    BtreeStatus status = kBtreeOk;
    bool first = true;
    BtreeForEach(s.WorkAreas[kMainIndex], crcs[i].substr(0, 8),
                 [&](std::string_view, int32_t rec) {
                   if (!first) further.push_back(rec);
                   first = false;
                   return true;
                 },
                 status);
  }
  if (retry.empty()) return;
  firstKey.push_back(further.size());
  std::vector<uint64_t> furtherSizes;
  ReadRecordSizes(s, further, furtherSizes);
  for (size_t k = 0; k < retry.size(); ++k) {
    const size_t i = retry[k];
    for (size_t j = firstKey[k]; j < firstKey[k + 1]; ++j) {
      if (furtherSizes[j] != kSizeUnknown && furtherSizes[j] != sizes[i]) continue;
      found[i] = true;
      records[i] = further[j];
      break;
    }
  }
}
