// See clamd_daemon.h.
#include "tests/support/clamd_daemon.h"

#include <fcntl.h>
#include <nettle/md5.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

// Runs a private clamd for a test: writes a signature database and a configuration into a
// temporary directory, spawns the daemon, and polls its socket until a connection succeeds. The
// methods share the child's process id, which is -1 while there is no child; Stop, Kill, Pause and
// Resume then do nothing. Wherever the child is reaped the id goes back to -1, so that a later
// call cannot signal an unrelated process that was given the same number.
extern char** environ;

namespace {

std::string Md5Hex(const std::string& bytes) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&ctx, sizeof digest, digest);
  std::string hex;
  char two[3];
  for (uint8_t b : digest) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

bool Accepts(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  // The struct is zeroed and the copy stops one byte short of the field, so the path stays
  // NUL-terminated.
  std::strncpy(un.sun_path, path.c_str(), sizeof un.sun_path - 1);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&un), sizeof un) == 0;
  close(fd);
  return ok;
}

}  // namespace

std::string EicarBytes() {
  // The standard antivirus test file, in two halves.
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

std::string OwnVirusBytes() {
  return "morq virus-scan test file: the tests' daemon reports these bytes as a signature.\r\n";
}

std::string ClamdProgram() {
  for (const char* p : {"/usr/sbin/clamd", "/usr/bin/clamd", "/usr/local/sbin/clamd"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

bool ClamdDaemon::Start(std::string& why, size_t streamMaxLength, int readTimeoutSeconds) {
  std::string program = ClamdProgram();
  // The comma operator stores the reason and then yields false as the return value.
  if (program.empty()) return why = kNoClamd, false;
  std::string eicar = EicarBytes(), own = OwnVirusBytes();
  // Each line is MD5:size:name, so length and hash must both match; the 68 EICAR bytes give a line
  // with 68 in the middle.
  dir_.Write("db/morq-test.hdb", Md5Hex(eicar) + ":" + std::to_string(eicar.size()) +
                                     ":Morq.Test.Eicar\n" + Md5Hex(own) + ":" +
                                     std::to_string(own.size()) + ":Morq.Test.Own\n");
  // Writing a file creates its parent directory, which is how tmp comes to exist before clamd is
  // told to use it.
  dir_.Write("tmp/.keep", "");
  const std::string& d = dir_.path();
  // Foreground keeps clamd our direct child: if it forked away, the spawned id would name a
  // process that had ended.
  dir_.Write("clamd.conf", "LocalSocket " + Socket() + "\nForeground yes\nDatabaseDirectory " + d +
                               "/db\nTemporaryDirectory " + d + "/tmp\nLogFile " + d +
                               "/clamd.log\nStreamMaxLength " +
                               std::to_string(streamMaxLength) +
                               "\nMaxThreads 4\nSelfCheck 0\nBytecode no\n" +
                               (readTimeoutSeconds > 0
                                    ? "ReadTimeout " + std::to_string(readTimeoutSeconds) + "\n"
                                    : std::string()));
  std::string conf = Config(), out = d + "/clamd.out";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Comes after the open of descriptor 1, so that errors land in the same clamd.out that the
  // failure messages quote.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::string c = "-c";
  char* argv[] = {program.data(), c.data(), conf.data(), nullptr};
  int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns the error number itself, hence strerror(rc) and not errno.
  if (rc != 0) {
    pid_ = -1;
    return why = "cannot start " + program + ": " + std::strerror(rc), false;
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if (Accepts(Socket())) return true;
    int status = 0;
    // WNOHANG gives 0 while the child runs, so a daemon that exits early ends the wait at once
    // instead of after 60 s.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return why = "clamd ended at start: " + dir_.Read("clamd.out"), false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  why = "clamd did not take connections within 60 s: " + dir_.Read("clamd.out");
  Stop();
  return false;
}

void ClamdDaemon::Stop() {
  if (pid_ < 0) return;
  // A paused process does not act on SIGTERM until it is continued.
  kill(pid_, SIGCONT);
  kill(pid_, SIGTERM);
  // 500 polls of 20 ms make the 10 s of grace before SIGKILL.
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Kill();
}

void ClamdDaemon::Kill() {
  if (pid_ < 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void ClamdDaemon::Pause() {
  if (pid_ >= 0) kill(pid_, SIGSTOP);
}

void ClamdDaemon::Resume() {
  if (pid_ >= 0) kill(pid_, SIGCONT);
}
