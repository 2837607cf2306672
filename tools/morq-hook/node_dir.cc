// See node_dir.h.
#include "tools/morq-hook/node_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tools/morq-hook/hook_options.h"

namespace {

constexpr const char* kPrefix = "morq-hook";
// Inside a private directory: the file its run holds locked while it lives.
constexpr const char* kOwnerFile = "/MORQHOOK.OWN";

// Removes the private directories under `parent` that a run of this user
// left behind when it was killed: those whose owner file no process holds
// locked. A directory without an owner file may be one being made; it stays.
void RemoveLeftOver(const std::string& parent) {
  const std::string prefix = std::string(kPrefix) + "-";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    struct stat st {};
    if (lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    const int fd = open((it->path().string() + kOwnerFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code rm;
      std::filesystem::remove_all(it->path(), rm);
    }
    close(fd);
  }
}

}  // namespace

// Moves the process into a working directory and undoes that on Leave, which the destructor also
// calls, so early returns clean up too. The current directory belongs to the whole process, so
// relative names change meaning between Enter and Leave.
NodeDir::~NodeDir() { Leave(); }

bool NodeDir::Enter(const std::string& dir, std::string& why) {
  std::string target = dir;
  if (target.empty()) {
    private_ = std::make_unique<ScratchDir>(kPrefix);
    if (!private_->Ok()) {
      why = "cannot make a node directory under " + private_->Parent() + ": " +
            std::strerror(private_->Error());
      private_.reset();
      return false;
    }
    target = private_->path();
    RemoveLeftOver(private_->Parent());
    // Held locked until this process ends, so that a later run knows the
    // directory is alive; a killed run's lock goes with it.
    owner_ = open((target + kOwnerFile).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (owner_ < 0 || flock(owner_, LOCK_EX | LOCK_NB) != 0) {
      why = "cannot lock the node directory " + target + ": " + std::strerror(errno);
      Leave();
      return false;
    }
  }
  if (chdir(target.c_str()) != 0) {
    why = "cannot work in the node directory " + target + ": " + std::strerror(errno);
    Leave();
    return false;
  }
  entered_ = true;
  return true;
}

void NodeDir::Leave() {
  if (entered_ && chdir(StartDirectory().c_str()) != 0 && chdir("/") != 0) {
    // Nothing else to go to; the removal below takes an absolute name.
  }
  entered_ = false;
  private_.reset();
  if (owner_ >= 0) close(owner_);
  owner_ = -1;
}
