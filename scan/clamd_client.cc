// See clamd_client.h.
#include "scan/clamd_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;
using Wait = SocketWait;

// Talks to the daemon in zero-terminated commands and replies, either as one command on its own
// connection or as a stream of chunks. Command connects, sends, reads and closes for ClamdPing and
// ClamdVersion. ClamdStream keeps its connection from Begin through Send and End to Result, and
// Settle fixes the outcome and closes it. Both ways read through ReadReply, whose Clean means only
// that a reply arrived; the callers still have to judge its text.
std::string Where(const ClamdAddress& a) { return ClamdWhere(a); }
std::string ErrnoText(int e) { return ClamdErrnoText(e); }
Wait WaitFor(int fd, short events, const ClamdLimits& limits) { return WaitForSocket(fd, events, limits); }
ClamdConnection Connect(const ClamdAddress& a, const ClamdLimits& limits) { return ConnectClamd(a, limits); }
int SendPieces(int fd, const ClamdLimits& limits, const void* a, size_t an, const void* b, size_t bn) {
  return SendClamdPieces(fd, limits, a, an, b, bn);
}

// Reads up to the reply's terminating zero, the end of the connection or
// kMaxClamdReply + 1 bytes.
ClamdResult ReadReply(int fd, const ClamdLimits& limits, const std::string& where,
                      std::string& reply) {
  reply.clear();
  char buf[512];
  // A peer that closed with bytes of ours unread is reported once as a
  // reset, and what it wrote before is still there to read after it.
  bool resetSeen = false;
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      reply.append(buf, size_t(n));
      // The zero may come in any read, so the whole text gathered so far is searched. Whatever
      // follows the zero is dropped.
      if (reply.find('\0') != std::string::npos) {
        reply.resize(reply.find('\0'));
        return {ClamdStatus::Clean, ""};
      }
      if (reply.size() > kMaxClamdReply) return {ClamdStatus::ErrorReply, where + ": a reply too long"};
      continue;
    }
    if (n == 0) {
      // A reply that ends with the connection instead of a zero is accepted as it stands.
      if (!reply.empty()) return {ClamdStatus::Clean, ""};
      return {ClamdStatus::Lost, where + ": the daemon closed the connection without a reply"};
    }
    if (errno == EINTR) continue;
    if (errno == ECONNRESET && !resetSeen) {
      resetSeen = true;
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      return {ClamdStatus::Lost, where + ": " + ErrnoText(errno)};
    // Reached only when recv has nothing to give yet. When the socket becomes ready the loop goes
    // back to recv, while the deadline and the stop test end it here.
    Wait w = WaitFor(fd, POLLIN, limits);
    if (w == Wait::Timeout) return {ClamdStatus::Timeout, where + ": no answer in time"};
    if (w == Wait::Stopped) return {ClamdStatus::Stopped, where + ": stopped"};
    if (w == Wait::Failed) return {ClamdStatus::Lost, where + ": " + ErrnoText(errno)};
  }
}

ClamdResult Command(const ClamdAddress& a, std::string_view command, const ClamdLimits& limits,
                    std::string& reply) {
  ClamdConnection c = Connect(a, limits);
  if (c.Fd < 0) return c.Why;
  // The leading z asks for zero-terminated framing in both directions: "PING" goes out as the six
  // bytes "zPING" and a zero.
  std::string text = "z" + std::string(command) + '\0';
  int e = SendPieces(c.Fd, limits, text.data(), text.size(), nullptr, 0);
  ClamdResult r;
  if (e == ETIMEDOUT) r = {ClamdStatus::Timeout, Where(a) + ": no answer in time"};
  else if (e == ECANCELED) r = {ClamdStatus::Stopped, Where(a) + ": stopped"};
  else if (e != 0) r = {ClamdStatus::Lost, Where(a) + ": " + ErrnoText(e)};
  else r = ReadReply(c.Fd, limits, Where(a), reply);
  close(c.Fd);
  return r;
}

}  // namespace

ClamdResult ClamdPing(const ClamdAddress& address, const ClamdLimits& limits) {
  std::string reply;
  ClamdResult r = Command(address, "PING", limits, reply);
  // Clean from Command says only that some text came back, so the text itself is compared here.
  if (r.Status == ClamdStatus::Clean && reply != "PONG")
    r = {ClamdStatus::ErrorReply, Where(address) + ": \"" + ReplyText(reply) + "\" to PING"};
  return r;
}

ClamdResult ClamdVersion(const ClamdAddress& address, const ClamdLimits& limits) {
  std::string reply;
  ClamdResult r = Command(address, "VERSION", limits, reply);
  if (r.Status != ClamdStatus::Clean) return r;
  if (!reply.empty() && reply.back() == '\n') reply.pop_back();
  if (reply.empty() || reply.ends_with(" ERROR"))
    return {ClamdStatus::ErrorReply, Where(address) + ": \"" + ReplyText(reply) + "\" to VERSION"};
  return {ClamdStatus::Clean, ReplyText(reply)};
}

ClamdStream::~ClamdStream() {
  if (fd_ >= 0) close(fd_);
}

// Replaces result_, and with it the address that Begin left in Detail, so callers that need the
// address later copy it first. The constant false lets a failing step return this call directly.
// Setting fd_ to -1 keeps the destructor from closing the descriptor a second time.
bool ClamdStream::Settle(ClamdStatus status, std::string detail) {
  settled_ = true;
  result_ = {status, std::move(detail)};
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  return false;
}

bool ClamdStream::Begin(const ClamdAddress& address, const ClamdLimits& limits) {
  limits_ = limits;
  // Until the stream is settled, Detail holds the address that prefixes the error messages.
  result_.Detail = Where(address);
  ClamdConnection c = Connect(address, limits);
  if (c.Fd < 0) return Settle(c.Why.Status, c.Why.Detail);
  fd_ = c.Fd;
  static constexpr char kCommand[] = "zINSTREAM";
  // sizeof counts the literal's terminating zero, which the protocol needs: 10 bytes for nine
  // letters.
  return SendAll(kCommand, sizeof kCommand, nullptr, 0);
}

void ClamdStream::ReadReplyAfterBreak() {
  // The daemon answers a stream past its limit at once and closes: its
  // reply is what it has to say.
  std::string reply;
  ClamdLimits now = limits_;
  // The connection is already broken, so a reply gets one second at most: with 30 s left the wait
  // is 1 s, with 0.2 s left it stays 0.2 s.
  now.Deadline = std::min(limits_.Deadline, Clock::now() + std::chrono::seconds(1));
  ClamdResult r = ReadReply(fd_, now, result_.Detail, reply);
  std::string where = result_.Detail;
  if (r.Status == ClamdStatus::Clean && !reply.empty()) {
    ClamdResult parsed = ParseStreamReply(reply);
    // A Found detail is passed on bare, while other outcomes get the address in front. Result
    // keeps to the same rule except that it leaves Clean bare too.
    Settle(parsed.Status, parsed.Status == ClamdStatus::Found ? parsed.Detail
                                                            : where + ": " + parsed.Detail);
    replied_ = true;
    return;
  }
  Settle(ClamdStatus::Lost, where + ": the daemon closed the connection while the stream was sent");
}

bool ClamdStream::SendAll(const void* a, size_t an, const void* b, size_t bn) {
  if (settled_) return false;
  int e = SendPieces(fd_, limits_, a, an, b, bn);
  if (e == 0) return true;
  if (e == ETIMEDOUT) return Settle(ClamdStatus::Timeout, result_.Detail + ": the daemon took no more bytes in time");
  if (e == ECANCELED) return Settle(ClamdStatus::Stopped, result_.Detail + ": stopped");
  // The peer has closed its side, but may have written a reply first, so that is looked for before
  // the stream is given up as lost.
  if (e == EPIPE || e == ECONNRESET) {
    ReadReplyAfterBreak();
    return false;
  }
  return Settle(ClamdStatus::Lost, result_.Detail + ": " + ErrnoText(e));
}

bool ClamdStream::Send(const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  // An empty buffer sends nothing, which matters because a chunk of length zero would end the
  // stream. With the 1 MiB limit, 2.5 MiB go out as chunks of 1, 1 and 0.5 MiB.
  while (size > 0) {
    const size_t n = std::min(size, kClamdChunk);
    const ClamdChunkHead head = ClamdChunkHeadOf(n);
    if (!SendAll(head.Bytes, sizeof head.Bytes, p, n)) return false;
    // Counts payload only, without the length heads, and only once the whole chunk has been sent.
    sent_ += n;
    p += n;
    size -= n;
  }
  return !settled_;
}

bool ClamdStream::End() {
  if (!SendAll(kClamdStreamEnd.Bytes, sizeof kClamdStreamEnd.Bytes, nullptr, 0)) return false;
  ended_ = true;
  return true;
}

ClamdResult ClamdStream::Result() {
  // A settled outcome comes first, so a failure during sending is reported even though End did not
  // succeed, and repeated calls return the same result without reading again.
  if (settled_) return result_;
  // This answer is not recorded, so the stream stays open and can still be continued and ended.
  if (!ended_) return {ClamdStatus::Lost, result_.Detail + ": the stream was not ended"};
  if (replied_) return result_;
  std::string where = result_.Detail, reply;
  ClamdResult r = ReadReply(fd_, limits_, where, reply);
  replied_ = true;
  if (r.Status != ClamdStatus::Clean) {
    Settle(r.Status, r.Detail);
    return result_;
  }
  ClamdResult parsed = ParseStreamReply(reply);
  if (parsed.Status != ClamdStatus::Found && parsed.Status != ClamdStatus::Clean)
    parsed.Detail = where + ": " + parsed.Detail;
  Settle(parsed.Status, parsed.Detail);  // closes the connection; the result stays
  return result_;
}
