// See clamd_session.h.
#include "scan/clamd_session.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Streams sent and not yet answered, at most: the daemon queues each, so a
// long run of small members waits for answers rather than fill its queue.
constexpr size_t kMostDue = 32;

}  // namespace

ClamdSession::~ClamdSession() {
  if (fd_ >= 0) close(fd_);
}

// Returns false in every case, so a caller can fail and return in one statement. Only the first
// reason is kept: a later call, such as SendAll's after a reply already ended the session, changes
// nothing in failure_.
bool ClamdSession::Fail(uint32_t id, ClamdStatus status, std::string detail) {
  if (!failed_) {
    failed_ = true;
    failure_ = {id, {status, std::move(detail)}};
  }
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  return false;
}

bool ClamdSession::Open(const ClamdAddress& address, uint32_t timeoutSeconds, bool (*stop)()) {
  address_ = address;
  timeout_ = timeoutSeconds;
  // The stop test is kept in limits_ and handed on from there each time a later call renews the
  // deadline.
  limits_ = ClamdLimitsIn(timeout_, stop);
  return Connect();
}

bool ClamdSession::Connect() {
  ClamdConnection c = ConnectClamd(address_, limits_);
  if (c.Fd < 0) return Fail(0, c.Why.Status, c.Why.Detail);
  fd_ = c.Fd;
  idle_ = false;
  // Bytes left from the previous connection must not be joined to the first reply of this one.
  in_.clear();
  // The daemon counts from 1 again on a new connection. After three streams nextId_ is 4 and
  // offset_ becomes 3, so its reply "1: ..." is matched to stream 4.
  offset_ = nextId_ - 1;
  static constexpr char kCommand[] = "zIDSESSION";
  // sizeof counts the literal's terminating zero, which is the end mark of a command in the z
  // form.
  return SendAll(kCommand, sizeof kCommand, nullptr, 0);
}

// Replies arrive cut anywhere: in_ may hold several whole ones and the start of another. The loop
// takes each one up to its zero and leaves the rest for the next read.
bool ClamdSession::TakeReplies() {
  for (;;) {
    const size_t end = in_.find('\0');
    if (end == std::string::npos) {
      // Without a zero in sight the buffer may not grow past the longest reply, so a daemon that
      // never ends one cannot fill memory.
      if (in_.size() > kMaxClamdReply)
        return Fail(0, ClamdStatus::ErrorReply, ClamdWhere(address_) + ": a reply too long");
      return true;
    }
    uint32_t id = 0;
    // The view points into in_, so the reply is parsed before the erase; r holds its own copy of
    // the text.
    ClamdResult r = ParseSessionReply(std::string_view(in_).substr(0, end), id);
    in_.erase(0, end + 1);
    // 0 stays 0, as it means a reply without a number and must not turn into the number of an
    // earlier stream.
    if (id != 0) id += offset_;
    auto due = std::find(due_.begin(), due_.end(), id);
    if (id != 0 && due == due_.end() && id == open_) {
      // The daemon answers a stream past its limit while it is still sent.
      open_ = 0;
    } else if (due == due_.end()) {
      return Fail(0, ClamdStatus::ErrorReply,
                  ClamdWhere(address_) + ": " +
                      (id == 0 ? r.Detail : "an answer to no stream sent (" + std::to_string(id) + ")"));
    } else {
      due_.erase(due);
    }
    // Any status but Clean or Found ends the whole session, with the stream's number in the
    // failure. Answers already in answers_ stay there to be taken.
    if (r.Status != ClamdStatus::Clean && r.Status != ClamdStatus::Found)
      return Fail(id, r.Status, ClamdWhere(address_) + ": " + r.Detail);
    answers_.push_back({id, std::move(r)});
  }
}

bool ClamdSession::ReadAvailable() {
  if (failed_) return false;
  // No socket and no failure means that the daemon closed an idle session; BeginStream connects
  // again.
  if (fd_ < 0) return true;
  char buf[512];
  for (;;) {
    // Reads until the socket has nothing more, so one call takes in everything that has arrived
    // without ever blocking.
    ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      in_.append(buf, size_t(n));
      // On failure the socket is already closed, so the loop must not go round to recv again.
      if (!TakeReplies()) return false;
      continue;
    }
    if (n == 0) {
      if (!due_.empty() || open_ != 0)
        return Fail(0, ClamdStatus::Lost, ClamdWhere(address_) + ": the daemon closed the session");
      // Nothing is owed: the daemon ended an idle session.
      idle_ = true;
      close(fd_);
      fd_ = -1;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    if (errno == ECONNRESET)
      return Fail(0, ClamdStatus::Lost, ClamdWhere(address_) + ": the daemon closed the session");
    return Fail(0, ClamdStatus::Lost, ClamdWhere(address_) + ": " + ClamdErrnoText(errno));
  }
}

bool ClamdSession::WaitForReply() {
  // Each answer may take the timeout: a scan's time is counted per scan.
  limits_ = ClamdLimitsIn(timeout_, limits_.Stop);
  const size_t before = answers_.size() + due_.size();
  while (!failed_ && answers_.size() + due_.size() == before && !due_.empty()) {
    short got = 0;
    SocketWait w = WaitForSocket(fd_, POLLIN, limits_, &got);
    // due_ is in the order the streams ended, so its front is the one that has been due longest.
    if (w == SocketWait::Timeout) return Fail(due_.front(), ClamdStatus::Timeout, ClamdWhere(address_) + ": no answer in time");
    if (w == SocketWait::Stopped) return Fail(0, ClamdStatus::Stopped, ClamdWhere(address_) + ": stopped");
    if (w == SocketWait::Failed) return Fail(0, ClamdStatus::Lost, ClamdWhere(address_) + ": " + ClamdErrnoText(errno));
    if (!ReadAvailable()) return false;
  }
  return !failed_;
}

bool ClamdSession::SendAll(const void* a, size_t an, const void* b, size_t bn) {
  if (failed_) return false;
  // Replies are read while the send waits for room. They can change open_, due_ and answers_ or
  // end the session, so callers look at that state again afterwards.
  const int e = SendClamdPieces(fd_, limits_, a, an, b, bn, [this] { return ReadAvailable(); });
  if (e == 0) return true;
  if (failed_) return false;  // a reply read while waiting ended it
  if (e == ETIMEDOUT)
    return Fail(open_, ClamdStatus::Timeout, ClamdWhere(address_) + ": the daemon took no more bytes in time");
  if (e == ECANCELED) return Fail(0, ClamdStatus::Stopped, ClamdWhere(address_) + ": stopped");
  if (e == EPIPE || e == ECONNRESET) {
    // The daemon may have said why before it closed.
    (void)ReadAvailable();
    // If the read above found a reason, that one stands, since Fail keeps the first.
    return Fail(open_, ClamdStatus::Lost, ClamdWhere(address_) + ": the daemon closed the session while a stream was sent");
  }
  return Fail(open_, ClamdStatus::Lost, ClamdWhere(address_) + ": " + ClamdErrnoText(e));
}

uint32_t ClamdSession::BeginStream() {
  // Reading first shows whether the daemon has closed an idle session, before a command is written
  // to a dead socket.
  if (failed_ || (fd_ >= 0 && !ReadAvailable())) return 0;
  limits_ = ClamdLimitsIn(timeout_, limits_.Stop);
  if (idle_ && !Connect()) return 0;
  while (due_.size() >= kMostDue)
    if (!WaitForReply()) return 0;
  static constexpr char kCommand[] = "zINSTREAM";
  // Set before the command goes out, so that a reply read during the send already finds its
  // stream.
  open_ = nextId_++;
  if (!SendAll(kCommand, sizeof kCommand, nullptr, 0)) return 0;
  return open_;
}

// Cuts the data into chunks: 2.5 MiB goes as 1 MiB, 1 MiB and 0.5 MiB. Size 0 sends nothing, which
// matters because a chunk of length zero would end the stream.
bool ClamdSession::Send(const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    // Asked again for each chunk, since a reply read during the last send may have answered the
    // stream and cleared open_.
    if (failed_ || open_ == 0) return false;
    const size_t n = std::min(size, kClamdChunk);
    const ClamdChunkHead head = ClamdChunkHeadOf(n);
    if (!SendAll(head.Bytes, sizeof head.Bytes, p, n)) return false;
    // Counts the data of chunks sent whole, without their four-byte lengths.
    sent_ += n;
    p += n;
    size -= n;
  }
  return !failed_;
}

bool ClamdSession::EndStream() {
  if (failed_ || open_ == 0) return false;
  if (!SendAll(kClamdStreamEnd.Bytes, sizeof kClamdStreamEnd.Bytes, nullptr, 0)) return false;
  due_.push_back(open_);
  open_ = 0;
  return true;
}

bool ClamdSession::Close() {
  if (failed_) return false;
  while (!due_.empty())
    if (!WaitForReply()) return false;
  if (fd_ >= 0) {
    static constexpr char kEnd[] = "zEND";
    (void)SendClamdPieces(fd_, limits_, kEnd, sizeof kEnd, nullptr, 0);
    close(fd_);
    fd_ = -1;
  }
  return true;
}

std::vector<ClamdSession::Answer> ClamdSession::TakeAnswers() {
  std::vector<Answer> out;
  // The swap leaves answers_ empty, so each answer is handed out once. This works after a failure
  // too.
  out.swap(answers_);
  return out;
}
