// See journal.h.
#include "index/journal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "dos/crc32.h"
#include "index/btree_io.h"
#include "index/transaction.h"
#include "index/tree_ops.h"

namespace {

constexpr unsigned char kMagic[8] = {'M', 'O', 'R', 'Q', 'J', 'N', 'L', '1'};
constexpr unsigned char kImageTag[4] = {'I', 'M', 'G', '1'};
constexpr size_t kStartFixed = 8 + 1 + 1 + 6 + 8 + 8 + 8;
static_assert(kStartFixed == 40);
constexpr size_t kImageFixed = 4 + 8 + 4;
static_assert(kImageFixed == 16);
constexpr size_t kCrcSize = 4;
constexpr uint64_t kMaxJournalBytes = uint64_t(1) << 30;

size_t StartSize(size_t dataFiles) { return kStartFixed + 8 * dataFiles + kCrcSize; }

void Put64Le(unsigned char* p, uint64_t v) {
  Put32Le(p, uint32_t(v));
  Put32Le(p + 4, uint32_t(v >> 32));
}

struct Start {
  JournalStrength strength = JournalStrength::KilledProcess;
  uint64_t dev = 0, ino = 0, indexLength = 0;
  std::vector<uint64_t> dataLengths;
  uint32_t crc = 0;
  size_t size = 0;
};

std::vector<unsigned char> EncodeStart(const Start& s) {
  std::vector<unsigned char> b(StartSize(s.dataLengths.size()), 0);
  std::memcpy(b.data(), kMagic, 8);
  b[8] = s.strength == JournalStrength::PowerLoss ? 1 : 0;
  b[9] = uint8_t(s.dataLengths.size());
  Put64Le(&b[16], s.dev);
  Put64Le(&b[24], s.ino);
  Put64Le(&b[32], s.indexLength);
  for (size_t i = 0; i < s.dataLengths.size(); ++i) Put64Le(&b[40 + 8 * i], s.dataLengths[i]);
  size_t body = b.size() - kCrcSize;
  Put32Le(&b[body], Crc32(0, b.data(), body));
  return b;
}

// False when the start is cut short or damaged: such a journal was never acted on.
bool DecodeStart(const std::vector<unsigned char>& j, Start& s) {
  if (j.size() < kStartFixed || std::memcmp(j.data(), kMagic, 8) != 0 || j[8] > 1 ||
      j[9] > kMaxJournalDataFiles)
    return false;
  const size_t n = j[9];
  s.size = StartSize(n);
  if (j.size() < s.size) return false;
  const size_t body = s.size - kCrcSize;
  s.crc = Get32Le(&j[body]);
  if (Crc32(0, j.data(), body) != s.crc) return false;
  s.strength = j[8] ? JournalStrength::PowerLoss : JournalStrength::KilledProcess;
  s.dev = Get64Le(&j[16]);
  s.ino = Get64Le(&j[24]);
  s.indexLength = Get64Le(&j[32]);
  s.dataLengths.clear();
  for (size_t i = 0; i < n; ++i) s.dataLengths.push_back(Get64Le(&j[40 + 8 * i]));
  return true;
}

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
  const size_t at = out.size();
  out.resize(at + kImageFixed + l + kCrcSize);
  unsigned char* r = &out[at];
  std::memcpy(r, kImageTag, 4);
  Put64Le(r + 4, pos);
  Put32Le(r + 12, uint32_t(l));
  if (!ReadOriginal(f, pos, r + kImageFixed, l)) {
    out.resize(at);
    return false;
  }
  Put32Le(r + kImageFixed + l, Crc32(t.headerCrc, r, kImageFixed + l));
  return true;
}

bool AppendToJournal(Transaction& t, const std::vector<unsigned char>& bytes) {
  if (bytes.empty()) return true;
  // One positioned write per image: an update overwrites a few nodes only,
  // and a small journal file costs far less to make and remove than a
  // mapped one.
  if (!btree_io::WriteExact(t.journalFd, t.journalPath, bytes.data(), bytes.size(), t.journalEnd))
    return false;
  t.journalEnd += bytes.size();
  return true;
}

struct Image {
  size_t offset;  // of the saved bytes within the journal
  uint64_t position;
  size_t length;
};

// The complete images after the start, up to the first one that is cut
// short or damaged.
std::vector<Image> DecodeImages(const std::vector<unsigned char>& j, const Start& s) {
  std::vector<Image> images;
  size_t at = s.size;
  while (j.size() - at >= kImageFixed) {
    const unsigned char* r = &j[at];
    if (std::memcmp(r, kImageTag, 4) != 0) break;
    const uint64_t pos = Get64Le(r + 4);
    const size_t l = Get32Le(r + 12);
    if (l == 0 || l > 0xFFFF || j.size() - at - kImageFixed < l + kCrcSize) break;
    if (pos > s.indexLength || s.indexLength - pos < l) break;
    if (Crc32(s.crc, r, kImageFixed + l) != Get32Le(r + kImageFixed + l)) break;
    images.push_back({at + kImageFixed, pos, l});
    at += kImageFixed + l + kCrcSize;
  }
  return images;
}

int OpenRetry(const std::string& path, int flags) {
  int fd;
  while ((fd = open(path.c_str(), flags | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  return fd;
}

// Cuts the file at `path` back to `length` when it is longer; a missing
// file is left missing.
bool CutBack(const std::string& path, uint64_t length, bool sync) {
  int fd = OpenRetry(path, O_WRONLY);
  if (fd < 0) return errno == ENOENT;
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (ok && uint64_t(st.st_size) > length) ok = btree_io::Truncate(fd, path, length);
  if (ok && sync) ok = btree_io::Sync(fd, path);
  close(fd);
  return ok;
}

bool SyncFile(const std::string& path) {
  int fd = OpenRetry(path, O_RDONLY);
  if (fd < 0) return errno == ENOENT;
  bool ok = btree_io::Sync(fd, path);
  close(fd);
  return ok;
}

void EndTransaction(IndexFile& f) {
  if (f.txn && f.txn->journalFd >= 0) close(f.txn->journalFd);
  f.txn.reset();
}

// Power-loss strength: saves the images of every gathered write below the old
// length, syncs the journal, then writes the gathered changes and syncs the
// index and the data files.
bool WriteGathered(IndexFile& f) {
  Transaction& t = *f.txn;
  std::vector<unsigned char> images;
  for (const auto& [pos, bytes] : t.pending) {
    if (pos < t.oldIndexLength && !t.saved.count(pos) && !EncodeImage(f, pos, bytes.size(), images))
      return false;
  }
  if (t.headerPending && !t.saved.count(0) && !EncodeImage(f, 0, t.header.size(), images)) return false;
  if (!AppendToJournal(t, images) || !btree_io::Sync(t.journalFd, t.journalPath)) return false;
  for (const auto& [pos, bytes] : t.pending) t.saved.insert(pos);
  if (t.headerPending) t.saved.insert(0);
  for (const auto& [pos, bytes] : t.pending) {
    if (!btree_io::WriteExact(f.fd, f.hostPath, bytes.data(), bytes.size(), pos)) return false;
  }
  if (t.headerPending &&
      !btree_io::WriteExact(f.fd, f.hostPath, t.header.data(), t.header.size(), 0))
    return false;
  if (!btree_io::Sync(f.fd, f.hostPath)) return false;
  for (const std::string& p : t.dataPaths) {
    if (!SyncFile(p)) return false;
  }
  t.pending.clear();
  t.headerPending = false;
  return RefreshIndexLength(f);
}

}  // namespace

bool JournalSaveImage(IndexFile& f, uint64_t pos, size_t len) {
  static std::vector<unsigned char> record;  // kept to spare an allocation per image
  record.clear();
  if (!EncodeImage(f, pos, len, record) || !AppendToJournal(*f.txn, record)) return false;
  f.txn->saved.insert(pos);
  return true;
}

BtreeStatus BtreeBeginTransaction(std::span<uint16_t> workArea, const std::string& journalHostPath,
                                  const std::vector<std::string>& dataHostPaths,
                                  JournalStrength strength) {
  Tree tree;
  if (!BindTree(workArea, tree) || tree.file->txn || dataHostPaths.size() > kMaxJournalDataFiles)
    return kBtreeInvalid;
  IndexFile& f = *tree.file;
  struct stat st;
  if (fstat(f.fd, &st) != 0) return kBtreeIoError;
  Start s;
  s.strength = strength;
  s.dev = uint64_t(st.st_dev);
  s.ino = uint64_t(st.st_ino);
  s.indexLength = uint64_t(st.st_size);
  for (const std::string& p : dataHostPaths) {
    struct stat ds;
    if (stat(p.c_str(), &ds) == 0)
      s.dataLengths.push_back(uint64_t(ds.st_size));
    else if (errno == ENOENT)
      s.dataLengths.push_back(0);
    else
      return kBtreeIoError;
  }
  std::vector<unsigned char> start = EncodeStart(s);
  int fd = btree_io::CreateExclusive(journalHostPath, O_RDWR | O_NOFOLLOW);
  if (fd < 0) return kBtreeIoError;
  bool ok = btree_io::WriteExact(fd, journalHostPath, start.data(), start.size(), 0);
  if (ok && strength == JournalStrength::PowerLoss)
    ok = btree_io::Sync(fd, journalHostPath) && btree_io::SyncParentDir(journalHostPath);
  if (!ok) {
    close(fd);
    (void)btree_io::Remove(journalHostPath);
    return kBtreeIoError;
  }
  auto t = std::make_unique<Transaction>();
  t->strength = strength;
  t->journalPath = journalHostPath;
  t->journalFd = fd;
  t->journalEnd = start.size();
  t->headerCrc = Get32Le(&start[start.size() - kCrcSize]);
  t->oldIndexLength = s.indexLength;
  t->dataPaths = dataHostPaths;
  f.txn = std::move(t);
  f.knownLength = s.indexLength;
  return kBtreeOk;
}

BtreeStatus BtreeCommitTransaction(std::span<uint16_t> workArea) {
  Tree tree;
  if (!BindTree(workArea, tree) || !tree.file->txn) return kBtreeInvalid;
  IndexFile& f = *tree.file;
  Transaction& t = *f.txn;
  if (t.strength == JournalStrength::PowerLoss && !WriteGathered(f)) return kBtreeIoError;
  if (!btree_io::Remove(t.journalPath)) return kBtreeIoError;
  BtreeStatus status = kBtreeOk;
  // The journal is gone, so the transaction is over whatever this says; a
  // failure means only that its end may not survive a power loss.
  if (t.strength == JournalStrength::PowerLoss && !btree_io::SyncParentDir(t.journalPath)) status = kBtreeIoError;
  EndTransaction(f);
  return status;
}

BtreeStatus BtreeRollbackTransaction(std::span<uint16_t> workArea) {
  Tree tree;
  if (!BindTree(workArea, tree) || !tree.file->txn) return kBtreeInvalid;
  IndexFile& f = *tree.file;
  const std::string journal = f.txn->journalPath;
  const std::vector<std::string> data = f.txn->dataPaths;
  EndTransaction(f);
  RecoveryResult r = BtreeRecover(journal, f.hostPath, data);
  BtreeStatus reload = BtreeReloadHeader(workArea);
  return r == RecoveryResult::RolledBack && reload == kBtreeOk ? kBtreeOk : kBtreeIoError;
}

RecoveryResult BtreeRecover(const std::string& journalHostPath, const std::string& indexHostPath,
                            const std::vector<std::string>& dataHostPaths) {
  int jfd = OpenRetry(journalHostPath, O_RDONLY | O_NOFOLLOW);
  if (jfd < 0) return errno == ENOENT ? RecoveryResult::NoJournal : RecoveryResult::Failed;
  struct stat st;
  if (fstat(jfd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > kMaxJournalBytes) {
    close(jfd);
    return RecoveryResult::Failed;
  }
  std::vector<unsigned char> j(size_t(st.st_size));
  ssize_t got = btree_io::ReadUpTo(jfd, journalHostPath, j.data(), j.size(), 0);
  close(jfd);
  if (got != ssize_t(j.size())) return RecoveryResult::Failed;
  Start s;
  if (!DecodeStart(j, s)) {
    return btree_io::Remove(journalHostPath) ? RecoveryResult::DiscardedIncomplete
                                             : RecoveryResult::Failed;
  }
  struct stat is;
  if (stat(indexHostPath.c_str(), &is) != 0) return RecoveryResult::Failed;
  if (uint64_t(is.st_dev) != s.dev || uint64_t(is.st_ino) != s.ino) return RecoveryResult::ForeignIgnored;
  if (dataHostPaths.size() != s.dataLengths.size()) return RecoveryResult::Failed;
  const bool sync = s.strength == JournalStrength::PowerLoss;
  std::vector<Image> images = DecodeImages(j, s);
  int fd = OpenRetry(indexHostPath, O_RDWR);
  if (fd < 0) return RecoveryResult::Failed;
  // Latest first, so that the oldest image of a place is the one that stays.
  bool ok = true;
  for (auto it = images.rbegin(); ok && it != images.rend(); ++it)
    ok = btree_io::WriteExact(fd, indexHostPath, &j[it->offset], it->length, it->position);
  if (ok) ok = fstat(fd, &is) == 0;
  if (ok && uint64_t(is.st_size) > s.indexLength) ok = btree_io::Truncate(fd, indexHostPath, s.indexLength);
  if (ok && sync) ok = btree_io::Sync(fd, indexHostPath);
  close(fd);
  for (size_t i = 0; ok && i < dataHostPaths.size(); ++i)
    ok = CutBack(dataHostPaths[i], s.dataLengths[i], sync);
  if (!ok || !btree_io::Remove(journalHostPath)) return RecoveryResult::Failed;
  if (sync && !btree_io::SyncParentDir(journalHostPath)) return RecoveryResult::Failed;
  return RecoveryResult::RolledBack;
}

const char* RecoveryResultText(RecoveryResult r) {
  switch (r) {
    case RecoveryResult::NoJournal: return "no journal";
    case RecoveryResult::RolledBack: return "unfinished update rolled back";
    case RecoveryResult::DiscardedIncomplete: return "incomplete journal removed";
    case RecoveryResult::ForeignIgnored: return "journal of another index left alone";
    case RecoveryResult::Failed: return "recovery failed";
  }
  return "?";
}
