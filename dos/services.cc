// See services.h.
#include "dos/services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "dos/host_path.h"

namespace {
// Answers version, path and file queries from the environment and host file system, and records an
// exit status without ending the process. DosVersion keeps its first answer in g_keptVersion.
// ProgramPath and ShareInstalled read the environment afresh on each call.
int16_t g_keptVersion = 0;
int g_exitStatus = 0;

int16_t AskVersion() {
  const char* v = std::getenv("MORQ_DOS_VERSION");
  if (v != nullptr && *v != '\0') {
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    // Text after the digits is ignored, so "500x" gives 500; 0, 10000 or no digits fall through to
    // 622.
    if (end != v && n > 0 && n < 10000) return int16_t(n);
  }
  return 622;
}
}  // namespace

int16_t DosVersion() {
  if (g_keptVersion == 0) g_keptVersion = AskVersion();
  return g_keptVersion;
}

// Gives 0 until DosVersion has been called.
int16_t KeptDosVersion() { return g_keptVersion; }

std::string ProgramPath() {
  if (AskVersion() < 300) return {};
  if (const char* home = std::getenv("MORQ_HOME"); home != nullptr && *home != '\0') {
    std::string p = home;
    if (p.back() != '/') p += '/';
    return p + "morq";
  }
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, size_t(n));
}

int16_t LastCharPos(int16_t fromEnd, int16_t charCode, std::string_view text) {
  if (text.empty()) return 0;
  // Counts from 1 at the last character, and 0 means the same: in "ABCA", 2 starts at "C" and
  // finds "A" at 1.
  unsigned count = uint16_t(fromEnd);
  size_t skip = count == 0 ? 0 : count - 1;
  if (skip >= text.size()) return 0;
  char c = char(uint16_t(charCode) % 256);
  for (size_t pos = text.size() - skip; pos >= 1; --pos)
    if (text[pos - 1] == c) return int16_t(pos > 32767 ? 32767 : pos);
  return 0;
}

int16_t FileExists(std::string_view dosName) {
  if (dosName.empty()) return 0;
  for (const std::string& p : HostMatches(dosName)) {
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts.
    if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return -1;
  }
  return 0;
}

bool CreateNewFile(std::string_view dosName) {
  std::string host;
  if (dosName.empty() || !HostPath(dosName, host)) return false;
  // O_EXCL makes an existing name fail, so its contents stay.
  const int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  close(fd);
  return true;
}

int16_t ShareInstalled() {
  int16_t v = AskVersion();
  if (v < 302) return 0;
  return -1;
}

// Keeps the low byte: -1 is recorded as 255.
void ExitWithCode(int16_t code) { g_exitStatus = uint16_t(code) % 256; }

int RecordedExitStatus() { return g_exitStatus; }
