// See work_dir.h.
#include "tools/morq-index/work_dir.h"

#include <unistd.h>

#include <cstdlib>

#include "dos/dir_ops.h"

WorkDir::WorkDir() {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return;
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/morq-index-XXXXXX";
  if (!mkdtemp(tmpl.data()) || chdir(tmpl.c_str()) != 0) return;
  old_ = cwd;
  path_ = tmpl;
}

WorkDir::~WorkDir() {
  if (path_.empty()) return;
  if (chdir(old_.c_str()) != 0) (void)chdir("/");
  (void)RemoveDir(path_);
}
