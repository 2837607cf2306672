// See decline_action.h.
#include "tools/morq-hook/decline_action.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kMaxNameTries = 1000;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::string ErrnoFailure(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

// Copies `from` (an open regular file) into a new file `name` of `dir`;
// messages call it `shown`.
bool CopyInto(int from, int dir, const std::string& name, const std::string& shown, std::string& why) {
  Fd to(openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!to.ok()) {
    why = ErrnoFailure("cannot create " + shown + " in the quarantine", errno);
    return false;
  }
  char buf[1 << 16];
  bool ok = true;
  while (ok) {
    ssize_t n = read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = ErrnoFailure("cannot read the upload", errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n && ok;) {
      ssize_t w = write(to.get(), buf + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        why = ErrnoFailure("cannot write " + shown + " in the quarantine", errno);
        ok = false;
      } else {
        done += w;
      }
    }
  }
  if (ok && fsync(to.get()) != 0) {
    why = ErrnoFailure("cannot sync " + shown + " in the quarantine", errno);
    ok = false;
  }
  if (!ok) unlinkat(dir, name.c_str(), 0);
  return ok;
}

// The n-th name tried for the upload in the quarantine: its own, then with
// ".1", ".2", ... appended.
std::string QuarantineName(const std::string& base, int n) {
  return n == 0 ? base : base + "." + std::to_string(n);
}

// Puts `from` of `fromDir` at `to` of `toDir` without replacing a file
// there: a rename that never replaces, or, where the file system refuses
// that kind of rename, a hard link and the old name removed. 0, or -1 with
// errno (EEXIST when `to` is taken, EXDEV across file systems).
int PlaceWithoutReplacing(int fromDir, const std::string& from, int toDir, const std::string& to) {
  if (renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
  if (linkat(fromDir, from.c_str(), toDir, to.c_str(), 0) != 0) return -1;
  if (unlinkat(fromDir, from.c_str(), 0) == 0) return 0;
  // Two names of one file: the new one goes again, the old one stays.
  const int err = errno;
  (void)unlinkat(toDir, to.c_str(), 0);
  errno = err;
  return -1;
}

}  // namespace

ActionResult ApplyDeclineAction(DeclineAction action, const std::string& upload,
                                const std::string& quarantineDir, std::string& where,
                                std::string& why) {
  if (action == DeclineAction::Keep || upload.empty()) return ActionResult::Skipped;
  size_t slash = upload.rfind('/');
  std::string parent = slash == 0 ? "/" : upload.substr(0, slash);
  std::string base = upload.substr(slash + 1);
  Fd parentFd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st{};
  if (!parentFd.ok() || fstatat(parentFd.get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode))
    return ActionResult::Skipped;
  if (action == DeclineAction::Delete) {
    if (unlinkat(parentFd.get(), base.c_str(), 0) != 0)
      return why = ErrnoFailure("cannot delete " + upload, errno), ActionResult::Failed;
    where.clear();
    return ActionResult::Done;
  }
  Fd dirFd(open(quarantineDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dirFd.ok()) {
    int err = errno;
    why = err == ELOOP || err == ENOTDIR
              ? "the quarantine " + quarantineDir + " is not a directory (a symbolic link is not followed)"
              : ErrnoFailure("cannot open the quarantine " + quarantineDir, err);
    return ActionResult::Failed;
  }
  // The same file system: the upload itself is put in place.
  int n = 0;
  for (; n < kMaxNameTries; ++n) {
    const std::string name = QuarantineName(base, n);
    if (PlaceWithoutReplacing(parentFd.get(), base, dirFd.get(), name) == 0) {
      where = quarantineDir + "/" + name;
      (void)fsync(dirFd.get());     // the move itself survives a power loss
      (void)fsync(parentFd.get());  // as well as it can: the names stand either way
      return ActionResult::Done;
    }
    if (errno == EEXIST) continue;
    if (errno != EXDEV)
      return why = ErrnoFailure("cannot move " + upload + " into " + quarantineDir, errno),
             ActionResult::Failed;
    break;
  }
  if (n == kMaxNameTries) {
    why = "no free name for " + base + " in " + quarantineDir;
    return ActionResult::Failed;
  }
  // Another file system: a copy under a temporary name (a stop half-way
  // leaves only that name, never a part of the upload under its own),
  // synced, put in place without replacing a file, the quarantine's
  // directory synced, and only then the upload removed.
  Fd from(openat(parentFd.get(), base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat fs{};
  if (!from.ok() || fstat(from.get(), &fs) != 0 || fs.st_ino != st.st_ino || !S_ISREG(fs.st_mode))
    return why = "the upload " + upload + " changed while it was moved", ActionResult::Failed;
  const std::string partial = "." + base + ".morq-partial-" + std::to_string(getpid());
  (void)unlinkat(dirFd.get(), partial.c_str(), 0);  // one left by a stopped run of this pid
  if (!CopyInto(from.get(), dirFd.get(), partial, base, why)) return ActionResult::Failed;
  for (; n < kMaxNameTries; ++n) {
    const std::string name = QuarantineName(base, n);
    if (PlaceWithoutReplacing(dirFd.get(), partial, dirFd.get(), name) == 0) {
      if (fsync(dirFd.get()) != 0) {
        // The copy may not survive a power loss: the upload stays.
        why = ErrnoFailure("cannot sync the quarantine " + quarantineDir, errno);
        (void)unlinkat(dirFd.get(), name.c_str(), 0);
        return ActionResult::Failed;
      }
      if (unlinkat(parentFd.get(), base.c_str(), 0) != 0) {
        why = ErrnoFailure("copied into the quarantine but cannot remove " + upload, errno);
        (void)unlinkat(dirFd.get(), name.c_str(), 0);
        return ActionResult::Failed;
      }
      (void)fsync(parentFd.get());  // the copy is durable; the removal follows as it can
      where = quarantineDir + "/" + name;
      return ActionResult::Done;
    }
    if (errno != EEXIST) {
      why = ErrnoFailure("cannot name the copy in " + quarantineDir, errno);
      break;
    }
  }
  (void)unlinkat(dirFd.get(), partial.c_str(), 0);
  if (why.empty()) why = "no free name for " + base + " in " + quarantineDir;
  return ActionResult::Failed;
}
