// See extract.h. The extractor runs as a child process with an argument
// vector; the member's bytes arrive on its standard output, which is a file
// this layer has created itself, so nothing the archive stores (a path, a
// link, a directory) is ever made on disk.
#include "dos/extract.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos/host_path.h"

extern char** environ;

namespace {

volatile sig_atomic_t gStopped = 0;
volatile sig_atomic_t gChild = 0;  // the running extractor's process group, 0 for none
// The names listing of an archive is read up to this size.
constexpr size_t kListingLimit = 64u << 20;

bool SafeMemberName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || c == '\\' || c == ':' || c == '/') return false;
  }
  return true;
}

// A relative host path that starts with "-" would read as an option.
std::string ArgumentPath(const std::string& path) {
  if (!path.empty() && path[0] == '-') return "./" + path;
  return path;
}

// Info-ZIP matches member names as patterns: "*", "?" and "[" stand for
// themselves only inside brackets, and a leading "-" would be an option.
std::string LiteralPattern(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '*' || c == '?' || c == '[' || (i == 0 && c == '-')) {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool drop = false;
    for (std::string_view var : {"UNZIP=", "UNZIPOPT=", "ZIPINFO=", "ZIPINFOOPT="})
      if (entry.substr(0, var.size()) == var) drop = true;
    if (!drop) env.emplace_back(entry);
  }
  return env;
}

// Runs `argv` with standard input from /dev/null, standard output to
// `outFd` (or /dev/null when -1) and standard error to /dev/null. Gives the
// exit status, or -1 when the program could not be run, was stopped by a
// signal (also SIGXFSZ at the byte limit) or ran past the time limit.
int RunProgram(const std::vector<std::string>& argv, int outFd, const ExtractLimits& limits) {
  if (gStopped) return -1;
  std::vector<std::string> env = ChildEnvironment();
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // A group of its own, so that it and whatever it starts are killed
    // together; dying with the tester, also when the tester is killed.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    if (limits.FileBytes > 0) {
      rlimit fsize{rlim_t(limits.FileBytes), rlim_t(limits.FileBytes)};
      setrlimit(RLIMIT_FSIZE, &fsize);
    }
    rlimit cpu{rlim_t(limits.Seconds) + 1, rlim_t(limits.Seconds) + 2};
    setrlimit(RLIMIT_CPU, &cpu);
    signal(SIGXFSZ, SIG_DFL);
    int devNull = open("/dev/null", O_RDWR);
    if (devNull < 0) _exit(127);
    dup2(devNull, 0);
    dup2(outFd >= 0 ? outFd : devNull, 1);
    dup2(devNull, 2);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  setpgid(pid, pid);  // also here, so that a kill right after fork finds the group
  gChild = pid;
  if (gStopped) kill(-pid, SIGKILL);
  timespec pause{0, 1000000};  // 1 ms, growing to 50 ms
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      gChild = 0;
      kill(-pid, SIGKILL);  // anything it left running in its group
      if (gStopped) return -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
      return -1;
    }
    if (done < 0 && errno != EINTR) {
      gChild = 0;
      return -1;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (gStopped || now.tv_sec - start.tv_sec >= time_t(limits.Seconds)) {
      kill(-pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      gChild = 0;
      return -1;
    }
    nanosleep(&pause, nullptr);
    if (pause.tv_nsec < 50000000) pause.tv_nsec *= 2;
  }
}

// The full stored name of the member whose last path part is `name` (the
// occurrence-th such member, from 0), from the extractor's names listing;
// empty when there is none.
std::string StoredNameOf(const std::string& archive, std::string_view name, int occurrence,
                         const ExtractLimits& limits) {
  // The listing goes where the host keeps temporary files.
  const char* tmpdir = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/morq-listXXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return {};
  unlink(tmpl.c_str());
  ExtractLimits listLimits = limits;
  listLimits.FileBytes = kListingLimit;
  int rc = RunProgram({"unzip", "-Z1", ArgumentPath(archive)}, fd, listLimits);
  std::string listing;
  // 1 is a warning only (a self-extracting file whose offsets count from
  // the program's start, say); the names were listed.
  if (rc == 0 || rc == 1) {
    char buf[65536];
    ssize_t n;
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, buf, sizeof buf)) > 0 && listing.size() < kListingLimit)
      listing.append(buf, size_t(n));
  }
  close(fd);
  size_t pos = 0;
  while (pos < listing.size()) {
    size_t end = listing.find('\n', pos);
    if (end == std::string::npos) end = listing.size();
    std::string_view line(listing.data() + pos, end - pos);
    size_t slash = line.rfind('/');
    std::string_view base = slash == std::string_view::npos ? line : line.substr(slash + 1);
    if (base == name && occurrence-- == 0) return std::string(line);
    pos = end + 1;
  }
  return {};
}

}  // namespace

bool ExtractMember(std::string_view archiveDosName, std::string_view memberName,
                   std::string_view workDirDosName, int occurrence, const ExtractLimits& limits) {
  if (!SafeMemberName(memberName)) return false;
  std::string archive, workDir;
  if (!HostPath(archiveDosName, archive) || !HostPath(workDirDosName, workDir)) return false;
  std::string target = workDir + "/" + std::string(memberName);

  const char* pkunzip = std::getenv("PKUNZIP");
  if (pkunzip && *pkunzip) {
    // The PKUNZIP argument order: archive, target directory with a trailing
    // separator, member name. Such a program takes a leading "-" as an option.
    if (memberName[0] == '-') return false;
    int rc = RunProgram({pkunzip, ArgumentPath(archive), ArgumentPath(workDir) + "/",
                         std::string(memberName)},
                        -1, limits);
    (void)rc;
    return access(target.c_str(), F_OK) == 0;
  }

  std::string stored = StoredNameOf(archive, memberName, occurrence, limits);
  if (stored.empty()) return false;
  int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  int rc = RunProgram({"unzip", "-p", "-qq", ArgumentPath(archive), LiteralPattern(stored)}, fd,
                      limits);
  close(fd);
  // 1 is a warning only; the member's bytes were written.
  if (rc != 0 && rc != 1) {
    unlink(target.c_str());
    return false;
  }
  return true;
}

bool ExtractSoleMember(std::string_view archiveDosName, std::string_view storedName,
                       std::string_view outDosName, const ExtractLimits& limits) {
  if (!SafeMemberName(storedName)) return false;
  std::string archive, target;
  if (!HostPath(archiveDosName, archive) || !HostPath(outDosName, target)) return false;
  int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  int rc = RunProgram({"unzip", "-p", "-qq", ArgumentPath(archive), LiteralPattern(storedName)},
                      fd, limits);
  close(fd);
  if (rc != 0 && rc != 1) {
    unlink(target.c_str());
    return false;
  }
  return true;
}

void StopExtractor() {
  gStopped = 1;
  const pid_t child = pid_t(gChild);
  if (child > 0) kill(-child, SIGKILL);
}

std::string ExtractorProgram() {
  const char* pkunzip = std::getenv("PKUNZIP");
  return pkunzip && *pkunzip ? std::string(pkunzip) : std::string("unzip");
}

std::string FindExtractor() {
  const std::string program = ExtractorProgram();
  auto runnable = [](const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
  };
  if (program.find('/') != std::string::npos) return runnable(program) ? program : std::string();
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/bin:/usr/bin";
  while (true) {
    const size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (runnable(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return {};
}
