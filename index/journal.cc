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

// The journal's images of one commit, each written from where its bytes lie:
// the original that the node cache held (the buffer the node was read
// into), or, for a place not known without a read, a copy read back once
// into `readBack`, which is sized before the first image and so never moves.
struct JournalPieces {
  Transaction& t;
  std::vector<JournalImageFrame> frames;
  std::vector<unsigned char> readBack;
  size_t readBackUsed = 0;
  std::vector<btree_io::WritePiece> pieces;
  uint64_t bytes = 0;

  JournalPieces(Transaction& tx, size_t images, size_t readBackBytes) : t(tx), readBack(readBackBytes) {
    frames.reserve(images);
    pieces.reserve(3 * images);
  }
  void Add(int file, uint64_t pos, const unsigned char* data, size_t len) {
    JournalImageFrame& fr = frames.emplace_back();
    FrameJournalImage(t.headerCrc, file, pos, data, len, fr);
    pieces.push_back({fr.head, kJournalImageFixed});
    pieces.push_back({data, len});
    pieces.push_back({fr.tail, kJournalCrcSize});
    bytes += kJournalImageFixed + len + kJournalCrcSize;
  }
  // Room for `len` bytes to be read back into.
  unsigned char* Take(size_t len) {
    unsigned char* p = readBack.data() + readBackUsed;
    readBackUsed += len;
    return p;
  }
};

// The index's bytes at [pos, pos + len) clipped to the length at the start,
// read back as the file holds them now, as an image.
bool AddReadBackImage(IndexFile& f, JournalPieces& j, uint64_t pos, size_t len) {
  const size_t l = size_t(std::min<uint64_t>(pos + len, j.t.oldIndexLength) - pos);
  unsigned char* dst = j.Take(l);
  if (!ReadOriginal(f, pos, dst, l)) return false;
  j.Add(-1, pos, dst, l);
  return true;
}

bool AppendToJournal(Transaction& t, const JournalPieces& j) {
  if (j.pieces.empty()) return true;
  // One gathered write for all the images of a commit: a small journal
  // file costs far less to make and remove than a mapped one.
  if (!btree_io::WriteGathered(t.journalFd, t.journalPath, j.pieces, t.journalEnd)) return false;
  t.journalEnd += j.bytes;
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
bool AddDataImages(Transaction& t, JournalPieces& j) {
  for (const auto& [place, bytes] : t.dataPending) {
    const std::string& path = t.dataPaths[place.first];
    int fd = btree_io::Open(path, O_RDONLY);
    if (fd < 0) return false;
    unsigned char* original = j.Take(bytes.size());
    bool ok = btree_io::ReadExact(fd, path, original, bytes.size(), place.second);
    close(fd);
    if (!ok) return false;
    j.Add(int(place.first), place.second, original, bytes.size());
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
  // What needs an image: the count, and the bytes that must be read back.
  auto knownOriginal = [&](uint32_t pos, size_t len) -> const unsigned char* {
    auto known = t.originals.find(pos);
    return known != t.originals.end() && known->second.size() == len && pos + len <= t.oldIndexLength
               ? known->second.data()
               : nullptr;
  };
  size_t images = 0, readBackBytes = 0;
  for (const auto& [pos, bytes] : t.pending) {
    if (pos >= t.oldIndexLength || t.saved.count(pos)) continue;
    ++images;
    if (!knownOriginal(pos, bytes.size()))
      readBackBytes += size_t(std::min<uint64_t>(pos + bytes.size(), t.oldIndexLength) - pos);
  }
  const bool headerImage = t.headerPending && !t.saved.count(0);
  if (headerImage) images += 1, readBackBytes += t.header.size();
  for (const auto& [place, bytes] : t.dataPending) images += 1, readBackBytes += bytes.size();

  JournalPieces j(t, images, readBackBytes);
  for (const auto& [pos, bytes] : t.pending) {
    if (pos >= t.oldIndexLength || t.saved.count(pos)) continue;
    if (const unsigned char* original = knownOriginal(pos, bytes.size()))
      j.Add(-1, pos, original, bytes.size());
    else if (!AddReadBackImage(f, j, pos, bytes.size()))
      return false;
  }
  if (headerImage && !AddReadBackImage(f, j, 0, t.header.size())) return false;
  if (!AddDataImages(t, j)) return false;
  if (!AppendToJournal(t, j)) return false;
  if (sync && !btree_io::Sync(t.journalFd, t.journalPath)) return false;
  for (const auto& [pos, bytes] : t.pending) t.saved.insert(pos);
  if (t.headerPending) t.saved.insert(0);
  // Each run of neighbouring nodes (those a split appends lie side by side)
  // with one gathered write, straight from the gathered buffers.
  std::vector<btree_io::WritePiece> run;
  uint64_t runPos = 0, runBytes = 0;
  auto writeRun = [&] {
    bool ok = run.empty() || btree_io::WriteGathered(f.fd, f.hostPath, run, runPos);
    run.clear();
    runBytes = 0;
    return ok;
  };
  for (const auto& [pos, bytes] : t.pending) {
    if (!run.empty() && runPos + runBytes != pos && !writeRun()) return false;
    if (run.empty()) runPos = pos;
    run.push_back({bytes.data(), bytes.size()});
    runBytes += bytes.size();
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
