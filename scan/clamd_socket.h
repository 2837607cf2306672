// The socket calls the daemon's clients share: the limits of a call (a
// deadline and a stop test), a wait for readiness in slices that ask the
// stop test, a non-blocking connection to a Unix socket or loopback TCP
// address, a send of two pieces that never raises SIGPIPE, and the framing
// of a stream's bytes. Used by clamd_client.cc and clamd_session.cc only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "scan/clamd_address.h"
#include "scan/clamd_reply.h"

// zINSTREAM's framing: the bytes go in chunks of at most kClamdChunk, each
// after its length in four bytes, most significant first; a chunk of length
// zero (kClamdStreamEnd) ends the stream.
constexpr size_t kClamdChunk = size_t(1) << 20;
struct ClamdChunkHead {
  unsigned char Bytes[4];
};
constexpr ClamdChunkHead ClamdChunkHeadOf(size_t n) {
  return {{uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}};
}
constexpr ClamdChunkHead kClamdStreamEnd{};

struct ClamdLimits {
  std::chrono::steady_clock::time_point Deadline;
  bool (*Stop)() = nullptr;  // true: give up now (Stopped)
};

// The limits of a call that may take `seconds` from now.
ClamdLimits ClamdLimitsIn(uint32_t seconds, bool (*stop)() = nullptr);

// "clamd ADDRESS", the start of every message about it.
std::string ClamdWhere(const ClamdAddress& a);
std::string ClamdErrnoText(int e);

enum class SocketWait { Ready, Timeout, Stopped, Failed };

// Waits until `fd` is ready for `events` (the events seen in *revents).
SocketWait WaitForSocket(int fd, short events, const ClamdLimits& limits, short* revents = nullptr);

struct ClamdConnection {
  int Fd = -1;        // non-blocking, close-on-exec; -1: see Why
  ClamdResult Why;
};
ClamdConnection ConnectClamd(const ClamdAddress& a, const ClamdLimits& limits);

// Sends all of the two pieces; 0 or the errno that stopped it (ETIMEDOUT,
// ECANCELED for the limits). With `onReadable`, a wait for room also wakes
// when the daemon has sent something, and calls it (false: ECONNRESET).
int SendClamdPieces(int fd, const ClamdLimits& limits, const void* a, size_t an, const void* b,
                    size_t bn, const std::function<bool()>& onReadable = {});
