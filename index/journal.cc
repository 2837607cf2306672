// See journal.h.
#include "index/journal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "index/btree.h"
#include "index/btree_format.h"
#include "index/btree_io.h"
#include "index/journal_undo.h"
#include "index/transaction.h"
#include "index/tree_ops.h"

namespace {

// Appends the staged image records to the journal with one write.
bool FlushStaged(Transaction& t) {
  if (t.stagedUsed == 0) return true;
  if (!btree_io::WriteExact(t.journalFd, t.journalPath, t.staged.get(), t.stagedUsed, t.journalEnd))
    return false;
  t.journalEnd += t.stagedUsed;
  t.stagedUsed = 0;
  return true;
}

bool SyncFile(const std::string& path) {
  int fd = btree_io::Open(path, O_RDONLY);
  if (fd < 0) return errno == ENOENT;
  bool ok = btree_io::Sync(fd, path);
  close(fd);
  return ok;
}

// Stages the images of the data files' places that the commit overwrites,
// as the files hold them now (nothing below their old lengths is written
// before).
bool StageDataImages(Transaction& t) {
  for (const auto& [place, bytes] : t.dataPending) {
    const std::string& path = t.dataPaths[place.first];
    unsigned char* room = ImageRoom(t, bytes.size());
    if (!room) return false;
    int fd = btree_io::Open(path, O_RDONLY);
    if (fd < 0) return false;
    bool ok = btree_io::ReadExact(fd, path, room, bytes.size(), place.second);
    close(fd);
    if (!ok) return false;
    StageImage(t, int(place.first), place.second, bytes.size());
  }
  return true;
}

// Writes the data files' overwritten places, once their images are journalled.
bool WriteDataPending(Transaction& t) {
  for (const auto& [place, bytes] : t.dataPending) {
    const std::string& path = t.dataPaths[place.first];
    int fd = btree_io::Open(path, O_WRONLY);
    if (fd < 0) return false;
    bool ok = btree_io::WriteExact(fd, path, bytes.data(), bytes.size(), place.second);
    close(fd);
    if (!ok) return false;
  }
  t.dataPending.clear();
  return true;
}

// Writes each dirty node once, each run of neighbouring nodes with one
// gathered write straight from the slots that hold them (the nodes a split
// appends lie side by side), after their images are in the journal.
bool WriteDirtyNodes(IndexFile& f, const std::vector<NodeStore::DirtyNode>& dirty) {
  const uint32_t s = f.layout.nodeSize;
  std::vector<btree_io::WritePiece> run;
  uint64_t runPos = 0, runBytes = 0;
  auto writeRun = [&] {
    bool ok = run.empty() || btree_io::WriteGathered(f.fd, f.hostPath, run, runPos);
    run.clear();
    runBytes = 0;
    return ok;
  };
  for (const NodeStore::DirtyNode& n : dirty) {
    if (!run.empty() && runPos + runBytes != n.pos && !writeRun()) return false;
    if (run.empty()) runPos = n.pos;
    run.push_back({n.bytes, s});
    runBytes += s;
  }
  return writeRun();
}

void EndTransaction(IndexFile& f) {
  if (f.txn && f.txn->journalFd >= 0) close(f.txn->journalFd);
  f.txn.reset();
  f.nodes.DropDirty();  // what was changed and not written goes with it
  f.generation = NextGeneration();  // committed or undone, the nodes changed
}

// The commit's writes: the images not yet in the journal (the header's and
// the data files' places join the nodes' staged ones) go to it with one
// write (synced in the power-loss strength), then each changed node is
// written once, neighbouring nodes together (the nodes a split appends lie
// side by side), the data files' places, the header last; in the power-loss
// strength the index and the data files are then synced.
bool WriteGathered(IndexFile& f, bool sync) {
  Transaction& t = *f.txn;
  if (t.headerPending && !t.headerSaved) {
    unsigned char* room = ImageRoom(t, t.header.size());
    if (!room || !ReadIndexBytes(f, 0, room, t.header.size())) return false;
    StageImage(t, -1, 0, t.header.size());
    t.headerSaved = true;
  }
  if (!StageDataImages(t) || !FlushStaged(t)) return false;
  if (sync && !btree_io::Sync(t.journalFd, t.journalPath)) return false;
  if (!WriteDirtyNodes(f, f.nodes.DirtyInOrder())) return false;
  if (!WriteDataPending(t)) return false;
  if (t.headerPending &&
      !btree_io::WriteExact(f.fd, f.hostPath, t.header.data(), t.header.size(), 0))
    return false;
  if (sync) {
    if (!btree_io::Sync(f.fd, f.hostPath)) return false;
    for (const std::string& p : t.dataPaths) {
      if (!SyncFile(p)) return false;
    }
  }
  // The file holds them now: kept as clean nodes where no map serves reads.
  f.nodes.CleanAll();
  if (f.map) f.nodes.DropClean();
  t.headerPending = false;
  return RefreshIndexLength(f);
}

}  // namespace

unsigned char* ImageRoom(Transaction& t, size_t len) {
  const size_t record = kJournalImageFixed + len + kJournalCrcSize;
  if (t.stagedUsed + record > t.stagedCapacity && !FlushStaged(t)) return nullptr;
  if (record > t.stagedCapacity) {
    // A node larger than the block (the layout allows 64 KiB): a block of its size.
    std::unique_ptr<unsigned char[]> larger(new (std::nothrow) unsigned char[record]);
    if (!larger) return nullptr;
    t.staged = std::move(larger);
    t.stagedCapacity = record;
  }
  return t.staged.get() + t.stagedUsed + kJournalImageFixed;
}

void StageImage(Transaction& t, int file, uint64_t pos, size_t len) {
  unsigned char* record = t.staged.get() + t.stagedUsed;
  JournalImageFrame frame;
  FrameJournalImage(t.headerCrc, file, pos, record + kJournalImageFixed, len, frame);
  std::memcpy(record, frame.head, kJournalImageFixed);
  std::memcpy(record + kJournalImageFixed + len, frame.tail, kJournalCrcSize);
  t.stagedUsed += kJournalImageFixed + len + kJournalCrcSize;
}

bool DirtyNodesFillStore(const IndexFile& f) {
  return f.txn && f.txn->strength == JournalStrength::KilledProcess &&
         2 * f.nodes.DirtyCount() >= f.nodes.Bound();
}

bool WriteDirtyNow(IndexFile& f) {
  Transaction& t = *f.txn;
  if (t.strength != JournalStrength::KilledProcess) return true;
  // Every dirty node's image is staged or in the journal: appended first,
  // so that each place the writes reach is saved before it changes.
  const std::vector<NodeStore::DirtyNode> dirty = f.nodes.DirtyInOrder();
  if (!FlushStaged(t) || !WriteDirtyNodes(f, dirty)) return false;
  const uint32_t s = f.layout.nodeSize;
  const size_t had = t.writtenEarly.size();
  uint64_t end = f.knownLength;
  for (const NodeStore::DirtyNode& n : dirty) {
    if (n.pos < t.oldIndexLength) t.writtenEarly.push_back(n.pos);
    end = std::max(end, uint64_t(n.pos) + s);
  }
  // Both parts are in order, and a node written once more is listed once.
  std::inplace_merge(t.writtenEarly.begin(), t.writtenEarly.begin() + ptrdiff_t(had), t.writtenEarly.end());
  t.writtenEarly.erase(std::unique(t.writtenEarly.begin(), t.writtenEarly.end()), t.writtenEarly.end());
  // Kept as clean nodes where no map serves reads.
  f.nodes.CleanAll();
  if (f.map) f.nodes.DropClean();
  f.knownLength = end;  // the file grew by the nodes appended past its end
  return true;
}

namespace {

// Undoes the open transaction from its own journal (the one this process
// made and still has open, whatever its name now names): images written
// back, the files cut back, the journal removed while its name is its own;
// then the transaction is closed and the header re-read. Under the
// exclusive lock only.
bool RollBack(IndexFile& f) {
  Transaction& t = *f.txn;
  JournalStart s;
  std::vector<JournalImage> images;
  bool ok = ScanJournal(t.journalFd, t.journalPath, s, images) == JournalScan::Whole &&
            UndoJournal(t.journalFd, t.journalPath, s, images, f.hostPath, t.dataPaths) &&
            RemoveOwnJournal(t.journalFd, t.journalPath) &&
            (t.strength != JournalStrength::PowerLoss || btree_io::SyncParentDir(t.journalPath));
  EndTransaction(f);
  DropNodeCache(f);  // the files were changed below this work area
  return ok;
}

}  // namespace

BtreeStatus BtreeBeginTransaction(std::span<uint16_t> workArea, const std::string& journalHostPath,
                                  const std::vector<std::string>& dataHostPaths,
                                  JournalStrength strength) {
  Tree tree;
  if (!BindTree(workArea, tree) || tree.file->txn || dataHostPaths.size() > kMaxJournalDataFiles ||
      tree.file->heldLock != LOCK_EX)
    return kBtreeInvalid;
  IndexFile& f = *tree.file;
  struct stat st;
  if (fstat(f.fd, &st) != 0) return kBtreeIoError;
  std::vector<uint64_t> lengths;
  for (const std::string& p : dataHostPaths) {
    struct stat ds;
    if (stat(p.c_str(), &ds) == 0)
      lengths.push_back(uint64_t(ds.st_size));
    else if (errno == ENOENT)
      lengths.push_back(0);
    else
      return btree_io::NoteFailure(p, errno), kBtreeIoError;
  }
  JournalStart s;
  if (!MakeJournalStart(strength, f.fd, f.hostPath, uint64_t(st.st_size), dataHostPaths, lengths, s))
    return kBtreeIoError;
  std::vector<unsigned char> start = EncodeJournalStart(s);
  int fd = btree_io::CreateExclusive(journalHostPath, O_RDWR | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == EEXIST) btree_io::NoteFailureText(journalHostPath, "a journal is there already");
    return kBtreeIoError;
  }
  bool ok = btree_io::WriteExact(fd, journalHostPath, start.data(), start.size(), 0);
  if (ok && strength == JournalStrength::PowerLoss)
    ok = btree_io::Sync(fd, journalHostPath) && btree_io::SyncParentDir(journalHostPath);
  if (!ok) {
    // Nothing was changed: the journal only goes (while it is this one).
    (void)RemoveOwnJournal(fd, journalHostPath);
    close(fd);
    return kBtreeIoError;
  }
  auto t = std::make_unique<Transaction>();
  t->strength = strength;
  t->journalPath = journalHostPath;
  t->journalFd = fd;
  t->journalEnd = start.size();
  t->headerCrc = Get32Le(&start[start.size() - kJournalCrcSize]);
  t->oldIndexLength = s.indexLength;
  t->dataPaths = dataHostPaths;
  t->dataLengths = s.dataLengths;
  t->staged.reset(new (std::nothrow) unsigned char[kJournalStageBytes]);
  t->stagedCapacity = t->staged ? kJournalStageBytes : 0;
  f.txn = std::move(t);
  f.knownLength = s.indexLength;
  return kBtreeOk;
}

BtreeStatus BtreeOverwriteData(std::span<uint16_t> workArea, size_t file, uint64_t position,
                               std::string_view bytes) {
  Tree tree;
  if (!BindTree(workArea, tree) || !tree.file->txn) return kBtreeInvalid;
  Transaction& t = *tree.file->txn;
  if (file >= t.dataPaths.size() || bytes.empty() || bytes.size() > 65535 ||
      position > t.dataLengths[file] || bytes.size() > t.dataLengths[file] - position)
    return kBtreeInvalid;
  t.dataPending[{file, position}] = std::string(bytes);
  return kBtreeOk;
}

BtreeStatus BtreeCommitTransaction(std::span<uint16_t> workArea, bool* endSynced) {
  if (endSynced) *endSynced = true;
  Tree tree;
  if (!BindTree(workArea, tree) || !tree.file->txn) return kBtreeInvalid;
  IndexFile& f = *tree.file;
  Transaction& t = *f.txn;
  if (f.heldLock != LOCK_EX) return kBtreeInvalid;
  // A journal that is no longer the one this update made (removed, or
  // replaced by someone's copy) would not undo it: nothing is written.
  bool ok = btree_io::NamesFile(t.journalPath, t.journalFd);
  if (!ok) btree_io::NoteFailureText(t.journalPath, "no longer the journal of this update");
  ok = ok && WriteGathered(f, t.strength == JournalStrength::PowerLoss) &&
       RemoveOwnJournal(t.journalFd, t.journalPath);
  if (!ok) {
    // Still under the lock: undone now, from this update's own journal.
    const btree_io::FailureNote cause = btree_io::SavedFailure();
    (void)RollBack(f);
    (void)BtreeReloadHeader(workArea);
    btree_io::RestoreFailure(cause);
    return kBtreeIoError;
  }
  // The journal is gone: the update is kept whatever follows. A failed sync
  // of its directory means only that its end may not survive a power loss.
  const bool synced = t.strength != JournalStrength::PowerLoss || btree_io::SyncParentDir(t.journalPath);
  if (endSynced) *endSynced = synced;
  EndTransaction(f);
  return kBtreeOk;
}

BtreeStatus BtreeRollbackTransaction(std::span<uint16_t> workArea) {
  Tree tree;
  if (!BindTree(workArea, tree) || !tree.file->txn) return kBtreeInvalid;
  IndexFile& f = *tree.file;
  if (f.heldLock != LOCK_EX) {
    // Without the lock another run may own the files by now: the journal is
    // left for whoever takes the lock next.
    EndTransaction(f);
    return kBtreeIoError;
  }
  const bool undone = RollBack(f);
  BtreeStatus reload = BtreeReloadHeader(workArea);
  return undone && reload == kBtreeOk ? kBtreeOk : kBtreeIoError;
}

void DropTransaction(IndexFile& f) { EndTransaction(f); }

bool RollBackTransaction(IndexFile& f) { return f.txn && f.heldLock == LOCK_EX && RollBack(f); }
