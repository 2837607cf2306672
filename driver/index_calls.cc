// See index_calls.h.
#include "driver/index_calls.h"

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
              std::vector<bool>& found, std::vector<int32_t>& records) {
  found.assign(crcs.size(), false);
  records.assign(crcs.size(), 0);
  if (!s.IndexOpen[which] || crcs.empty()) return;
  std::vector<BtreeFindQuery> queries(crcs.size());
  for (size_t i = 0; i < crcs.size(); ++i) {
    queries[i].key = crcs[i] + "   ";
    queries[i].prefixLength = 8;
  }
  BtreeFindBatch(queries, s.WorkAreas[which]);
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

void ReleaseUploadLock(RunState& s) {
  if (s.IndexOpen[kMainIndex]) (void)BtreeLock(s.WorkAreas[kMainIndex], BtreeLockKind::Unlock);
}

std::string ReadSourceText(RunState& s, int32_t recordNumber) {
  if (recordNumber < 1) return {};
  std::string record;
  IndexRecordFields r;
  if (s.Dat.ReadRecord(recordNumber, record) < size_t(kIndexRecordSize) ||
      !ParseIndexRecord(record, r))
    return {};
  if (r.PathPosition < 1 || r.PathLength <= 0) return {};
  std::string text(size_t(r.PathLength), '\0');
  size_t got = s.Pth.ReadAt(r.PathPosition, text.data(), text.size());
  text.resize(got);
  return text;
}
