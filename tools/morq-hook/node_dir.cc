// See node_dir.h.
#include "tools/morq-hook/node_dir.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tools/morq-hook/hook_options.h"

// Moves the process into a working directory and undoes that on Leave, which the destructor also
// calls, so early returns clean up too. The current directory belongs to the whole process, so
// relative names change meaning between Enter and Leave.
NodeDir::~NodeDir() { Leave(); }

bool NodeDir::Enter(const std::string& dir, std::string& why) {
  std::string target = dir;
  if (target.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/morq-hook.XXXXXX";
    if (mkdtemp(name.data()) == nullptr) {
      why = "cannot make a node directory under " + name.substr(0, name.rfind('/')) + ": " +
            std::strerror(errno);
      return false;
    }
    // Recorded before chdir, so that Leave removes the new directory even if entering it fails. A
    // directory named by the caller is never recorded and so never removed.
    private_ = target = name;
  }
  if (chdir(target.c_str()) != 0) {
    why = "cannot work in the node directory " + target + ": " + std::strerror(errno);
    Leave();
    return false;
  }
  entered_ = true;
  return true;
}

// Both fields are reset, so a second call does nothing.
void NodeDir::Leave() {
  if (entered_ && chdir(StartDirectory().c_str()) != 0 && chdir("/") != 0) {
    // Nothing else to go to; the removal below takes absolute names.
  }
  entered_ = false;
  if (private_.empty()) return;
  // remove_all removes symbolic links themselves, never what they point to.
  std::error_code ec;
  std::filesystem::remove_all(private_, ec);
  private_.clear();
}
