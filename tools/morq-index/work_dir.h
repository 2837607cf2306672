// A private working directory for the nested-ZIP pass (which extracts into
// MORQ.TMP of the current directory): made under TMPDIR, entered for the
// object's lifetime, then left and removed with everything in it.
#pragma once

#include <string>

class WorkDir {
 public:
  WorkDir();
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  bool Ok() const { return !path_.empty(); }

 private:
  std::string path_, old_;
};
