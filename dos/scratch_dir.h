// A private directory (mode 0700) made under TMPDIR when that is an absolute
// path, else under /tmp, with a name prefix, and removed with everything in
// it, read-only entries included, when the object goes; symbolic links inside
// are removed as entries, never followed. Used by morq-index for its work
// directory, by morq-hook for its private node directory and by the tests for
// their boards.
#pragma once

#include <string>
#include <string_view>

class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  // False when the directory could not be made; path() is then empty.
  bool Ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // Where the directory is made, and the errno of a failure (0 when Ok).
  const std::string& Parent() const { return parent_; }
  int Error() const { return error_; }

 private:
  std::string parent_;
  std::string path_;
  int error_ = 0;
};
