// See work_dir.h.
#include "dos/work_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "dos/dir_ops.h"
#include "dos/host_path.h"

namespace {

constexpr const char* kOwnerFile = "/MORQ.OWN";
int gOwnerFd = -1;

constexpr int kOwnerFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;

// Removes a temporary directory that never got its name.
void DropTemp(const std::string& temp) {
  unlink((temp + kOwnerFile).c_str());
  rmdir(temp.c_str());
}

// Opens and locks the owner file of the directory at `host` when no live run
// holds it: -1 when a run holds it (or it is no directory), else the locked
// descriptor, or -2 for a directory without an owner file.
int LockLeftOver(const std::string& host) {
  struct stat st;
  if (lstat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
  int fd = open((host + kOwnerFile).c_str(), kOwnerFlags);
  if (fd < 0) return errno == ENOENT ? -2 : -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool WorkDirMade() { return gOwnerFd >= 0; }

int16_t MakeWorkDir(std::string_view dosName) {
  if (gOwnerFd >= 0) return 0;
  std::string host;
  if (!HostPath(dosName, host)) return -1;
  std::string temp = host + ".XXXXXX";
  if (mkdtemp(temp.data()) == nullptr) return -1;
  int owner = open((temp + kOwnerFile).c_str(), kOwnerFlags | O_CREAT | O_EXCL, 0600);
  if (owner < 0 || flock(owner, LOCK_EX | LOCK_NB) != 0) {
    if (owner >= 0) close(owner);
    DropTemp(temp);
    return -1;
  }
  ForgetResolvedDirectories();
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (rename(temp.c_str(), host.c_str()) == 0) {
      gOwnerFd = owner;
      return 0;
    }
    if (errno != EEXIST && errno != ENOTEMPTY) break;
    // The name is taken. Left by a run that no longer exists: its lock is
    // held while it goes, so that no other run takes a live one for it.
    int left = LockLeftOver(host);
    if (left == -1) break;
    int16_t rc = RemoveDir(dosName);
    if (left >= 0) close(left);
    if (rc != 0) break;
  }
  close(owner);
  DropTemp(temp);
  return -1;
}

int16_t RemoveWorkDir(std::string_view dosName) {
  if (gOwnerFd < 0) return 0;
  int16_t rc = RemoveDir(dosName);
  close(gOwnerFd);
  gOwnerFd = -1;
  return rc;
}

void RemoveLeftOverWorkDir(std::string_view dosName) {
  if (gOwnerFd >= 0) return;
  std::string host;
  if (!HostPath(dosName, host)) return;
  int left = LockLeftOver(host);
  if (left == -1) return;
  (void)RemoveDir(dosName);
  if (left >= 0) close(left);
}
