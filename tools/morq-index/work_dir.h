// A private working directory for the nested-ZIP pass (which extracts into
// MORQ.TMP of the current directory): made under TMPDIR, entered for the
// object's lifetime, then left and removed with everything in it.
#pragma once

#include <string>

#include "dos/scratch_dir.h"

class WorkDir {
 public:
  WorkDir();
  ~WorkDir();  // leaves the directory; the ScratchDir then removes it
  bool Ok() const { return !old_.empty(); }

 private:
  ScratchDir dir_{"morq-index"};
  std::string old_;
};
