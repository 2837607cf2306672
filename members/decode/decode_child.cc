// See decode_child.h.
#include "members/decode/decode_child.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define MORQ_NO_AS_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define MORQ_NO_AS_LIMIT 1
#endif
#endif

namespace {

// Exit code of a child whose C++ allocation failed under the limit.
constexpr int kExitNoMemory = 3;
// How often the parent looks at the clock while the child works.
constexpr int kPollMs = 50;

#ifndef MORQ_NO_AS_LIMIT
uint64_t AddressSpaceNow() {
  // /proc/self/statm: total program size in pages first.
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long long pages = 0;
  if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
  std::fclose(f);
  return uint64_t(pages) * uint64_t(sysconf(_SC_PAGESIZE));
}
#endif

[[noreturn]] void ChildMain(const std::function<void(int)>& job, int fd, uint64_t memoryBytes) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
#ifndef MORQ_NO_AS_LIMIT
  const uint64_t base = AddressSpaceNow();
  if (memoryBytes > 0 && base > 0) {
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = rlim_t(base + memoryBytes);
    setrlimit(RLIMIT_AS, &lim);
  }
#else
  (void)memoryBytes;
#endif
  std::set_new_handler([] { _exit(kExitNoMemory); });
  job(fd);
  _exit(0);
}

}  // namespace

bool WriteAllToFd(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

ChildOutcome RunDecodeChild(const std::function<void(int fd)>& job, uint64_t memoryBytes,
                            const DecodeBudget& budget, const ChildTaker& take) {
  ChildOutcome out;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return out;
  std::fflush(nullptr);  // nothing buffered is written twice
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return out;
  }
  if (pid == 0) {
    close(fds[0]);
    ChildMain(job, fds[1], memoryBytes);
  }
  out.Started = true;
  close(fds[1]);
  char buf[65536];
  bool ended = false;  // the child closed its end of the pipe
  for (;;) {
    if (budget.CheckTime() != DecodeBound::None) {
      out.TimedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int r = poll(&p, 1, kPollMs);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = n == 0;
      break;
    }
    if (!take) {
      out.Output.append(buf, size_t(n));
    } else if (!take(std::string_view(buf, size_t(n)))) {
      out.Refused = true;
      break;
    }
  }
  // A child that is not done (the deadline, a failed read) is not waited for.
  if (!ended) kill(pid, SIGKILL);
  close(fds[0]);
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  out.PeakRssKiB = uint64_t(ru.ru_maxrss);
  if (WIFSIGNALED(status)) out.Signal = WTERMSIG(status);
  if (WIFEXITED(status)) {
    out.Completed = !out.TimedOut && !out.Refused && WEXITSTATUS(status) == 0;
    out.MemoryOut = WEXITSTATUS(status) == kExitNoMemory;
  }
  return out;
}
