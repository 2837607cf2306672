// See rewrite.h.
#include "index/rewrite.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "dos/bytes.h"
#include "dos/crc32.h"
#include "index/btree_format.h"
#include "index/btree_io.h"
#include "index/journal_format.h"
#include "index/recovery.h"

namespace {

// Places are compared and saved in pieces of this many bytes (an image holds at most 65535).
constexpr size_t kPiece = 32768;
// Journal bytes, and new bytes of a data file, gathered before they are written.
constexpr size_t kBatch = size_t(4) << 20;

// The whole file through a read-only shared map: its pages come from the
// page cache as they are touched, without a copy. The caller holds the
// exclusive lock, so no other process changes the file under the map.
bool MapAll(int fd, const std::string& path, std::string_view& out) {
  struct stat st{};
  if (fstat(fd, &st) != 0) return false;
  out = {};
  if (st.st_size == 0) return true;
  if (!btree_io::NoteMappedRead(path, 0, size_t(st.st_size))) return false;
  void* p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return false;
  out = std::string_view(static_cast<const char*>(p), size_t(st.st_size));
  return true;
}

void UnmapView(std::string_view& v) {
  if (!v.empty()) munmap(const_cast<char*>(v.data()), v.size());
  v = {};
}

RewriteContent HeldContent(const std::string& bytes) {
  RewriteContent c;
  c.size = bytes.size();
  c.whole = bytes.data();
  return c;
}

std::string SystemFailure(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// The journal as it is written: the start, then image records gathered
// from where their bytes lie (the old files' maps, no copy), written with
// one gathered write when Full(). The frames' room is made once and used
// again after every write, so that none moves under a piece.
class JournalOut {
 public:
  JournalOut(int fd, const std::string& path, uint32_t startCrc, const std::vector<unsigned char>& start)
      : fd_(fd), path_(path), crc_(startCrc) {
    frames_.reserve(kBatch / kPiece + 16);
    pieces_.reserve(3 * frames_.capacity() + 1);
    pieces_.push_back({start.data(), start.size()});
    gathered_ = start.size();
  }
  void Add(int file, uint64_t pos, const char* bytes, uint32_t bytesCrc, size_t len) {
    JournalImageFrame& frame = frames_.emplace_back();
    FrameJournalImageOfCrc(crc_, file, pos, bytesCrc, len, frame);
    pieces_.push_back({frame.head, kJournalImageFixed});
    pieces_.push_back({bytes, len});
    pieces_.push_back({frame.tail, kJournalCrcSize});
    gathered_ += kJournalImageFixed + len + kJournalCrcSize;
  }
  bool Full() const { return gathered_ >= kBatch || frames_.size() == frames_.capacity(); }
  // Writes what is gathered; false (with errno) when the write fails.
  bool Flush() {
    if (pieces_.empty()) return true;
    if (!btree_io::WriteGathered(fd_, path_, pieces_, end_)) return false;
    end_ += gathered_;
    gathered_ = 0;
    pieces_.clear();
    frames_.clear();
    return true;
  }

 private:
  int fd_;
  const std::string& path_;
  uint32_t crc_;
  std::vector<JournalImageFrame> frames_;
  std::vector<btree_io::WritePiece> pieces_;
  uint64_t end_ = 0, gathered_ = 0;
};

// One file of the rewrite, swept piece by piece in ascending order: each
// piece of the new contents is made once and compared with the old bytes
// at its place; the old bytes of a piece that changes (or is cut off) go
// to the journal, when one is given, and the new pieces that differ are
// written, when `fd` is given, each after the journal holds the images of
// its batch. `imageBytes` counts the journal bytes of the images.
struct FileSweep {
  std::string_view before;            // the old bytes (the map)
  const RewriteContent* after;        // the new contents
  const std::vector<uint32_t>* crcs;  // each old piece's CRC-32
  int file;                           // -1 the index, else the data file's number
  int fd;                             // -1: nothing written
  const std::string* path;
};

bool Sweep(const FileSweep& s, JournalOut* journal, const std::string& journalPath, std::vector<char>& batch,
           uint64_t& imageBytes, std::string& failure) {
  const RewriteContent& after = *s.after;
  const bool write = s.fd >= 0;
  // The new pieces to write, in ascending order, with the batch's room.
  struct Pending {
    uint64_t at;
    const char* bytes;
    size_t len;
  };
  std::vector<Pending> pending;
  pending.reserve(kBatch / kPiece);
  std::vector<btree_io::WritePiece> run;
  run.reserve(pending.capacity());
  size_t used = 0;  // bytes of `batch` holding pending pieces
  // The journal first, then the pieces, neighbouring ones with one write.
  auto flush = [&] {
    if (journal && !journal->Flush()) {
      failure = SystemFailure("cannot write the journal", journalPath);
      return false;
    }
    for (size_t i = 0; i < pending.size();) {
      run.clear();
      const uint64_t from = pending[i].at;
      uint64_t to = from;
      for (; i < pending.size() && pending[i].at == to; to += pending[i].len, ++i)
        run.push_back({pending[i].bytes, pending[i].len});
      if (!btree_io::WriteGathered(s.fd, *s.path, run, from)) {
        failure = SystemFailure("cannot write", *s.path);
        return false;
      }
    }
    pending.clear();
    used = 0;
    return true;
  };
  const uint64_t end = std::max<uint64_t>(s.before.size(), after.size);
  for (uint64_t at = 0; at < end; at += kPiece) {
    const size_t oldLen = at < s.before.size() ? std::min<size_t>(kPiece, s.before.size() - at) : 0;
    const size_t newLen = at < after.size ? size_t(std::min<uint64_t>(kPiece, after.size - at)) : 0;
    const char* bytes = nullptr;
    if (newLen > 0 && after.whole != nullptr) {
      bytes = after.whole + at;
    } else if (newLen > 0) {
      // Made in the batch, where it stays until it is written.
      char* room = batch.data() + (write ? used : 0);
      after.fill(at, room, newLen);
      bytes = room;
    }
    const bool changed =
        oldLen > 0 && (newLen < oldLen || std::memcmp(s.before.data() + at, bytes, oldLen) != 0);
    if (changed) {
      imageBytes += kJournalImageFixed + oldLen + kJournalCrcSize;
      if (journal) journal->Add(s.file, at, s.before.data() + at, (*s.crcs)[at / kPiece], oldLen);
    }
    if (write && newLen > 0 && (changed || newLen > oldLen)) {
      pending.push_back({at, bytes, newLen});
      if (after.whole == nullptr) used += newLen;
    }
    if (((journal && journal->Full()) || pending.size() == pending.capacity() ||
         used + kPiece > batch.size()) &&
        !flush())
      return false;
  }
  return flush();
}

}  // namespace

IndexRewrite::~IndexRewrite() {
  if (journalMade_) (void)BtreeRecover(paths_.journal, paths_.index, paths_.data);
  for (std::string_view& v : old_) UnmapView(v);
  if (fd_ >= 0) close(fd_);  // releases the lock
}

BtreeStatus IndexRewrite::Fail(const std::string& what) {
  error_ = what;
  return kBtreeIoError;
}

BtreeStatus IndexRewrite::Begin(const RewritePaths& paths, JournalStrength strength,
                                size_t readDataFiles) {
  paths_ = paths;
  strength_ = strength;
  keepData_ = readDataFiles < paths.data.size();
  fd_ = open(paths.index.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) {
    error_ = SystemFailure("cannot open", paths.index);
    return kBtreeCannotOpen;
  }
  if (!btree_io::Lock(fd_, paths.index, LOCK_EX))
    return Fail(SystemFailure("cannot lock", paths.index));
  RecoveryResult r = BtreeRecover(paths.journal, paths.index, paths.data);
  if (r == RecoveryResult::Failed) return Fail(paths.journal + ": " + RecoveryResultText(r));
  old_.assign(1 + paths.data.size(), std::string_view());
  lengths_.assign(1 + paths.data.size(), 0);
  if (!MapAll(fd_, paths.index, old_[0])) return Fail(SystemFailure("cannot read", paths.index));
  lengths_[0] = old_[0].size();
  for (size_t i = 0; i < paths.data.size(); ++i) {
    int dfd = open(paths.data[i].c_str(), O_RDONLY | O_CLOEXEC);
    if (dfd < 0 && errno == ENOENT) continue;
    struct stat st{};
    bool ok = dfd >= 0 && fstat(dfd, &st) == 0;
    if (ok) lengths_[i + 1] = uint64_t(st.st_size);
    if (ok && i < readDataFiles) {
      ok = MapAll(dfd, paths.data[i], old_[i + 1]);
      lengths_[i + 1] = old_[i + 1].size();
    }
    if (dfd >= 0) close(dfd);
    if (!ok) return Fail(SystemFailure("cannot read", paths.data[i]));
  }
  return kBtreeOk;
}

BtreeStatus IndexRewrite::Commit(const std::string& index, const std::vector<std::string>& data) {
  std::vector<RewriteContent> contents;
  for (const std::string& d : data) contents.push_back(HeldContent(d));
  return CommitContents(index, contents);
}

BtreeStatus IndexRewrite::CommitContents(const std::string& index, const std::vector<RewriteContent>& data) {
  const bool keep = data.empty();
  if (fd_ < 0 || (keep ? false : keepData_ || data.size() != paths_.data.size()) ||
      index.size() < kHeaderSize)
    return Fail("nothing to rewrite");
  // The files rewritten: the index, and the data files unless they stay.
  std::vector<RewriteContent> next = {HeldContent(index)};
  next.insert(next.end(), data.begin(), data.end());
  std::vector<std::string> paths = {paths_.index};
  if (!keep) paths.insert(paths.end(), paths_.data.begin(), paths_.data.end());

  // The whole files' fingerprint, from the maps (a file left unread is
  // mapped for it alone, and let go a MiB at a time behind the reading,
  // so that it never stands in the process's memory whole), and each
  // rewritten piece's CRC-32 on the way, from which its image's CRC
  // follows without reading it again.
  std::vector<std::vector<uint32_t>> crcs(next.size());
  uint32_t fingerprint = 0;
  for (size_t f = 0; f < old_.size(); ++f) {
    const std::string_view bytes = old_[f];
    if (bytes.size() < lengths_[f]) {
      int dfd = btree_io::Open(paths_.data[f - 1], O_RDONLY);
      std::string_view own;
      const bool ok = dfd >= 0 && MapAll(dfd, paths_.data[f - 1], own) && own.size() == lengths_[f];
      if (dfd >= 0) close(dfd);
      for (size_t at = 0; ok && at < own.size(); at += kBatch / 4) {
        const size_t n = std::min(kBatch / 4, own.size() - at);
        fingerprint = Crc32(fingerprint, own.data() + at, n);
        (void)madvise(const_cast<char*>(own.data()) + at, n, MADV_DONTNEED);
      }
      UnmapView(own);
      if (!ok) return Fail(SystemFailure("cannot read", paths_.data[f - 1]));
      continue;
    }
    if (f < next.size()) {
      for (size_t at = 0; at < bytes.size(); at += kPiece) {
        const size_t n = std::min(kPiece, bytes.size() - at);
        const uint32_t c = Crc32(0, bytes.data() + at, n);
        crcs[f].push_back(c);
        fingerprint = Crc32Combine(fingerprint, c, n);
      }
    } else {
      fingerprint = Crc32(fingerprint, bytes.data(), bytes.size());
    }
  }
  std::vector<uint64_t> dataLengths(lengths_.begin() + 1, lengths_.end());
  JournalStart start;
  if (!MakeWholeJournalStart(strength_, fd_, old_[0].size(), dataLengths, fingerprint, start))
    return Fail(SystemFailure("cannot read", paths_.index));
  const std::vector<unsigned char> head = EncodeJournalStart(start);
  const uint32_t crc = Get32Le(&head[head.size() - kJournalCrcSize]);

  // The files in the order they are rewritten: the index, then the data
  // files from the last to the first.
  std::vector<size_t> order = {0};
  for (size_t f = next.size(); f-- > 1;) order.push_back(f);
  // Room for the pieces made by a fill, while they wait for their write.
  const bool fills = std::any_of(next.begin(), next.end(), [](const RewriteContent& c) { return !c.whole; });
  std::vector<char> batch(fills ? kBatch : 0);
  auto sweep = [&](size_t f, JournalOut* journal, int fd, uint64_t& imageBytes, std::string& failure) {
    const FileSweep s{old_[f], &next[f], &crcs[f], int(f) - 1, fd, &paths[f]};
    return Sweep(s, journal, paths_.journal, batch, imageBytes, failure);
  };
  // Beyond the journal's bound when every piece changed, the pieces are
  // first compared alone, to tell how large the journal would be.
  uint64_t journalBytes = head.size();
  for (size_t f = 0; f < next.size(); ++f)
    journalBytes += old_[f].size() + crcs[f].size() * (kJournalImageFixed + kJournalCrcSize);
  if (journalBytes > kMaxJournalBytes) {
    journalBytes = head.size();
    std::string unused;
    for (size_t f : order) (void)sweep(f, nullptr, -1, journalBytes, unused);
    if (journalBytes > kMaxJournalBytes)
      return Fail("the files are too large to be rewritten under one journal (" +
                  std::to_string(journalBytes >> 20) + " MB of it)");
  }
  int jfd = btree_io::CreateExclusive(paths_.journal, O_RDWR | O_NOFOLLOW);
  if (jfd < 0) return Fail(SystemFailure("cannot make the journal", paths_.journal));
  journalMade_ = true;
  JournalOut journal(jfd, paths_.journal, crc, head);
  const bool sync = strength_ == JournalStrength::PowerLoss;
  std::string failure;
  uint64_t imageBytes = 0;
  if (sync) {
    // Every image is in the journal, and synced, before any place is
    // overwritten: each piece is made once for the journal, once to be written.
    for (size_t f : order)
      if (!sweep(f, &journal, -1, imageBytes, failure)) break;
    if (failure.empty() && !journal.Flush()) failure = SystemFailure("cannot write the journal", paths_.journal);
    if (failure.empty() && !(btree_io::Sync(jfd, paths_.journal) && btree_io::SyncParentDir(paths_.journal)))
      failure = SystemFailure("cannot sync", paths_.journal);
  }
  // The new bytes, each piece once: its image goes to the journal (but
  // where it went there above) just before the piece is overwritten, then
  // the cut to the new length.
  for (size_t i = 0; i < order.size() && failure.empty(); ++i) {
    const size_t f = order[i];
    const std::string_view before = old_[f];
    const RewriteContent& after = next[f];
    // A data file that is missing and stays empty is not made.
    int fd = f == 0 ? fd_ : open(paths[f].c_str(), O_RDWR | (after.size == 0 ? 0 : O_CREAT) | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ENOENT && after.size == 0 && before.empty()) continue;
    if (fd < 0) {
      failure = SystemFailure("cannot open", paths[f]);
      break;
    }
    (void)sweep(f, sync ? nullptr : &journal, fd, imageBytes, failure);
    if (failure.empty() && after.size < before.size() && !btree_io::Truncate(fd, paths[f], after.size))
      failure = SystemFailure("cannot cut back", paths[f]);
    if (failure.empty() && sync && !btree_io::Sync(fd, paths[f]))
      failure = SystemFailure("cannot sync", paths[f]);
    if (f != 0) close(fd);
  }
  if (failure.empty() && !journal.Flush()) failure = SystemFailure("cannot write the journal", paths_.journal);
  close(jfd);
  if (failure.empty() && !btree_io::Remove(paths_.journal))
    failure = SystemFailure("cannot remove", paths_.journal);
  if (!failure.empty()) {
    // What was overwritten has its image in the journal: undone from it (a
    // journal cut short in its start had nothing overwritten yet).
    RecoveryResult r = BtreeRecover(paths_.journal, paths_.index, paths_.data);
    journalMade_ = r != RecoveryResult::RolledBack && r != RecoveryResult::DiscardedIncomplete;
    return Fail(failure + (journalMade_ ? "; the journal is left for the next run to undo"
                                        : "; the old files were restored"));
  }
  journalMade_ = false;
  if (sync) (void)btree_io::SyncParentDir(paths_.journal);
  return kBtreeOk;
}
