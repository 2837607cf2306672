// A ClamAV daemon of a test's own: clamd started in the foreground on a Unix
// socket in a temporary directory, with a configuration of its own
// (StreamMaxLength 1 MiB) and a signature database made at start: an MD5
// hash signature of the EICAR test file, whose bytes are put together here
// from their parts so that no file of the tree holds them whole, and one of
// a test file of the project's own. Stopped by its process id. Tests skip
// (GTEST_SKIP) only when clamd is not installed.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/temp_dir.h"

// The test files and the names the daemon reports for them (a database of
// its own is "UNOFFICIAL" to clamd).
std::string EicarBytes();
std::string OwnVirusBytes();
inline constexpr const char* kEicarSignature = "Morq.Test.Eicar.UNOFFICIAL";
inline constexpr const char* kOwnSignature = "Morq.Test.Own.UNOFFICIAL";
inline constexpr size_t kDaemonStreamLimit = size_t(1) << 20;

// The installed clamd, or empty.
std::string ClamdProgram();
// The skip message of a test that needs the daemon where ClamdProgram() is empty.
inline constexpr const char* kNoClamd = "clamd is not installed (package clamav-daemon)";

class ClamdDaemon {
 public:
  ClamdDaemon() = default;
  ~ClamdDaemon() { Stop(); }
  ClamdDaemon(const ClamdDaemon&) = delete;
  ClamdDaemon& operator=(const ClamdDaemon&) = delete;

  // Starts the daemon and waits until its socket takes connections; false
  // with the reason (and the daemon's own output) when it does not come up.
  // `readTimeoutSeconds` > 0 sets its ReadTimeout (the daemon's default: 120),
  // after which it ends a session that sent it nothing.
  [[nodiscard]] bool Start(std::string& why, size_t streamMaxLength = kDaemonStreamLimit,
                           int readTimeoutSeconds = 0);
  // SIGTERM (after SIGCONT), then waits for it; SIGKILL after 10 s.
  void Stop();
  // SIGKILL: a daemon that dies under a scan.
  void Kill();
  // SIGSTOP / SIGCONT: a daemon that takes connections but never answers.
  void Pause();
  void Resume();
  std::string Socket() const { return dir_.path() + "/clamd.sock"; }
  // Its clamd.conf, which clamdscan -c reads too.
  std::string Config() const { return dir_.path() + "/clamd.conf"; }
  pid_t Pid() const { return pid_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
};
