// A fresh temporary directory for one test, removed with everything in it
// when the object goes away. Optionally the process works inside it.
#pragma once

#include <string>

#include "dos/scratch_dir.h"

class TempDir {
 public:
  TempDir();
  const std::string& path() const { return dir_.path(); }
  // Writes `bytes` to path() + "/" + name (creating parent directories).
  void Write(const std::string& name, const std::string& bytes) const;
  // Reads path() + "/" + name; empty when missing.
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  ScratchDir dir_{"morq-test"};
};

// Changes into a directory for the lifetime of the object.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();

 private:
  std::string old_;
};
