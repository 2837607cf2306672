// See removal.h.
#include "tools/morq-index/removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "driver/index_calls.h"
#include "driver/index_record.h"
#include "driver/index_txn.h"
#include "index/btree_delete.h"
#include "index/journal.h"

namespace {

// Removes index entries a batch at a time: a gathering function names the entries, and their keys
// are deleted and their records marked in one update that is committed whole or abandoned. A dry
// run gathers the same way under a shared lock and only prints. A caller that needs long to choose
// takes a snapshot with ScanMainIndex, decides without a lock, and has GatherUnchanged compare its
// choice with the index again inside each batch.
void PrintEntry(IndexKind which, const IndexEntry& e, bool dryRun) {
  const char* verb = dryRun ? "would remove" : "removed";
  if (which == kAdIndex) {
    std::printf("%s  %s\n", verb, e.Key.c_str());
    return;
  }
  // The two flags are tested apart: an entry may have a whole record, and so a name, while its
  // source text lies outside MORQ.PTH.
  std::printf("%s  %s  %-12s  %s\n", verb, e.Key.c_str(), e.RecordInside ? e.Name.c_str() : "?",
              e.PathInside ? e.Source.c_str() : "(source text outside MORQ.PTH)");
}

// The whole file at `path` (empty when it is missing).
bool ReadWhole(const std::string& path, std::string& out) {
  out.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file counts as an empty one, so the scan goes on and its entries get no known
  // source; any other failure to open is an error.
  if (fd < 0) return errno == ENOENT;
  struct stat st{};
  bool ok = fstat(fd, &st) == 0;
  if (ok) out.resize(size_t(st.st_size));
  size_t got = 0;
  // One pread may give less than asked, so it repeats from where it stopped; an interrupted call
  // is tried again, and the end of the file ends the loop.
  while (ok && got < out.size()) {
    ssize_t n = pread(fd, out.data() + got, out.size() - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  // The buffer was filled with zeros at full size; cutting it to what was read keeps those zeros
  // from passing for records.
  out.resize(got);
  close(fd);
  return ok;
}

}  // namespace

const char* IndexName(IndexKind which) { return which == kAdIndex ? "MORQ-BBA.NDX" : "MORQ.NDX"; }

// The lookup works on a copy and counts only when that copy still equals the key asked for. Use
// the record number only when the answer is true.
bool FindExactKey(RunState& s, IndexKind which, const std::string& key, int32_t& record) {
  std::string k = key;
  BtreeStatus status = kBtreeNotFound;
  BtreeFind(uint16_t(k.size()), k, s.WorkAreas[which], record, status);
  return status == kBtreeOk && k == key;
}

bool Removal::Batch(const GatherEntries& gather) {
  RunState& s = *index_.State;
  std::vector<IndexEntry> entries;
  // The lock is released before the gathering's status is looked at, so a failure does not keep
  // it, and before printing, so slow output holds nobody up.
  if (dryRun_) {
    if (!LockIndexesForLookups(s, BtreeLockKind::Shared)) return false;
    BtreeStatus st = gather(s, entries);
    if (!LockIndexesForLookups(s, BtreeLockKind::Unlock)) return false;
    if (st != kBtreeOk) return ToolError(std::string(IndexName(which_)) + ": " + IndexFailureText(st)), false;
    for (const IndexEntry& e : entries) PrintEntry(which_, e, true);
    removed_ += entries.size();
    return true;
  }
  if (!BeginIndexUpdate(s, which_)) return false;
  if (BtreeStatus st = gather(s, entries); st != kBtreeOk) {
    AbandonIndexUpdate(s, which_);
    return ToolError(std::string(IndexName(which_)) + ": " + IndexFailureText(st)), false;
  }
  uint64_t gone = 0;
  for (IndexEntry& e : entries) {
    BtreeStatus st = BtreeDelete(s.WorkAreas[which_], e.Key);
    // For a key given twice, the second delete finds nothing. The emptied key keeps the entry from
    // being printed again, and it is not counted.
    if (st == kBtreeNotFound) {
      e.Key.clear();  // named twice in the batch
      continue;
    }
    if (st != kBtreeOk) {
      AbandonIndexUpdate(s, which_);
      ToolError(std::string(IndexName(which_)) + ": " + IndexFailureText(st) + " - nothing of this batch was removed");
      return false;
    }
    ++gone;
    // Its record says so, for rebuild and compact.
    if (which_ == kMainIndex && e.RecordInside) {
      // Record numbers start at 1, so record 3 begins two record sizes into the file. Only the
      // mark is written: the record keeps its place and the numbers of the others stay valid. It
      // belongs to the same update as the delete, so abandoning covers both.
      st = BtreeOverwriteData(s.WorkAreas[which_], 0,
                              uint64_t(e.Record - 1) * kIndexRecordSize + kRecordDateAddedAt,
                              kRemovedRecordMark);
      if (st != kBtreeOk) {
        AbandonIndexUpdate(s, which_);
        ToolError(std::string(IndexName(which_)) + ": " + IndexFailureText(st) + " - nothing of this batch was removed");
        return false;
      }
    }
  }
  if (!EndIndexUpdate(s, which_, true)) {
    ToolError(std::string(IndexName(which_)) + ": the removal could not be committed");
    return false;
  }
  // Printed and counted only after the commit, so no line says "removed" for a batch that was
  // abandoned.
  for (const IndexEntry& e : entries)
    if (!e.Key.empty()) PrintEntry(which_, e, false);
  removed_ += gone;
  return true;
}

std::string Removal::Summary() const {
  return std::to_string(removed_) + (removed_ == 1 ? " entry" : " entries") +
         (dryRun_ ? " would be removed from " : " removed from ") + IndexName(which_);
}

// One shared lock spans the reading of both data files and the walk of the keys, so that they
// belong together. Every key walked gives an entry; one whose record or text does not fit has
// SourceKnown false.
bool ScanMainIndex(ToolIndex& index, std::vector<ScannedEntry>& out) {
  RunState& s = *index.State;
  if (!LockIndexesForLookups(s, BtreeLockKind::Shared)) return false;
  std::string dat, pth;
  bool ok = ReadWhole(IndexFileHost(index, "MORQ.DAT"), dat) &&
            ReadWhole(IndexFileHost(index, "MORQ.PTH"), pth);
  BtreeStatus status = kBtreeOk;
  if (ok) {
    BtreeForEach(s.WorkAreas[kMainIndex], "",
                 [&](std::string_view key, int32_t rec) {
                   ScannedEntry e;
                   e.Key.assign(key);
                   e.Record = rec;
                   IndexRecordFields f;
                   // Widened before the subtraction, so the lowest record number cannot overflow.
                   // For numbers below 1 the offset wraps to a huge value, but the test of rec
                   // comes first and it is not used.
                   const uint64_t at = uint64_t(int64_t(rec) - 1) * kIndexRecordSize;
                   if (rec >= 1 && at + kIndexRecordSize <= dat.size() &&
                       ParseIndexRecord(std::string_view(dat).substr(at, kIndexRecordSize), f) &&
                       f.PathLength >= 0 && f.PathPosition >= 1 &&
                       uint64_t(f.PathPosition) - 1 + uint64_t(f.PathLength) <= pth.size()) {
                     // Path positions start at 1: position 11 with length 5 takes bytes 10 to 14
                     // and needs at least 15 bytes in MORQ.PTH. Length 0 gives an empty text that
                     // still counts as known.
                     e.Source = pth.substr(size_t(f.PathPosition) - 1, size_t(f.PathLength));
                     e.SourceKnown = true;
                   }
                   out.push_back(std::move(e));
                   return true;
                 },
                 status);
  }
  if (!LockIndexesForLookups(s, BtreeLockKind::Unlock)) return false;
  if (!ok) return ToolError("the data files MORQ.DAT and MORQ.PTH cannot be read"), false;
  if (status != kBtreeOk) {
    ToolError(std::string("MORQ.NDX: ") + IndexFailureText(status));
    return false;
  }
  return true;
}

// Between scan and batch the index may have changed, so an entry whose key is gone, whose record
// number differs or whose source reads otherwise is passed over without an error. From 1024 with
// count 512 it takes entries 1024 to 1535, or fewer at the end of the list.
BtreeStatus GatherUnchanged(RunState& s, const std::vector<ScannedEntry>& wanted, size_t from,
                            size_t count, std::vector<IndexEntry>& out) {
  for (size_t i = from; i < from + count && i < wanted.size(); ++i) {
    const ScannedEntry& w = wanted[i];
    int32_t rec = 0;
    if (!FindExactKey(s, kMainIndex, w.Key, rec) || rec != w.Record) continue;
    IndexEntry e = ReadEntry(s, w.Key, rec);
    if (e.PathInside != w.SourceKnown || (e.PathInside && e.Source != w.Source)) continue;
    out.push_back(std::move(e));
  }
  return kBtreeOk;
}
