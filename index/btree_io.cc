// See btree_io.h.
#include "index/btree_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

BtreeFaultHook& Hook() {
  static BtreeFaultHook hook;
  return hook;
}

BtreeFaultAction Ask(BtreeIoKind kind, std::string_view path, uint64_t position,
                     const void* data, size_t length) {
  BtreeFaultHook& hook = Hook();
  if (!hook) return BtreeFaultAction::Proceed;
  BtreeFaultAction a = hook(BtreeIoEvent{kind, path, position, data, length});
  if (a == BtreeFaultAction::Exit) _exit(kBtreeFaultExitCode);
  return a;
}

// Ask() for a call that moves bytes: gives the count to move, or -1 to fail
// without moving any. `exitAfter` is set when the process must end after it.
ssize_t Allowed(BtreeIoKind kind, std::string_view path, uint64_t pos, const void* data,
                size_t len, bool& exitAfter, bool& failAfter) {
  exitAfter = failAfter = false;
  switch (Ask(kind, path, pos, data, len)) {
    case BtreeFaultAction::Proceed: return ssize_t(len);
    case BtreeFaultAction::Partial: failAfter = true; return ssize_t(len / 2);
    case BtreeFaultAction::PartialExit: exitAfter = true; return ssize_t(len / 2);
    default: return -1;
  }
}

std::string Z(std::string_view s) { return std::string(s); }

btree_io::FailureNote& Last() {
  static btree_io::FailureNote f;
  return f;
}

uint32_t g_lockWait = UINT32_MAX;
std::function<void(const std::string&)> g_waitNotice;

}  // namespace

void BtreeSetFaultHook(BtreeFaultHook hook) { Hook() = std::move(hook); }

namespace btree_io {

bool HookSet() { return bool(Hook()); }

bool NoteMappedRead(std::string_view path, uint64_t position, size_t length) {
  if (!Hook()) return true;
  return Ask(BtreeIoKind::Read, path, position, nullptr, length) == BtreeFaultAction::Proceed;
}

ssize_t ReadUpTo(int fd, std::string_view path, void* buf, size_t len, uint64_t pos) {
  bool exitAfter, failAfter;
  ssize_t want = Allowed(BtreeIoKind::Read, path, pos, nullptr, len, exitAfter, failAfter);
  if (want < 0) return NoteFailure(path, EIO), -1;
  size_t done = 0;
  while (done < size_t(want)) {
    ssize_t n = pread(fd, static_cast<char*>(buf) + done, size_t(want) - done, off_t(pos + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return NoteFailure(path, errno), -1;
    if (n == 0) break;
    done += size_t(n);
  }
  if (exitAfter) _exit(kBtreeFaultExitCode);
  if (failAfter) return NoteFailure(path, EIO), -1;
  return ssize_t(done);
}

bool ReadExact(int fd, std::string_view path, void* buf, size_t len, uint64_t pos) {
  return ReadUpTo(fd, path, buf, len, pos) == ssize_t(len);
}

bool WriteExact(int fd, std::string_view path, const void* buf, size_t len, uint64_t pos) {
  bool exitAfter, failAfter;
  ssize_t want = Allowed(BtreeIoKind::Write, path, pos, buf, len, exitAfter, failAfter);
  if (want < 0) return NoteFailure(path, EIO), false;
  size_t done = 0;
  while (done < size_t(want)) {
    ssize_t n = pwrite(fd, static_cast<const char*>(buf) + done, size_t(want) - done,
                       off_t(pos + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return NoteFailure(path, n < 0 ? errno : EIO), false;
    done += size_t(n);
  }
  if (exitAfter) _exit(kBtreeFaultExitCode);
  if (failAfter) return NoteFailure(path, EIO), false;
  return true;
}

bool WriteGathered(int fd, std::string_view path, std::span<const WritePiece> pieces, uint64_t pos) {
  if (HookSet()) {
    std::string joined;
    for (const WritePiece& p : pieces) joined.append(static_cast<const char*>(p.data), p.len);
    return WriteExact(fd, path, joined.data(), joined.size(), pos);
  }
  // At most this many pieces a call (the system's IOV_MAX is 1024).
  constexpr size_t kPiecesPerCall = 1024;
  iovec v[kPiecesPerCall];
  size_t next = 0;   // the first piece not yet written whole
  size_t within = 0;  // bytes of it already written
  while (next < pieces.size()) {
    size_t n = 0, bytes = 0;
    for (size_t i = next; i < pieces.size() && n < kPiecesPerCall; ++i, ++n) {
      const size_t skip = i == next ? within : 0;
      v[n] = {const_cast<char*>(static_cast<const char*>(pieces[i].data)) + skip, pieces[i].len - skip};
      bytes += v[n].iov_len;
    }
    const ssize_t w = bytes == 0 ? 0 : pwritev(fd, v, int(n), off_t(pos));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 || (w == 0 && bytes != 0)) return NoteFailure(path, w < 0 ? errno : EIO), false;
    pos += uint64_t(w);
    // Step over what was written: whole pieces, then part of the next.
    size_t left = size_t(w);
    while (next < pieces.size() && left >= pieces[next].len - within) {
      left -= pieces[next].len - within;
      within = 0;
      ++next;
    }
    within += left;
  }
  return true;
}

bool Sync(int fd, std::string_view path) {
  if (Ask(BtreeIoKind::Sync, path, 0, nullptr, 0) != BtreeFaultAction::Proceed)
    return NoteFailure(path, EIO), false;
  while (fsync(fd) != 0) {
    if (errno != EINTR) return NoteFailure(path, errno), false;
  }
  return true;
}

std::string_view ParentDir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool SyncParentDir(std::string_view path) {
  std::string dir = Z(ParentDir(path));
  if (Ask(BtreeIoKind::SyncDir, dir, 0, nullptr, 0) != BtreeFaultAction::Proceed) return false;
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int rc;
  while ((rc = fsync(fd)) != 0 && errno == EINTR) {
  }
  close(fd);
  return rc == 0;
}

bool Truncate(int fd, std::string_view path, uint64_t length) {
  if (Ask(BtreeIoKind::Truncate, path, length, nullptr, 0) != BtreeFaultAction::Proceed)
    return NoteFailure(path, EIO), false;
  while (ftruncate(fd, off_t(length)) != 0) {
    if (errno != EINTR) return NoteFailure(path, errno), false;
  }
  return true;
}

int CreateExclusive(std::string_view path, int flags) {
  if (Ask(BtreeIoKind::Create, path, 0, nullptr, 0) != BtreeFaultAction::Proceed) {
    errno = EIO;
    return -1;
  }
  std::string p = Z(path);
  int fd;
  while ((fd = open(p.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, 0666)) < 0 && errno == EINTR) {
  }
  if (fd < 0 && errno != EEXIST) {
    const int err = errno;
    NoteFailure(path, err);
    errno = err;
  }
  return fd;
}

int Open(std::string_view path, int flags) {
  const std::string p(path);
  int fd;
  while ((fd = open(p.c_str(), flags | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  return fd;
}

void SetLockWait(uint32_t seconds) { g_lockWait = seconds; }
void SetLockWaitNotice(std::function<void(const std::string&)> notice) { g_waitNotice = std::move(notice); }
uint32_t LockWait() { return g_lockWait; }

bool Lock(int fd, std::string_view path, int operation, bool* timedOut) {
  if (timedOut) *timedOut = false;
  if (Ask(BtreeIoKind::Lock, path, uint64_t(operation), nullptr, 0) != BtreeFaultAction::Proceed)
    return NoteFailure(path, EIO), false;
  if (operation == LOCK_UN || g_lockWait == UINT32_MAX) {
    // Without a bound, whoever waits is told once that it does (a sysop at
    // a terminal would otherwise see nothing happen).
    if (operation != LOCK_UN && g_waitNotice) {
      while (flock(fd, operation | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return NoteFailure(path, errno), false;
        g_waitNotice(std::string(path));
        break;
      }
    }
    while (flock(fd, operation) != 0) {
      if (errno != EINTR) return NoteFailure(path, errno), false;
    }
    return true;
  }
  // A bounded wait: non-blocking attempts, a short sleep between them that
  // grows to 50 ms, until the lock is granted or the time has run out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(g_lockWait);
  long pauseNs = 1000000;
  for (;;) {
    if (flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return NoteFailure(path, errno), false;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      if (timedOut) *timedOut = true;
      NoteFailure(path, EWOULDBLOCK);
      return false;
    }
    long left = long(std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count());
    timespec pause{0, std::min(pauseNs, left)};
    nanosleep(&pause, nullptr);
    pauseNs = std::min(pauseNs * 2, 50000000L);
  }
}

bool Remove(std::string_view path) {
  if (Ask(BtreeIoKind::Remove, path, 0, nullptr, 0) != BtreeFaultAction::Proceed)
    return NoteFailure(path, EIO), false;
  std::string p = Z(path);
  // A name that is not there is a failure too: whoever expected it there
  // must learn that someone else removed it.
  if (unlink(p.c_str()) == 0) return true;
  NoteFailure(path, errno);
  return false;
}

void NoteFailure(std::string_view path, int err) {
  Last().path.assign(path);
  Last().err = err;
  Last().text.clear();
}

void NoteFailureText(std::string_view path, std::string_view why) {
  Last().path.assign(path);
  Last().err = 0;
  Last().text.assign(why);
}

FailureNote SavedFailure() { return Last(); }
void RestoreFailure(const FailureNote& note) { Last() = note; }

std::string LastFailure() {
  const FailureNote& f = Last();
  if (f.path.empty()) return {};
  if (!f.text.empty()) return f.path + ": " + f.text;
  const char* why = f.err == EWOULDBLOCK ? "held by another process" : std::strerror(f.err);
  return f.path + ": " + why;
}

bool NamesFile(const std::string& path, int fd) {
  struct stat open{}, named{};
  return fstat(fd, &open) == 0 && stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

bool Link(std::string_view from, std::string_view to) {
  if (Ask(BtreeIoKind::Link, to, 0, nullptr, 0) != BtreeFaultAction::Proceed) {
    errno = EIO;
    return false;
  }
  std::string f = Z(from), t = Z(to);
  return link(f.c_str(), t.c_str()) == 0;
}

}  // namespace btree_io
