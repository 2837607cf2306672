// Runs a program for the whole-run benchmarks: its wall time and peak
// resident memory (its waited-for children included, as wait4 reports it),
// with standard input, output and error on /dev/null, in a given directory;
// and the median of several runs after one that warms the page cache; the
// median of a set of timings; a file's pages dropped from the page cache;
// a fresh board directory for the runs.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <filesystem>
#include <system_error>
#include <vector>

#include "dos/ascii_case.h"

struct Sample {
  double ms = 0;
  long maxrssKb = 0;
  double minMs = 0;
  int status = 0;
};

// Starts `args` in `cwd` with standard input and output on /dev/null, and
// standard error there too unless `errFd` names where it goes; the child's
// pid, for the caller to wait for.
inline pid_t StartQuiet(const std::vector<std::string>& args, const std::string& cwd,
                        int errFd = -1) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(errFd >= 0 ? errFd : null, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

inline Sample RunOnce(const std::vector<std::string>& args, const std::string& cwd) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = StartQuiet(args, cwd);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  return {ms, usage.ru_maxrss, ms, status};
}

// Median and minimum time of `runs` runs; the largest peak memory.
inline Sample Median(const std::vector<std::string>& args, const std::string& cwd, int runs) {
  std::vector<double> times;
  Sample last = RunOnce(args, cwd);
  long rss = 0;
  for (int i = 0; i < runs; ++i) {
    last = RunOnce(args, cwd);
    times.push_back(last.ms);
    rss = std::max(rss, last.maxrssKb);
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], rss, times.front(), last.status};
}

#ifdef MORQ_PEAK_MEMORY
// The program's own peak memory in KiB: started through the small static
// starter (bench/peak_memory.c), so that this process's memory does not
// count, with standard output and input on /dev/null; 0 when it cannot tell.
inline long OwnPeakKb(const std::vector<std::string>& args, const std::string& cwd) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  std::vector<std::string> started = {MORQ_PEAK_MEMORY};
  started.insert(started.end(), args.begin(), args.end());
  const pid_t pid = StartQuiet(started, cwd, fds[1]);
  close(fds[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const size_t at = text.rfind("peak_kib ");
  return at == std::string::npos ? 0 : std::atol(text.c_str() + at + 9);
}
#endif

// Makes a fresh board directory for a benchmark's runs under TMPDIR (else
// /tmp), named from `tag` and spelled in upper case where it can be: the
// tester spells its paths in upper case, so a board directory named so is
// found with one stat, where a mixed-case one makes the tester scan the
// parent (on a busy /tmp, again on every name, which is not the work a
// benchmark measures). Empty when no directory could be made.
inline std::string MakeBoardRoot(const std::string& tag) {
  const char* tmp = std::getenv("TMPDIR");
  std::string root = tmp && *tmp ? tmp : "/tmp";
  root.append("/").append(tag).append("-XXXXXX");
  if (!mkdtemp(root.data())) return {};
  const size_t base = root.rfind('/') + 1;
  const std::string upper = root.substr(0, base) + UpperAscii(root.substr(base));
  std::error_code ec;
  if (upper != root && !std::filesystem::exists(upper, ec)) {
    std::filesystem::rename(root, upper, ec);
    if (!ec) return upper;
  }
  return root;
}

// The middle value of the timings (0 for none).
inline double MedianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Writes out and drops the page-cache pages of the file (its own only, not
// the whole machine's cache), so that its next reads come from the disk.
inline void DropFromPageCache(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  (void)fdatasync(fd);
  (void)posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}
