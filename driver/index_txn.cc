// See index_txn.h.
#include "driver/index_txn.h"

#include <sys/stat.h>

#include "dos/host_path.h"
#include "driver/log.h"
#include "driver/open_indexes.h"
#include "driver/signals.h"
#include "index/btree.h"
#include "index/journal.h"

namespace {

struct IndexFiles {
  std::string index, journal;
  std::vector<std::string> data;
};

// The host path of the index's journal.
bool JournalOf(const RunState& s, IndexKind which, std::string& journal) {
  return HostPath(IndexPath(s, which == kMainIndex ? "MORQ.JNL" : "MORQ-BBA.JNL"), journal);
}

bool FilesOf(const RunState& s, IndexKind which, IndexFiles& f) {
  bool ok = JournalOf(s, which, f.journal);
  if (which == kMainIndex) {
    ok = ok && HostPath(IndexPath(s, "MORQ.NDX"), f.index);
    // The size file is the third data file whether it exists or not (a
    // missing one is journalled as 0 bytes), so every journal of this index
    // names the same files.
    std::string dat, pth, siz;
    ok = ok && HostPath(IndexPath(s, "MORQ.DAT"), dat) && HostPath(IndexPath(s, "MORQ.PTH"), pth) &&
         HostPath(IndexPath(s, "MORQ.SIZ"), siz);
    f.data = {dat, pth, siz};
  } else {
    ok = ok && HostPath(IndexPath(s, "MORQ-BBA.NDX"), f.index);
  }
  return ok;
}

// Whether `path` (followed) names the file open at `fd`.
bool NamesOpenFile(const std::string& path, int fd) {
  struct stat open{}, named{};
  return fd >= 0 && fstat(fd, &open) == 0 && stat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool Exists(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

// Applies a journal left behind. Caller holds the exclusive lock. False
// (the failure reported, exit code 5) when it could not be applied: nothing
// may then be looked up or changed.
bool Recover(RunState& s, const IndexFiles& f) {
  if (!Exists(f.journal)) return true;
  std::string movedTo;
  switch (BtreeRecover(f.journal, f.index, f.data, &movedTo)) {
    case RecoveryResult::RolledBack:
      LogLine(s, " An interrupted index update was undone.");
      break;
    case RecoveryResult::ForeignMovedAside:
      LogLine(s, " " + f.journal + " belongs to other index files - moved aside as " + movedTo +
                     ", not applied.");
      break;
    case RecoveryResult::Failed:
      LogLine(s, " An interrupted index update could not be undone.");
      ReportIndexFailure(s, kBtreeIoError);
      return false;
    default:
      break;
  }
  return true;
}

// Ends the run with an index failure when `status` is one: the lock, if
// any, goes with the closed index.
bool Held(RunState& s, BtreeStatus status) {
  if (status == kBtreeOk) return true;
  ReportIndexFailure(s, status);
  return false;
}

}  // namespace

bool BeginIndexUpdate(RunState& s, IndexKind which) {
  auto& wa = s.WorkAreas[which];
  IndexFiles f;
  if (!FilesOf(s, which, f)) {
    ReportIndexFailure(s, kBtreeCannotOpen);
    return false;
  }
  if (!Held(s, BtreeLock(wa, BtreeLockKind::Exclusive)) || !Recover(s, f)) return false;
  BtreeStatus status = BtreeReloadHeader(wa);
  if (status == kBtreeOk)
    status = BtreeBeginTransaction(wa, f.journal, f.data,
                                   s.SyncIndex ? JournalStrength::PowerLoss
                                               : JournalStrength::KilledProcess);
  if (!Held(s, status)) return false;
  if (which == kMainIndex) {
    // MORQ.DAT, MORQ.PTH and MORQ.SIZ, renamed over or replaced with the
    // directory while this run had them open, would take the update's
    // records where nobody reads them.
    for (auto [file, path] : {std::pair<DosFile*, const std::string*>{&s.Dat, &f.data[0]},
                              {&s.Pth, &f.data[1]}, {&s.Siz, &f.data[kSizeDataFile]}}) {
      if (!file->IsOpen() || NamesOpenFile(*path, file->Fd())) continue;
      ReportIndexFailure(s, kBtreeIoError, *path + ": replaced by another file while it was open");
      return false;
    }
    // The lock is held and the journal has their lengths: the texts and
    // records of the update are gathered and go out with one write per file.
    s.Pth.GatherWrites();
    s.Dat.GatherWrites();
    if (s.Siz.IsOpen()) {
      s.Siz.GatherWrites();
      s.SizLengthAtBegin = s.Siz.Length();
    }
  }
  return true;
}

namespace {

// Lets go of the exclusive lock after the update ended (kept or undone).
// An unlock that fails closes the index instead: the lock goes with its
// descriptor for certain, and what follows (the console listing) never
// runs under it. False when the unlock failed.
bool LetGoOfUpdateLock(RunState& s, IndexKind which) {
  if (BtreeLock(s.WorkAreas[which], BtreeLockKind::Unlock) == kBtreeOk) return true;
  BtreeStatus closed = kBtreeOk;
  BtreeClose(s.WorkAreas[which], closed);
  s.IndexOpen[which] = false;
  return false;
}

// A fault after the commit: the update stands, the line says what may be amiss.
void WarnAfterCommit(RunState& s, const std::string& what) {
  LogLine(s, " Warning: " + what);
  s.Warnings.push_back(what);
}

}  // namespace

bool EndIndexUpdate(RunState& s, IndexKind which, bool keep) {
  auto& wa = s.WorkAreas[which];
  if (!s.IndexOpen[which]) return false;
  // The commit is the point of no return: no stop comes between it and the
  // run's verdict. A stop that came before it undoes the update.
  HoldStopSignals();
  keep = keep && StopSignal() == 0;
  bool written = true;
  if (which == kMainIndex) {
    // Written before the commit (UpdateIndex flushes them itself, to name the
    // file that failed); an update undone drops them.
    if (keep)
      written = s.Pth.FlushGathered() == FileError::None && s.Dat.FlushGathered() == FileError::None &&
                (!s.Siz.IsOpen() || s.Siz.FlushGathered() == FileError::None);
    s.Pth.DiscardGathered();
    s.Dat.DiscardGathered();
    if (s.Siz.IsOpen()) s.Siz.DiscardGathered();
  }
  bool endSynced = true;
  // A commit that fails, like a rollback, is undone by the library while the
  // lock is still held; what it could not undo waits in the journal.
  const bool kept = keep && written && BtreeCommitTransaction(wa, &endSynced) == kBtreeOk;
  if (!kept) (void)BtreeRollbackTransaction(wa);  // none open after a failed commit
  if (kept) s.UpdateKept = true;
  ReleaseStopSignals();
  const std::string cause = BtreeLastFailure();
  if (kept && !endSynced)
    WarnAfterCommit(s, "the index update was kept, but the removal of its journal could not be synced (" +
                           cause + "): it may not survive a power loss.");
  if (!LetGoOfUpdateLock(s, which) && kept)
    WarnAfterCommit(s, "the index update was kept; its lock could not be released (" + BtreeLastFailure() +
                           "), so the index was closed.");
  return kept;
}

void AbandonIndexUpdate(RunState& s, IndexKind which) {
  // Undone by the library under the lock; what it could not undo waits in
  // the journal for the next run, so nothing here changes the outcome.
  (void)EndIndexUpdate(s, which, false);
}

bool RecoverBeforeLookups(RunState& s, IndexKind which, bool exclusive) {
  // Most runs find no journal: the other files' names are resolved only
  // when there is one to apply.
  std::string journal;
  if (!s.IndexOpen[which] || !JournalOf(s, which, journal) || !Exists(journal)) return true;
  IndexFiles f;
  if (!FilesOf(s, which, f)) return true;
  auto& wa = s.WorkAreas[which];
  if (exclusive) return Recover(s, f) && Held(s, BtreeReloadHeader(wa));
  // A journal seen under the shared lock belongs to no running update: every
  // update holds the exclusive lock for as long as its journal exists.
  if (!Held(s, BtreeLock(wa, BtreeLockKind::Unlock)) ||
      !Held(s, BtreeLock(wa, BtreeLockKind::Exclusive)))
    return false;
  return Recover(s, f) && Held(s, BtreeReloadHeader(wa)) && Held(s, BtreeLock(wa, BtreeLockKind::Unlock)) &&
         Held(s, BtreeLock(wa, BtreeLockKind::Shared)) && Held(s, BtreeReloadHeader(wa));
}
