// The node directory of a morq-hook run: where PCBFAIL.TXT, MORQ-DEL.LST,
// MORQ-TST.OUT and the work directory MORQ.TMP go, and where PCBOARD.SYS is
// read. The run works inside it. Without a directory named, a private one is
// made (a ScratchDir: mode 0700, under TMPDIR or /tmp) and removed with
// everything in it at the end, so that an FTP tree never sees the tester's
// files. A private directory holds an owner file locked for the run's life;
// one whose lock no process holds (its run was killed) is removed when the
// next private one is made.
#pragma once

#include <memory>
#include <string>

#include "dos/scratch_dir.h"

class NodeDir {
 public:
  NodeDir() = default;
  ~NodeDir();
  NodeDir(const NodeDir&) = delete;
  NodeDir& operator=(const NodeDir&) = delete;

  // Enters `dir` (a host path; empty: a new private directory). False with
  // the reason.
  [[nodiscard]] bool Enter(const std::string& dir, std::string& why);
  // Goes back to the start directory and removes a private directory.
  void Leave();

 private:
  std::unique_ptr<ScratchDir> private_;
  int owner_ = -1;  // the locked owner file of a private directory
  bool entered_ = false;
};
