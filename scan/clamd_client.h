// A client of ClamAV's daemon over its documented socket protocol, on a Unix
// socket or a loopback TCP port (clamd_address.h): zPING, zVERSION, and
// zINSTREAM, which sends the bytes to scan as chunks (a 4-byte big-endian
// length, the bytes) ended by a zero length, and reads the one reply. Every
// wait is bounded by the caller's deadline and asks the caller's stop test
// at least every 100 ms; nothing blocks past them. Results are codes
// (ClamdStatus); no signal is raised by a connection the daemon closed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "scan/clamd_address.h"
#include "scan/clamd_reply.h"
#include "scan/clamd_socket.h"

// zPING: Clean when the daemon answers PONG.
ClamdResult ClamdPing(const ClamdAddress& address, const ClamdLimits& limits);
// zVERSION: Clean with the daemon's version text in Detail.
ClamdResult ClamdVersion(const ClamdAddress& address, const ClamdLimits& limits);

// One zINSTREAM. Begin connects and sends the command, Send sends bytes (as
// chunks of at most 1 MiB), End sends the closing chunk; each is false once
// the stream has failed, and Result then says why. Result after End waits
// for the reply until the deadline: a reply that came in time is there to
// read however late it is asked for, so the caller may do its own work
// between End and Result while the daemon scans. The daemon's answer to a
// stream past its limit, sent while the stream is still being sent, is read
// and reported as SizeLimit.
class ClamdStream {
 public:
  ClamdStream() = default;
  ~ClamdStream();
  ClamdStream(const ClamdStream&) = delete;
  ClamdStream& operator=(const ClamdStream&) = delete;

  [[nodiscard]] bool Begin(const ClamdAddress& address, const ClamdLimits& limits);
  [[nodiscard]] bool Send(const void* data, size_t size);
  [[nodiscard]] bool End();
  ClamdResult Result();
  uint64_t BytesSent() const { return sent_; }

 private:
  // Records the outcome and closes the connection; false.
  bool Settle(ClamdStatus status, std::string detail);
  bool SendAll(const void* a, size_t an, const void* b, size_t bn);
  void ReadReplyAfterBreak();

  int fd_ = -1;
  ClamdLimits limits_;
  bool settled_ = false;
  bool ended_ = false;
  bool replied_ = false;
  ClamdResult result_;
  uint64_t sent_ = 0;
};
