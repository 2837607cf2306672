// See temp_dir.h.
#include "tests/support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

// Gives tests a directory to fill, read and enter. TempDir throws when its scratch directory could
// not be made, so later calls can rely on path(). ScopedCwd changes the whole process's working
// directory, so nested objects must end in reverse order.
TempDir::TempDir() {
  if (!dir_.Ok()) throw std::runtime_error("mkdtemp failed");
}

void TempDir::Write(const std::string& name, const std::string& bytes) const {
  fs::path p = fs::path(path()) / name;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream in(fs::path(path()) / name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool TempDir::Exists(const std::string& name) const {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling symbolic link counts as existing.
  return fs::exists(fs::symlink_status(fs::path(path()) / name, ec));
}

ScopedCwd::ScopedCwd(const std::string& dir) {
  old_ = fs::current_path().string();
  fs::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  fs::current_path(old_, ec);
}
