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

// Copies `from` (an open regular file) into a new file `name` of `dir`.
bool CopyInto(int from, int dir, const std::string& name, std::string& why, bool& taken) {
  taken = false;
  Fd to(openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!to.ok()) {
    taken = errno == EEXIST;
    why = ErrnoFailure("cannot create " + name + " in the quarantine", errno);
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
        why = ErrnoFailure("cannot write " + name + " in the quarantine", errno);
        ok = false;
      } else {
        done += w;
      }
    }
  }
  if (ok && fsync(to.get()) != 0) {
    why = ErrnoFailure("cannot sync " + name + " in the quarantine", errno);
    ok = false;
  }
  if (!ok) unlinkat(dir, name.c_str(), 0);
  return ok;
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
  for (int n = 0; n < kMaxNameTries; ++n) {
    std::string name = n == 0 ? base : base + "." + std::to_string(n);
    if (renameat2(parentFd.get(), base.c_str(), dirFd.get(), name.c_str(), RENAME_NOREPLACE) == 0) {
      where = quarantineDir + "/" + name;
      return ActionResult::Done;
    }
    if (errno == EEXIST) continue;
    if (errno != EXDEV)
      return why = ErrnoFailure("cannot move " + upload + " into " + quarantineDir, errno),
             ActionResult::Failed;
    Fd from(openat(parentFd.get(), base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat fs{};
    if (!from.ok() || fstat(from.get(), &fs) != 0 || fs.st_ino != st.st_ino || !S_ISREG(fs.st_mode))
      return why = "the upload " + upload + " changed while it was moved", ActionResult::Failed;
    bool taken = false;
    if (CopyInto(from.get(), dirFd.get(), name, why, taken)) {
      if (unlinkat(parentFd.get(), base.c_str(), 0) != 0) {
        why = ErrnoFailure("copied into the quarantine but cannot remove " + upload, errno);
        unlinkat(dirFd.get(), name.c_str(), 0);
        return ActionResult::Failed;
      }
      where = quarantineDir + "/" + name;
      return ActionResult::Done;
    }
    if (!taken) return ActionResult::Failed;
  }
  why = "no free name for " + base + " in " + quarantineDir;
  return ActionResult::Failed;
}
