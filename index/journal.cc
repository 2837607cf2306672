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
#include "index/btree.h"
#include "index/btree_format.h"
#include "index/btree_io.h"
#include "index/journal_records.h"
#include "index/transaction.h"
#include "index/tree_ops.h"

namespace {

constexpr unsigned char kMagic[8] = {'M', 'O', 'R', 'Q', 'J', 'N', 'L', '1'};
constexpr unsigned char kImageTag[4] = {'I', 'M', 'G', '1'};
// An image of data file n (the n-th data path, from 0): "IMD" and the digit n.
constexpr unsigned char kDataImageTag[3] = {'I', 'M', 'D'};
constexpr size_t kStartFixed = 8 + 1 + 1 + 6 + 8 + 8 + 8;
static_assert(kStartFixed == 40);
constexpr size_t kImageFixed = 4 + 8 + 4;
static_assert(kImageFixed == 16);
constexpr size_t kCrcSize = 4;
// The most bytes of neighbouring nodes the commit writes with one call.
constexpr size_t kWriteRunBytes = size_t(1) << 20;

size_t StartSize(size_t dataFiles) { return kStartFixed + 8 * dataFiles + kCrcSize; }

void Put64Le(unsigned char* p, uint64_t v) {
  Put32Le(p, uint32_t(v));
  Put32Le(p + 4, uint32_t(v >> 32));
}

struct Start {
  JournalStrength strength = JournalStrength::KilledProcess;
  bool hasFingerprint = false;
  uint32_t fingerprint = 0;
  uint64_t dev = 0, ino = 0, indexLength = 0;
  std::vector<uint64_t> dataLengths;
  uint32_t crc = 0;
  size_t size = 0;
};

struct Image {
  size_t offset;  // of the saved bytes within the journal
  uint64_t position;
  size_t length;
  int file;  // -1 the index, else the data file's number
};

void AppendImageRecord(std::vector<unsigned char>& out, uint32_t startCrc, int file, uint64_t pos,
                       const unsigned char* bytes, size_t len) {
  const size_t at = out.size();
  out.resize(at + kImageFixed + len + kCrcSize);
  unsigned char* r = &out[at];
  if (file < 0) {
    std::memcpy(r, kImageTag, 4);
  } else {
    std::memcpy(r, kDataImageTag, 3);
    r[3] = uint8_t('0' + file);
  }
  Put64Le(r + 4, pos);
  Put32Le(r + 12, uint32_t(len));
  std::memcpy(r + kImageFixed, bytes, len);
  Put32Le(r + kImageFixed + len, Crc32(startCrc, r, kImageFixed + len));
}

std::vector<unsigned char> EncodeStart(const Start& s) {
  std::vector<unsigned char> b(StartSize(s.dataLengths.size()), 0);
  std::memcpy(b.data(), kMagic, 8);
  b[8] = s.strength == JournalStrength::PowerLoss ? 1 : 0;
  b[9] = uint8_t(s.dataLengths.size());
  b[10] = s.hasFingerprint ? 1 : 0;
  Put32Le(&b[12], s.fingerprint);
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
  s.hasFingerprint = j[10] == 1;
  s.fingerprint = Get32Le(&j[12]);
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
  static std::vector<unsigned char> original;
  original.resize(l);
  if (!ReadOriginal(f, pos, original.data(), l)) return false;
  AppendImageRecord(out, t.headerCrc, -1, pos, original.data(), l);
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

// The complete images after the start, up to the first one that is cut
// short or damaged.
std::vector<Image> DecodeImages(const std::vector<unsigned char>& j, const Start& s) {
  std::vector<Image> images;
  size_t at = s.size;
  while (j.size() - at >= kImageFixed) {
    const unsigned char* r = &j[at];
    int file = -1;
    if (std::memcmp(r, kDataImageTag, 3) == 0 && r[3] >= '0' && r[3] < '0' + s.dataLengths.size())
      file = r[3] - '0';
    else if (std::memcmp(r, kImageTag, 4) != 0)
      break;
    const uint64_t pos = Get64Le(r + 4);
    const size_t l = Get32Le(r + 12);
    const uint64_t limit = file < 0 ? s.indexLength : s.dataLengths[size_t(file)];
    if (l == 0 || l > 0xFFFF || j.size() - at - kImageFixed < l + kCrcSize) break;
    if (pos > limit || limit - pos < l) break;
    if (Crc32(s.crc, r, kImageFixed + l) != Get32Le(r + kImageFixed + l)) break;
    images.push_back({at + kImageFixed, pos, l, file});
    at += kImageFixed + l + kCrcSize;
  }
  return images;
}


int OpenRetry(const std::string& path, int flags) { return btree_io::Open(path, flags); }

// The places the fingerprint covers, as [position, end): the index's header
// and its last 4 KiB below `length`; of a data file its last 4 KiB.
constexpr uint64_t kFingerprintTail = 4096;
struct Span {
  uint64_t pos, end;
};
std::vector<Span> IndexSpans(uint64_t length) {
  std::vector<Span> v{{0, std::min<uint64_t>(kHeaderSize, length)}};
  if (length > kHeaderSize) v.push_back({std::max<uint64_t>(kHeaderSize, length - std::min(length, kFingerprintTail)), length});
  return v;
}
Span DataSpan(uint64_t length) { return {length - std::min(length, kFingerprintTail), length}; }

// Adds the bytes [sp.pos, sp.end) of the open file to the running CRC, with
// the places the images saved taken from the journal; false when they
// cannot all be read.
bool CrcOfSpan(int fd, const std::string& path, Span sp, uint32_t& crc,
               const std::vector<unsigned char>* journal = nullptr,
               const std::vector<Image>* images = nullptr, int file = -1) {
  if (sp.end <= sp.pos) return true;
  std::vector<unsigned char> bytes(size_t(sp.end - sp.pos));
  if (!btree_io::ReadExact(fd, path, bytes.data(), bytes.size(), sp.pos)) return false;
  if (images) {
    // Latest first, so that the oldest image of a place is the one that stays.
    for (auto it = images->rbegin(); it != images->rend(); ++it) {
      if (it->file != file) continue;
      const uint64_t from = std::max(sp.pos, it->position);
      const uint64_t to = std::min(sp.end, it->position + it->length);
      if (from >= to) continue;
      std::memcpy(&bytes[size_t(from - sp.pos)], &(*journal)[it->offset + size_t(from - it->position)],
                  size_t(to - from));
    }
  }
  crc = Crc32(crc, bytes.data(), bytes.size());
  return true;
}

// The fingerprint of the files as they stood at the start, with the index's
// overwritten places taken from the journal's images (none at the start).
bool Fingerprint(int indexFd, const std::string& indexPath, const Start& s,
                 const std::vector<std::string>& dataPaths, const std::vector<unsigned char>* journal,
                 const std::vector<Image>* images, uint32_t& out) {
  uint32_t crc = 0;
  for (Span sp : IndexSpans(s.indexLength))
    if (!CrcOfSpan(indexFd, indexPath, sp, crc, journal, images)) return false;
  for (size_t i = 0; i < dataPaths.size(); ++i) {
    if (s.dataLengths[i] == 0) continue;
    int fd = OpenRetry(dataPaths[i], O_RDONLY);
    if (fd < 0) return false;
    bool ok = CrcOfSpan(fd, dataPaths[i], DataSpan(s.dataLengths[i]), crc, journal, images, int(i));
    close(fd);
    if (!ok) return false;
  }
  out = crc;
  return true;
}

// Restores the images of data file `file` (latest first, so that the oldest
// image of a place is the one that stays), then cuts the file at `path` back
// to `length` when it is longer; a missing file without images is left missing.
bool CutBack(const std::string& path, uint64_t length, bool sync, const std::vector<unsigned char>& j,
             const std::vector<Image>& images, int file) {
  const bool restore = std::any_of(images.begin(), images.end(), [&](const Image& i) { return i.file == file; });
  int fd = OpenRetry(path, restore ? O_RDWR : O_WRONLY);
  if (fd < 0) return errno == ENOENT && !restore;
  bool ok = true;
  for (auto it = images.rbegin(); ok && it != images.rend(); ++it)
    if (it->file == file) ok = btree_io::WriteExact(fd, path, &j[it->offset], it->length, it->position);
  struct stat st;
  ok = ok && fstat(fd, &st) == 0;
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

// The images of the data files' places that the commit overwrites, as the
// files hold them now (nothing below their old lengths is written before).
bool EncodeDataImages(Transaction& t, std::vector<unsigned char>& images) {
  std::string original;
  for (const auto& [place, bytes] : t.dataPending) {
    const std::string& path = t.dataPaths[place.first];
    int fd = OpenRetry(path, O_RDONLY);
    if (fd < 0) return false;
    original.resize(bytes.size());
    bool ok = btree_io::ReadExact(fd, path, original.data(), original.size(), place.second);
    close(fd);
    if (!ok) return false;
    AppendImageRecord(images, t.headerCrc, int(place.first), place.second,
                      reinterpret_cast<const unsigned char*>(original.data()), original.size());
  }
  return true;
}

// Writes the data files' overwritten places, once their images are journalled.
bool WriteDataPending(Transaction& t) {
  for (const auto& [place, bytes] : t.dataPending) {
    const std::string& path = t.dataPaths[place.first];
    int fd = OpenRetry(path, O_WRONLY);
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
      AppendImageRecord(images, t.headerCrc, -1, pos, known->second.data(), bytes.size());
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

}  // namespace

bool JournalStartRecord(JournalStrength strength, int indexFd, const std::string& indexPath,
                        uint64_t indexLength, const std::vector<std::string>& dataPaths,
                        const std::vector<uint64_t>& dataLengths, std::vector<unsigned char>& out) {
  struct stat st;
  if (fstat(indexFd, &st) != 0 || dataPaths.size() != dataLengths.size() ||
      dataPaths.size() > kMaxJournalDataFiles)
    return false;
  Start s;
  s.strength = strength;
  s.dev = uint64_t(st.st_dev);
  s.ino = uint64_t(st.st_ino);
  s.indexLength = indexLength;
  s.dataLengths = dataLengths;
  if (!Fingerprint(indexFd, indexPath, s, dataPaths, nullptr, nullptr, s.fingerprint)) return false;
  s.hasFingerprint = true;
  out = EncodeStart(s);
  return true;
}

uint32_t JournalStartCrc(const std::vector<unsigned char>& start) {
  return Get32Le(&start[start.size() - kCrcSize]);
}

void JournalImageRecord(std::vector<unsigned char>& out, uint32_t startCrc, int file, uint64_t pos,
                        const unsigned char* bytes, size_t len) {
  AppendImageRecord(out, startCrc, file, pos, bytes, len);
}

size_t JournalImageOverhead() { return kImageFixed + kCrcSize; }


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
  // Nothing is overwritten yet: the files themselves give the fingerprint.
  if (!Fingerprint(f.fd, f.hostPath, s, dataHostPaths, nullptr, nullptr, s.fingerprint))
    return kBtreeIoError;
  s.hasFingerprint = true;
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

BtreeStatus BtreeCommitTransaction(std::span<uint16_t> workArea) {
  Tree tree;
  if (!BindTree(workArea, tree) || !tree.file->txn) return kBtreeInvalid;
  IndexFile& f = *tree.file;
  Transaction& t = *f.txn;
  if (!WriteGathered(f, t.strength == JournalStrength::PowerLoss)) return kBtreeIoError;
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
  DropNodeCache(f);  // the files are changed below this work area
  RecoveryResult r = BtreeRecover(journal, f.hostPath, data);
  BtreeStatus reload = BtreeReloadHeader(workArea);
  return r == RecoveryResult::RolledBack && reload == kBtreeOk ? kBtreeOk : kBtreeIoError;
}

namespace {

// Renames the journal to the first free `<journal>.foreign`, `.foreign2`, ...
bool MoveAside(const std::string& journal, std::string* movedTo) {
  for (int n = 1; n <= 100; ++n) {
    std::string to = journal + ".foreign" + (n == 1 ? std::string() : std::to_string(n));
    if (btree_io::Link(journal, to)) {
      if (!btree_io::Remove(journal)) return false;
      if (movedTo) *movedTo = to;
      return true;
    }
    if (errno == EEXIST) continue;
    // A file system without hard links: rename, having seen the name free.
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) continue;
    if (errno != ENOENT || rename(journal.c_str(), to.c_str()) != 0) return false;
    if (movedTo) *movedTo = to;
    return true;
  }
  return false;
}

// Whether a journal whose index identity differs came with these files: they
// are at least as long as it recorded, and the bytes they held at its start,
// rebuilt with its images, give its fingerprint.
bool CameWithTheseFiles(const std::vector<unsigned char>& j, const Start& s,
                        const std::vector<Image>& images, const std::string& indexPath,
                        const std::vector<std::string>& dataPaths) {
  if (!s.hasFingerprint || dataPaths.size() != s.dataLengths.size()) return false;
  for (size_t i = 0; i < dataPaths.size(); ++i) {
    struct stat ds;
    if (stat(dataPaths[i].c_str(), &ds) != 0 ? s.dataLengths[i] != 0
                                             : uint64_t(ds.st_size) < s.dataLengths[i])
      return false;
  }
  int fd = OpenRetry(indexPath, O_RDONLY);
  if (fd < 0) return false;
  struct stat is;
  uint32_t fp = 0;
  bool same = fstat(fd, &is) == 0 && uint64_t(is.st_size) >= s.indexLength &&
              Fingerprint(fd, indexPath, s, dataPaths, &j, &images, fp) && fp == s.fingerprint;
  close(fd);
  return same;
}

}  // namespace

RecoveryResult BtreeRecover(const std::string& journalHostPath, const std::string& indexHostPath,
                            const std::vector<std::string>& dataHostPaths, std::string* movedAsideTo) {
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
  std::vector<Image> images = DecodeImages(j, s);
  if ((uint64_t(is.st_dev) != s.dev || uint64_t(is.st_ino) != s.ino) &&
      !CameWithTheseFiles(j, s, images, indexHostPath, dataHostPaths)) {
    return MoveAside(journalHostPath, movedAsideTo) ? RecoveryResult::ForeignMovedAside
                                                    : RecoveryResult::Failed;
  }
  if (dataHostPaths.size() != s.dataLengths.size()) return RecoveryResult::Failed;
  const bool sync = s.strength == JournalStrength::PowerLoss;
  int fd = OpenRetry(indexHostPath, O_RDWR);
  if (fd < 0) return RecoveryResult::Failed;
  // Latest first, so that the oldest image of a place is the one that stays.
  bool ok = true;
  for (auto it = images.rbegin(); ok && it != images.rend(); ++it)
    if (it->file < 0) ok = btree_io::WriteExact(fd, indexHostPath, &j[it->offset], it->length, it->position);
  if (ok) ok = fstat(fd, &is) == 0;
  if (ok && uint64_t(is.st_size) > s.indexLength) ok = btree_io::Truncate(fd, indexHostPath, s.indexLength);
  if (ok && sync) ok = btree_io::Sync(fd, indexHostPath);
  close(fd);
  for (size_t i = 0; ok && i < dataHostPaths.size(); ++i)
    ok = CutBack(dataHostPaths[i], s.dataLengths[i], sync, j, images, int(i));
  if (!ok || !btree_io::Remove(journalHostPath)) return RecoveryResult::Failed;
  if (sync && !btree_io::SyncParentDir(journalHostPath)) return RecoveryResult::Failed;
  return RecoveryResult::RolledBack;
}

const char* RecoveryResultText(RecoveryResult r) {
  switch (r) {
    case RecoveryResult::NoJournal: return "no journal";
    case RecoveryResult::RolledBack: return "unfinished update rolled back";
    case RecoveryResult::DiscardedIncomplete: return "incomplete journal removed";
    case RecoveryResult::ForeignMovedAside: return "journal of other files moved aside";
    case RecoveryResult::Failed: return "recovery failed";
  }
  return "?";
}
