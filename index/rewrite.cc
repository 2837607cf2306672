// See rewrite.h.
#include "index/rewrite.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "index/btree_format.h"
#include "index/btree_io.h"
#include "index/journal_format.h"
#include "index/recovery.h"

namespace {

// Places are compared and saved in pieces of this many bytes (an image holds at most 65535).
constexpr size_t kPiece = 32768;
// Journal bytes gathered before one positioned write.
constexpr size_t kJournalWrite = size_t(4) << 20;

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

// The new bytes [at, at + n) of `c`: where it holds them, or made in `piece`.
const char* PieceOf(const RewriteContent& c, uint64_t at, size_t n, std::vector<char>& piece) {
  if (c.whole != nullptr) return c.whole + at;
  c.fill(at, piece.data(), n);
  return piece.data();
}

// Whether the piece at `at` of the old bytes differs in the new contents.
bool Changed(std::string_view before, const RewriteContent& after, size_t at, std::vector<char>& piece) {
  const size_t end = std::min(before.size(), at + kPiece);
  if (after.size < end) return true;
  return std::memcmp(before.data() + at, PieceOf(after, at, end - at, piece), end - at) != 0;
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
  std::vector<char> piece(kPiece);  // a piece of new contents being made
  std::vector<std::string> paths = {paths_.index};
  if (!keep) paths.insert(paths.end(), paths_.data.begin(), paths_.data.end());

  // The journal: the start (with every file's length), then an image of
  // every piece that changes.
  std::vector<uint64_t> dataLengths(lengths_.begin() + 1, lengths_.end());
  JournalStart start;
  // The whole files fingerprinted: the images below cover whole regions.
  if (!MakeJournalStart(strength_, fd_, paths_.index, old_[0].size(), paths_.data, dataLengths, start,
                        true))
    return Fail(SystemFailure("cannot read", paths_.index));
  std::vector<unsigned char> buf = EncodeJournalStart(start);
  const uint32_t crc = Get32Le(&buf[buf.size() - kJournalCrcSize]);
  uint64_t journalBytes = buf.size();
  size_t images = 0;
  // Which pieces of each old file change, compared once for the journal
  // and for the writes.
  std::vector<std::vector<bool>> changed(next.size());
  for (size_t f = 0; f < next.size(); ++f) {
    changed[f].resize((old_[f].size() + kPiece - 1) / kPiece);
    for (size_t at = 0; at < old_[f].size(); at += kPiece)
      if (Changed(old_[f], next[f], at, piece)) {
        changed[f][at / kPiece] = true;
        journalBytes += std::min(kPiece, old_[f].size() - at) + kJournalImageFixed + kJournalCrcSize;
        ++images;
      }
  }
  if (journalBytes > kMaxJournalBytes)
    return Fail("the files are too large to be rewritten under one journal (" +
                std::to_string(journalBytes >> 20) + " MB of it)");
  int jfd = btree_io::CreateExclusive(paths_.journal, O_RDWR | O_NOFOLLOW);
  if (jfd < 0) return Fail(SystemFailure("cannot make the journal", paths_.journal));
  journalMade_ = true;
  // Each image is written from the old file's map with its frame around it
  // (no copy of the old bytes), kJournalWrite bytes a gathered write; the
  // frames are made room for at once, so that none moves under a piece.
  std::vector<JournalImageFrame> frames;
  frames.reserve(images);
  std::vector<btree_io::WritePiece> pieces = {{buf.data(), buf.size()}};
  uint64_t end = 0, gathered = buf.size();
  bool ok = true;
  auto flush = [&] {
    if (pieces.empty() || !ok) return;
    ok = btree_io::WriteGathered(jfd, paths_.journal, pieces, end);
    end += gathered;
    gathered = 0;
    pieces.clear();
  };
  for (size_t f = 0; ok && f < next.size(); ++f) {
    for (size_t at = 0; ok && at < old_[f].size(); at += kPiece) {
      if (!changed[f][at / kPiece]) continue;
      const auto* bytes = reinterpret_cast<const unsigned char*>(old_[f].data()) + at;
      const size_t len = std::min(kPiece, old_[f].size() - at);
      JournalImageFrame& frame = frames.emplace_back();
      FrameJournalImage(crc, int(f) - 1, at, bytes, len, frame);
      pieces.push_back({frame.head, kJournalImageFixed});
      pieces.push_back({bytes, len});
      pieces.push_back({frame.tail, kJournalCrcSize});
      gathered += kJournalImageFixed + len + kJournalCrcSize;
      if (gathered >= kJournalWrite) flush();
    }
  }
  flush();
  const bool sync = strength_ == JournalStrength::PowerLoss;
  if (ok && sync) ok = btree_io::Sync(jfd, paths_.journal) && btree_io::SyncParentDir(paths_.journal);
  close(jfd);
  if (!ok) {
    // Nothing has been overwritten yet: the journal only goes.
    journalMade_ = !btree_io::Remove(paths_.journal);
    return Fail(SystemFailure("cannot write the journal", paths_.journal));
  }

  // The new bytes: every piece that differs, then the cut to the new length.
  std::string failure;
  for (size_t f = 0; f < next.size() && failure.empty(); ++f) {
    const std::string_view before = old_[f];
    const RewriteContent& after = next[f];
    // A data file that is missing and stays empty is not made.
    int fd = f == 0 ? fd_ : open(paths[f].c_str(), O_RDWR | (after.size == 0 ? 0 : O_CREAT) | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ENOENT && after.size == 0 && before.empty()) continue;
    if (fd < 0) {
      failure = SystemFailure("cannot open", paths[f]);
      break;
    }
    // In ascending order, each piece made just before it is written: what
    // it is made of lies at its own place in the old bytes or later, not
    // yet overwritten.
    for (uint64_t at = 0; failure.empty() && at < after.size; at += kPiece) {
      if (at < before.size() && !changed[f][at / kPiece] &&
          std::min<uint64_t>(kPiece, after.size - at) <= before.size() - at)
        continue;
      const size_t n = size_t(std::min<uint64_t>(kPiece, after.size - at));
      if (!btree_io::WriteExact(fd, paths[f], PieceOf(after, at, n, piece), n, at))
        failure = SystemFailure("cannot write", paths[f]);
    }
    if (failure.empty() && after.size < before.size() && !btree_io::Truncate(fd, paths[f], after.size))
      failure = SystemFailure("cannot cut back", paths[f]);
    if (failure.empty() && sync && !btree_io::Sync(fd, paths[f]))
      failure = SystemFailure("cannot sync", paths[f]);
    if (f != 0) close(fd);
  }
  if (failure.empty() && !btree_io::Remove(paths_.journal))
    failure = SystemFailure("cannot remove", paths_.journal);
  if (!failure.empty()) {
    RecoveryResult r = BtreeRecover(paths_.journal, paths_.index, paths_.data);
    journalMade_ = r != RecoveryResult::RolledBack;
    return Fail(failure + (journalMade_ ? "; the journal is left for the next run to undo"
                                        : "; the old files were restored"));
  }
  journalMade_ = false;
  if (sync) (void)btree_io::SyncParentDir(paths_.journal);
  return kBtreeOk;
}
