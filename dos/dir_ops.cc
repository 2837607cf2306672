// See dir_ops.h.
#include "dos/dir_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "dos/dos_error.h"
#include "dos/host_path.h"

namespace {

constexpr int16_t kBadName = -1;
constexpr int16_t kNoSuchFile = 256 + kDosFileNotFound;
constexpr int16_t kNoSuchPath = 256 + kDosPathNotFound;
constexpr int16_t kAccessDenied = 256 + kDosAccessDenied;
constexpr int16_t kCurrentDir = 256 + kDosCurrentDirectory;
constexpr int16_t kNoMoreFiles = 256 + kDosNoMoreFiles;
constexpr size_t kRemoveDirMaxName = 64;
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The failure code for a name that does not lead to a directory: "no such
// path", as DOS reports a directory it cannot change into.
int16_t PathFailure(int err) {
  int16_t code = DosFailureCode(err);
  return code == kNoSuchFile ? kNoSuchPath : code;
}

// True when the directory open on `fd` is the current directory or one of
// its ancestors: removing it would leave this process in a deleted directory.
bool HoldsCurrentDir(int fd) {
  struct stat target;
  if (fstat(fd, &target) != 0) return false;
  int cur = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; cur >= 0 && level < 4096; ++level) {
    struct stat st;
    if (fstat(cur, &st) != 0) break;
    if (st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
      close(cur);
      return true;
    }
    int up = openat(cur, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat upSt;
    if (up < 0 || fstat(up, &upSt) != 0 || (upSt.st_dev == st.st_dev && upSt.st_ino == st.st_ino)) {
      if (up >= 0) close(up);
      break;  // the root, or an ancestor that cannot be read
    }
    close(cur);
    cur = up;
  }
  if (cur >= 0) close(cur);
  return false;
}

// Removes everything inside the directory open on `fd` (taken over and
// closed). Entries are examined without following links: a link is removed
// as an entry, and only real directories are entered. Stops at the first
// failure and gives its code; what was removed stays removed.
int16_t RemoveContents(int fd) {
  // A directory without its owner's write bit ("read-only") is made
  // writable, as DOS sets protected entries to normal before deleting them.
  struct stat st;
  if (fstat(fd, &st) == 0 && (st.st_mode & (S_IWUSR | S_IXUSR)) != (S_IWUSR | S_IXUSR))
    (void)fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    int16_t code = DosFailureCode(errno);
    close(fd);
    return code;
  }
  int16_t result = 0;
  for (;;) {
    errno = 0;
    dirent* e = readdir(d);
    if (e == nullptr) {
      if (errno != 0) result = DosFailureCode(errno);
      break;
    }
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    struct stat es;
    if (fstatat(dirfd(d), e->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      result = DosFailureCode(errno);
      break;
    }
    if (S_ISDIR(es.st_mode)) {
      int child = openat(dirfd(d), e->d_name, kDirFlags);
      if (child < 0) {
        result = DosFailureCode(errno);
        break;
      }
      if ((result = RemoveContents(child)) != 0) break;
      if (unlinkat(dirfd(d), e->d_name, AT_REMOVEDIR) != 0) {
        result = DosFailureCode(errno);
        break;
      }
    } else if (unlinkat(dirfd(d), e->d_name, 0) != 0) {
      result = DosFailureCode(errno);
      break;
    }
  }
  closedir(d);
  return result;
}

}  // namespace

int16_t MakeDir(std::string_view dosName) {
  std::string host;
  if (dosName.empty() || !HostPath(dosName, host)) return kBadName;
  ForgetResolvedDirectories();
  return mkdir(host.c_str(), 0777) == 0 ? 0 : kBadName;
}

int16_t RemoveDir(std::string_view dosName) {
  if (dosName.empty() || dosName.size() > kRemoveDirMaxName ||
      dosName.find('\0') != std::string_view::npos)
    return kBadName;
  // A drive root ("D:", "D:\", "\") is never removed.
  std::string_view rest = dosName;
  if (rest.size() >= 2 && rest[1] == ':') rest.remove_prefix(2);
  bool onlySeps = true;
  for (char c : rest) onlySeps = onlySeps && IsDosSeparator(c);
  if (onlySeps) return kAccessDenied;

  std::string host;
  if (!HostPath(dosName, host)) return kNoSuchPath;  // unmapped drive
  ForgetResolvedDirectories();
  size_t cut = host.rfind('/');
  std::string parent = cut == std::string::npos ? "." : cut == 0 ? "/" : host.substr(0, cut);
  std::string last = cut == std::string::npos ? host : host.substr(cut + 1);
  if (last.empty() || last == "." || last == "..") return kAccessDenied;

  int parentFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) return PathFailure(errno);
  // The named directory itself is never reached through a link: a link (or
  // a file) in its place is "no such path" and its target stays untouched.
  int fd = openat(parentFd, last.c_str(), kDirFlags);
  if (fd < 0) {
    int16_t code = PathFailure(errno);
    close(parentFd);
    return code;
  }
  if (HoldsCurrentDir(fd)) {
    close(fd);
    close(parentFd);
    return kCurrentDir;
  }
  int16_t result = RemoveContents(fd);
  // unlinkat never follows a link, should the name have been swapped meanwhile.
  if (result == 0 && unlinkat(parentFd, last.c_str(), AT_REMOVEDIR) != 0)
    result = DosFailureCode(errno);
  close(parentFd);
  return result;
}

int16_t DeleteFile(int16_t includeProtected, std::string_view dosNameOrPattern) {
  if (dosNameOrPattern.empty() || dosNameOrPattern.find('\0') != std::string_view::npos)
    return kBadName;
  std::string_view dirPart, last;
  SplitDosName(dosNameOrPattern, dirPart, last);
  std::string dir = ".";
  if (!dirPart.empty() && !HostPath(dirPart, dir)) return kNoSuchPath;
  struct stat ds;
  if (stat(dir.c_str(), &ds) != 0) return PathFailure(errno);
  if (!S_ISDIR(ds.st_mode)) return kNoSuchPath;
  if (last.empty()) return kNoSuchFile;

  bool matched = false;
  for (const std::string& path : HostMatches(dosNameOrPattern)) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;  // never a directory
    matched = true;
    if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {  // read-only
      if (includeProtected == 0) continue;
      if (chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) return DosFailureCode(errno);
    }
    if (unlink(path.c_str()) != 0) return DosFailureCode(errno);
  }
  if (matched) return 0;
  return HasWildcard(last) ? kNoMoreFiles : kNoSuchFile;
}
