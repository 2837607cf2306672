// See btree_io.h.
#include "index/btree_io.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/statfs.h>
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

// The static is built on first use, so a hook can be set even while other files' globals are still
// being constructed.
BtreeFaultHook& Hook() {
  static BtreeFaultHook hook;
  return hook;
}

// Exit is carried out here and never reaches a caller. Wrappers that move no bytes take every
// answer but Proceed as a refusal, while Allowed also tells the two partial ones apart.
BtreeFaultAction Ask(BtreeIoKind kind, std::string_view path, uint64_t position,
                     const void* data, size_t length) {
  BtreeFaultHook& hook = Hook();
  if (!hook) return BtreeFaultAction::Proceed;
  // The event only borrows the path and data of the running call, so a hook that wants to keep
  // them must copy.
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
    // Half is rounded down: a node of 810 bytes moves 405, a single byte moves none. The caller
    // reports the failure only after those bytes have moved.
    case BtreeFaultAction::Partial: failAfter = true; return ssize_t(len / 2);
    case BtreeFaultAction::PartialExit: exitAfter = true; return ssize_t(len / 2);
    default: return -1;
  }
}

// A string_view need not end in a NUL, which the system calls taking a path rely on.
std::string Z(std::string_view s) { return std::string(s); }

btree_io::FailureNote& Last() {
  static btree_io::FailureNote f;
  return f;
}

// UINT32_MAX means wait without a bound; 0 means a single attempt.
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
    // End of file is no failure here: 810 bytes asked for with 400 left gives 400, which ReadExact
    // then turns into false.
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
    // A write that moves nothing sets no errno, so it is reported as EIO; going on would repeat it
    // forever.
    if (n <= 0) return NoteFailure(path, n < 0 ? errno : EIO), false;
    done += size_t(n);
  }
  // The first half is already in the file by now, which leaves the torn write that a test of
  // recovery wants to find.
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

// The result points into `path` or at a literal, so `path` must outlive it. "a/b" gives "a", "b"
// gives "." and "/b" gives "/", where plain cutting would give an empty name.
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
    // Callers decide by errno, so a refusal by the hook has to set one; EIO also keeps CreateWhole
    // from trying another name, as it does on EEXIST.
    errno = EIO;
    return -1;
  }
  std::string p = Z(path);
  int fd;
  while ((fd = open(p.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, 0666)) < 0 && errno == EINTR) {
  }
  // A name already taken is an expected answer, so it does not replace the recorded failure.
  if (fd < 0 && errno != EEXIST) {
    // Recording copies a string and may disturb errno, which the caller still has to read.
    const int err = errno;
    NoteFailure(path, err);
    errno = err;
  }
  return fd;
}

int Open(std::string_view path, int flags) {
  const std::string p(path);
  int fd;
  while ((fd = open(p.c_str(), flags | O_CLOEXEC | O_NONBLOCK)) < 0 && errno == EINTR) {
  }
  if (fd < 0 && errno != ENXIO) return -1;  // ENXIO: a FIFO without a reader
  struct stat st;
  const int fl = fd < 0 ? -1 : fcntl(fd, F_GETFL);
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fl < 0 ||
      fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    if (fd >= 0) close(fd);
    NoteFailure(path, EINVAL);  // "Invalid argument": no regular file
    errno = EINVAL;
    return -1;
  }
  return fd;
}

void SetLockWait(uint32_t seconds) { g_lockWait = seconds; }
void SetLockWaitNotice(std::function<void(const std::string&)> notice) { g_waitNotice = std::move(notice); }
uint32_t LockWait() { return g_lockWait; }

namespace {

// The lock wait's timer interrupts a blocking flock or fcntl with this
// signal, whose handler does nothing (installed once, never removed: a
// signal of a timer just deleted may still be on its way).
int LockTimerSignal() { return SIGRTMIN + 3; }

void OnLockTimer(int) {}

bool InstallLockTimerHandler() {
  static const bool installed = [] {
    struct sigaction sa {};
    sa.sa_handler = OnLockTimer;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the blocking call returns EINTR
    return sigaction(LockTimerSignal(), &sa, nullptr) == 0;
  }();
  return installed;
}

// A bounded wait: a timer that signals this thread at the deadline and
// every 10 ms after it (so that a signal that came just before the call
// blocked is followed by another), and the deadline itself.
class LockTimer {
 public:
  explicit LockTimer(uint32_t seconds) : forever_(seconds == UINT32_MAX) {
    if (forever_) return;
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    if (!InstallLockTimerHandler()) return;
    struct sigevent ev {};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = LockTimerSignal();
    ev._sigev_un._tid = int(gettid());
    if (timer_create(CLOCK_MONOTONIC, &ev, &id_) != 0) return;
    struct itimerspec when {};
    when.it_value.tv_sec = time_t(seconds);
    if (seconds == 0) when.it_value.tv_nsec = 1;
    when.it_interval.tv_nsec = 10000000;
    armed_ = timer_settime(id_, 0, &when, nullptr) == 0;
    if (!armed_) timer_delete(id_);
  }
  ~LockTimer() {
    if (armed_) timer_delete(id_);
  }
  LockTimer(const LockTimer&) = delete;
  LockTimer& operator=(const LockTimer&) = delete;
  // Whether a blocking call may be made (a bound without a timer polls).
  bool CanBlock() const { return forever_ || armed_; }
  bool Expired() const { return !forever_ && std::chrono::steady_clock::now() >= deadline_; }

 private:
  bool forever_;
  bool armed_ = false;
  timer_t id_{};
  std::chrono::steady_clock::time_point deadline_{};
};

// Makes a lock request until it is granted (true), refused for good (false,
// errno kept) or the wait has run out (false, `timedOut`). `request(true)`
// blocks, `request(false)` tries once; both give 0 when granted. Waiters
// block in the kernel and are woken as the lock is let go, instead of
// polling; only where no timer can be had is the lock polled for.
template <typename Request>
bool WaitForLock(const LockTimer& timer, Request request, bool& timedOut) {
  long pauseNs = 1000000;
  for (;;) {
    if (request(timer.CanBlock()) == 0) return true;
    if (errno != EINTR && errno != EWOULDBLOCK && errno != EAGAIN) return false;
    if (timer.Expired()) {
      timedOut = true;
      errno = EWOULDBLOCK;
      return false;
    }
    if (!timer.CanBlock()) {
      timespec pause{0, pauseNs};
      nanosleep(&pause, nullptr);
      pauseNs = std::min(pauseNs * 2, 50000000L);
    }
  }
}

// The gate that keeps readers from starving a writer: an open-file-
// description lock on one byte far past the end of the index, which no
// reader of the file's bytes ever touches. A writer holds it exclusively
// while it waits for the flock; a reader takes it shared before its flock.
// So once a writer waits, new readers queue behind it instead of keeping
// the flock shared forever. Left out on network file systems, where flock
// itself is made of byte-range locks that the gate could disturb.
constexpr off_t kGateByte = off_t(1) << 62;

bool GateUsable(int fd) {
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
      return false;
    default:
      return true;
  }
}

int Gate(int fd, short type, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kGateByte;
  fl.l_len = 1;
  return fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
}

}  // namespace

bool Lock(int fd, std::string_view path, int operation, bool* timedOut) {
  if (timedOut) *timedOut = false;
  if (Ask(BtreeIoKind::Lock, path, uint64_t(operation), nullptr, 0) != BtreeFaultAction::Proceed)
    return NoteFailure(path, EIO), false;
  if (operation == LOCK_UN) {
    while (flock(fd, LOCK_UN) != 0) {
      if (errno != EINTR) return NoteFailure(path, errno), false;
    }
    return true;
  }
  // Without a bound, whoever waits is told once that it does (a sysop at a
  // terminal would otherwise see nothing happen).
  bool told = false;
  auto tell = [&] {
    if (told || g_lockWait != UINT32_MAX || !g_waitNotice) return;
    told = true;
    g_waitNotice(std::string(path));
  };
  LockTimer timer(g_lockWait);
  bool out = false;
  bool gated = GateUsable(fd);
  if (gated) {
    // A flock this description holds (a shared one traded for the
    // exclusive) goes first: kept while queueing at the gate, it could stop
    // the writer ahead, which waits for it. flock changes a lock that way too.
    (void)flock(fd, LOCK_UN);
    const short type = operation == LOCK_EX ? F_WRLCK : F_RDLCK;
    bool ok = Gate(fd, type, false) == 0;
    if (!ok && (errno == EAGAIN || errno == EACCES)) {
      tell();
      ok = WaitForLock(timer, [&](bool wait) { return Gate(fd, type, wait); }, out);
    }
    // A kernel without these locks: the flock alone, as before.
    if (!ok && !out && (errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP)) gated = false;
    else if (!ok) {
      if (timedOut) *timedOut = out;
      return NoteFailure(path, out ? EWOULDBLOCK : errno), false;
    }
  }
  bool ok = flock(fd, operation | LOCK_NB) == 0;
  if (!ok && errno == EWOULDBLOCK) {
    tell();
    ok = WaitForLock(timer, [&](bool wait) { return flock(fd, operation | (wait ? 0 : LOCK_NB)); }, out);
  }
  const int err = errno;
  if (gated) (void)Gate(fd, F_UNLCK, false);  // never fails for a lock this description holds
  if (ok) return true;
  if (timedOut) *timedOut = out;
  NoteFailure(path, out ? EWOULDBLOCK : err);
  return false;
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
    // EIO is not among the codes that make CreateWhole fall back to a rename, so a refused link
    // fails the creation.
    errno = EIO;
    return false;
  }
  std::string f = Z(from), t = Z(to);
  return link(f.c_str(), t.c_str()) == 0;
}

}  // namespace btree_io
