// Many zINSTREAM scans on one connection to ClamAV's daemon: zIDSESSION,
// then for each stream zINSTREAM, its chunks and the closing zero length,
// each answered "N: <reply>" where N is the stream's request number, in the
// order the daemon finishes them; zEND closes the session. The replies are
// read while the streams are sent (whenever the daemon has sent some, and
// whenever a send has to wait), so that neither side waits on the other.
// Every wait is bounded: `timeout` seconds from the start of each stream,
// and for each answer waited for. The daemon closes a session that stays
// idle past its ReadTimeout: when every stream sent was answered, the next
// stream opens a new one (stream numbers go on counting). Any other
// failure (no daemon, a timeout, the daemon's size limit, an error reply, a
// lost connection) ends the session; what was answered before it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scan/clamd_address.h"
#include "scan/clamd_reply.h"
#include "scan/clamd_socket.h"

class ClamdSession {
 public:
  struct Answer {
    uint32_t Id = 0;  // the stream's request number
    ClamdResult Result;
  };

  ClamdSession() = default;
  ~ClamdSession();
  ClamdSession(const ClamdSession&) = delete;
  ClamdSession& operator=(const ClamdSession&) = delete;

  // Connects and starts the session; false when it failed (Failure says why).
  [[nodiscard]] bool Open(const ClamdAddress& address, uint32_t timeoutSeconds, bool (*stop)());
  // Starts the next stream: its number (unique in this session, the
  // daemon's request number on the first connection), 0 once it failed.
  [[nodiscard]] uint32_t BeginStream();
  [[nodiscard]] bool Send(const void* data, size_t size);
  [[nodiscard]] bool EndStream();
  // Sends zEND and reads the replies still due, until the timeout; false
  // when the session failed at any point.
  bool Close();

  // The answers read so far, taken.
  std::vector<Answer> TakeAnswers();
  bool Failed() const { return failed_; }
  // Why the session failed; for a stream the daemon refused (its size
  // limit), Id names it.
  const Answer& Failure() const { return failure_; }
  uint64_t BytesSent() const { return sent_; }

 private:
  bool Fail(uint32_t id, ClamdStatus status, std::string detail);
  bool Connect();
  bool SendAll(const void* a, size_t an, const void* b, size_t bn);
  // Reads what the daemon has sent without waiting; false once failed.
  bool ReadAvailable();
  // Takes each whole reply out of the buffer.
  bool TakeReplies();
  // Waits for a reply until the deadline.
  bool WaitForReply();

  int fd_ = -1;
  ClamdAddress address_;
  uint32_t timeout_ = 30;
  ClamdLimits limits_;
  bool failed_ = false;
  Answer failure_;
  uint32_t nextId_ = 1;
  uint32_t offset_ = 0;    // stream numbers before this connection
  bool idle_ = false;      // the daemon closed the idle connection
  uint32_t open_ = 0;      // the stream being sent (0: none)
  std::vector<uint32_t> due_;  // streams ended and not yet answered
  std::vector<Answer> answers_;
  std::string in_;         // reply bytes not yet taken
  uint64_t sent_ = 0;
};
