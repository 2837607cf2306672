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

#include "index/btree.h"
#include "index/btree_format.h"
#include "index/btree_io.h"
#include "index/journal_undo.h"
#include "index/transaction.h"
#include "index/tree_ops.h"

namespace {

// The most bytes of neighbouring nodes the commit writes with one call.
constexpr size_t kWriteRunBytes = size_t(1) << 20;

// The bytes that the index held at [pos, pos + len) at the start (nothing
// below the old length has been overwritten without its image yet).
bool ReadOriginal(IndexFile& f, uint64_t pos, unsigned char* dst, size_t len) {
  if (f.map && pos + len <= f.knownLength && pos + len <= f.mapCapacity) {
    if (!btree_io::NoteMappedRead(f.hostPath, pos, len)) return false;
    std::memcpy(dst, f.map + pos, len);
    return true;
  }
  return btree_io::ReadExact(f.fd, f.hostPath, dst, len, pos);
}

// Appends the image record of [pos, pos + len) as the file holds it now,
// clipped to the length at the start, to `out`.
bool EncodeImage(IndexFile& f, uint64_t pos, size_t len, std::vector<unsigned char>& out) {
  Transaction& t = *f.txn;
  const size_t l = size_t(std::min<uint64_t>(pos + len, t.oldIndexLength) - pos);
  static std::vector<unsigned char> original;
  original.resize(l);
  if (!ReadOriginal(f, pos, original.data(), l)) return false;
  AppendJournalImage(out, t.headerCrc, -1, pos, original.data(), l);
  return true;
}

bool AppendToJournal(Transaction& t, const std::vector<unsigned char>& bytes) {
  if (bytes.empty()) return true;
  // One positioned write for all the images of a commit: a small journal
  // file costs far less to make and remove than a mapped one.
  if (!btree_io::WriteExact(t.journalFd, t.journalPath, bytes.data(), bytes.size(), t.journalEnd))
    return false;
  t.journalEnd += bytes.size();
  return true;
}

bool SyncFile(const std::string& path) {
  int fd = btree_io::Open(path, O_RDONLY);
  if (fd < 0) return errno == ENOENT;
  bool ok = btree_io::Sync(fd, path);
  close(fd);
  return ok;
}

// The images of the data files' places that the commit overwrites, as the
// files hold them now (nothing below their old lengths is written before).
bool EncodeDataImages(Transaction& t, std::vector<unsigned char>& images) {
  std::string original;
  for (const auto& [place, bytes] : t.dataPending) {
    const std::string& path = t.dataPaths[place.first];
    int fd = btree_io::Open(path, O_RDONLY);
    if (fd < 0) return false;
    original.resize(bytes.size());
    bool ok = btree_io::ReadExact(fd, path, original.data(), original.size(), place.second);
    close(fd);
    if (!ok) return false;
    AppendJournalImage(images, t.headerCrc, int(place.first), place.second,
                      reinterpret_cast<const unsigned char*>(original.data()), original.size());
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

void EndTransaction(IndexFile& f) {
  if (f.txn && f.txn->journalFd >= 0) close(f.txn->journalFd);
  f.txn.reset();
}

// The commit's writes: the images of every gathered write below the old
// length go to the journal in one write (synced in the power-loss
// strength), then each gathered place is written once, neighbouring nodes
// together (the nodes a split appends lie side by side), the header last;
// in the power-loss strength the index and the data files are then synced.
bool WriteGathered(IndexFile& f, bool sync) {
  Transaction& t = *f.txn;
  std::vector<unsigned char> images;
  for (const auto& [pos, bytes] : t.pending) {
    if (pos >= t.oldIndexLength || t.saved.count(pos)) continue;
    auto known = t.originals.find(pos);
    if (known != t.originals.end() && known->second.size() == bytes.size() &&
        pos + bytes.size() <= t.oldIndexLength) {
      AppendJournalImage(images, t.headerCrc, -1, pos, known->second.data(), bytes.size());
    } else if (!EncodeImage(f, pos, bytes.size(), images)) {
      return false;
    }
  }
  if (t.headerPending && !t.saved.count(0) && !EncodeImage(f, 0, t.header.size(), images)) return false;
  if (!EncodeDataImages(t, images)) return false;
  if (!AppendToJournal(t, images)) return false;
  if (sync && !btree_io::Sync(t.journalFd, t.journalPath)) return false;
  for (const auto& [pos, bytes] : t.pending) t.saved.insert(pos);
  if (t.headerPending) t.saved.insert(0);
  std::vector<unsigned char> run;
  uint64_t runPos = 0;
  auto writeRun = [&] {
    bool ok = run.empty() || btree_io::WriteExact(f.fd, f.hostPath, run.data(), run.size(), runPos);
    run.clear();
    return ok;
  };
  for (const auto& [pos, bytes] : t.pending) {
    if (!run.empty() && runPos + run.size() != pos && !writeRun()) return false;
    if (run.empty()) runPos = pos;
    run.insert(run.end(), bytes.begin(), bytes.end());
    if (run.size() >= kWriteRunBytes && !writeRun()) return false;
  }
  if (!writeRun()) return false;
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
  t.pending.clear();
  t.originals.clear();
  t.headerPending = false;
  return RefreshIndexLength(f);
}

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
