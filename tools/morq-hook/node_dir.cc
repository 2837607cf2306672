// See node_dir.h.
#include "tools/morq-hook/node_dir.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/morq-hook/hook_options.h"

NodeDir::~NodeDir() { Leave(); }

bool NodeDir::Enter(const std::string& dir, std::string& why) {
  std::string target = dir;
  if (target.empty()) {
    private_ = std::make_unique<ScratchDir>("morq-hook");
    if (!private_->Ok()) {
      why = "cannot make a node directory under " + private_->Parent() + ": " +
            std::strerror(private_->Error());
      private_.reset();
      return false;
    }
    target = private_->path();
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
}
