// See work_dir.h.
#include "tools/morq-index/work_dir.h"

#include <unistd.h>

WorkDir::WorkDir() {
  char cwd[4096];
  if (!dir_.Ok() || !getcwd(cwd, sizeof cwd) || chdir(dir_.path().c_str()) != 0) return;
  // Set last, so a non-empty old_ proves the chdir succeeded.
  old_ = cwd;
}

WorkDir::~WorkDir() {
  if (old_.empty()) return;
  // Falls back to the root so dir_ is not destroyed while current.
  if (chdir(old_.c_str()) != 0) (void)chdir("/");
}
