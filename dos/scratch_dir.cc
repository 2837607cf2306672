// See scratch_dir.h.
#include "dos/scratch_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

ScratchDir::ScratchDir(std::string_view prefix) {
  // A relative TMPDIR would name another place once the process changes its
  // current directory (the tools work inside theirs).
  const char* tmp = std::getenv("TMPDIR");
  parent_ = tmp && tmp[0] == '/' ? tmp : "/tmp";
  std::string tmpl = parent_ + "/" + std::string(prefix) + "-XXXXXX";
  if (mkdtemp(tmpl.data()) != nullptr)
    path_ = tmpl;
  else
    error_ = errno;
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // Entries made read-only inside would stop the removal: make them writable first.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // chmod follows links, so without this test the mode of a file outside the directory could
    // change.
    if (!it->is_symlink()) chmod(it->path().c_str(), 0755);
  }
  fs::remove_all(path_, ec);
}
