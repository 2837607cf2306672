// See area_walk.h.
#include "tools/morq-index/area_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

enum class Kind { File, Directory, Other };

Kind KindOf(int dirFd, const dirent& e) {
  switch (e.d_type) {
    case DT_REG: return Kind::File;
    case DT_DIR: return Kind::Directory;
    case DT_UNKNOWN: break;  // a file system that does not type its entries
    default: return Kind::Other;
  }
  struct stat st;
  if (fstatat(dirFd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::Other;
  return S_ISREG(st.st_mode) ? Kind::File : S_ISDIR(st.st_mode) ? Kind::Directory : Kind::Other;
}

// A directory that is gone, or is no directory any more, by the time it is
// opened has nothing to walk; one that may not be read is passed over.
bool PassedOver(int err) { return err == EACCES || err == ENOENT || err == ENOTDIR || err == ELOOP; }

struct Level {
  DIR* Dir;
  size_t PrefixLength;  // of the parent's prefix
};

class DirectoryWalk {
 public:
  ~DirectoryWalk() {
    for (const Level& l : levels_) closedir(l.Dir);
  }

  // Opens the directory `name` of `dirFd` and enters it; the root (AT_FDCWD)
  // may be reached through a symbolic link, the directories below it never
  // are. False with errno set when it cannot be opened.
  bool Enter(int dirFd, const char* name, const SkipDir& skip, bool& skipped) {
    skipped = false;
    const int follow = dirFd == AT_FDCWD ? 0 : O_NOFOLLOW;
    const int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow);
    if (fd < 0) return false;
    struct stat st;
    if (skip.Set && fstat(fd, &st) == 0 && st.st_dev == skip.Dev && st.st_ino == skip.Ino) {
      close(fd);
      skipped = true;
      return true;
    }
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
      const int err = errno;
      close(fd);
      errno = err;
      return false;
    }
    const size_t parent = prefix_.size();
    if (!levels_.empty()) prefix_.append(name).push_back('/');
    levels_.push_back({dir, parent});
    return true;
  }

  WalkEnd Run(const SkipDir& skip, const AreaVisit& visit, std::string& error) {
    std::string path;
    while (!levels_.empty()) {
      DIR* dir = levels_.back().Dir;
      errno = 0;
      const dirent* e = readdir(dir);
      if (e == nullptr) {
        if (errno != 0) return error = std::strerror(errno), WalkEnd::Failed;
        closedir(dir);
        prefix_.resize(levels_.back().PrefixLength);
        levels_.pop_back();
        continue;
      }
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      const int fd = dirfd(dir);
      switch (KindOf(fd, *e)) {
        case Kind::File:
          path.assign(prefix_).append(e->d_name);
          if (!visit(AreaFile{fd, e->d_name, path})) return WalkEnd::Stopped;
          break;
        case Kind::Directory: {
          bool skipped;
          if (!Enter(fd, e->d_name, skip, skipped) && !PassedOver(errno))
            return error = std::strerror(errno), WalkEnd::Failed;
          break;
        }
        case Kind::Other:
          break;
      }
    }
    return WalkEnd::Done;
  }

 private:
  std::vector<Level> levels_;
  std::string prefix_;  // the current directory below the area, with a trailing '/'
};

}  // namespace

WalkEnd WalkArea(const std::string& root, const SkipDir& skip, const AreaVisit& visit,
                 std::string& error) {
  DirectoryWalk walk;
  bool skipped;
  if (!walk.Enter(AT_FDCWD, root.c_str(), SkipDir{}, skipped))
    return errno == EACCES ? WalkEnd::Done : (error = std::strerror(errno), WalkEnd::Failed);
  return walk.Run(skip, visit, error);
}
