// See clamd_client.h.
#include "scan/clamd_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxChunk = size_t(1) << 20;
constexpr auto kSlice = std::chrono::milliseconds(100);

std::string Where(const ClamdAddress& a) { return "clamd " + a.Text; }

std::string ErrnoText(int e) { return std::strerror(e); }

enum class Wait { Ready, Timeout, Stopped, Failed };

// Waits until `fd` is ready for `events`, in slices that ask the stop test.
Wait WaitFor(int fd, short events, const ClamdLimits& limits) {
  for (;;) {
    if (limits.Stop && limits.Stop()) return Wait::Stopped;
    auto now = Clock::now();
    // Readiness is still taken at the deadline: what came in time counts.
    auto left = limits.Deadline > now ? limits.Deadline - now : Clock::duration::zero();
    auto slice = std::min<Clock::duration>(left, kSlice);
    pollfd p{fd, events, 0};
    int ms = int(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
    int n = poll(&p, 1, ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Wait::Failed;
    if (n > 0) return Wait::Ready;
    if (left == Clock::duration::zero()) return Wait::Timeout;
  }
}

struct Connection {
  int Fd = -1;
  ClamdResult Why;
};

Connection Connect(const ClamdAddress& a, const ClamdLimits& limits) {
  Connection c;
  c.Why.Status = ClamdStatus::Unreachable;
  sockaddr_storage ss{};
  socklen_t len = 0;
  int family = AF_UNIX;
  if (a.IsUnix) {
    auto* un = reinterpret_cast<sockaddr_un*>(&ss);
    un->sun_family = AF_UNIX;
    if (a.Path.size() >= sizeof(un->sun_path)) {
      c.Why.Detail = Where(a) + ": the socket path is too long";
      return c;
    }
    std::memcpy(un->sun_path, a.Path.c_str(), a.Path.size() + 1);
    len = socklen_t(sizeof(sockaddr_un));
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (inet_pton(AF_INET, a.Host.c_str(), &v4->sin_addr) == 1) {
      family = v4->sin_family = AF_INET;
      v4->sin_port = htons(a.Port);
      len = socklen_t(sizeof(sockaddr_in));
    } else if (inet_pton(AF_INET6, a.Host.c_str(), &v6->sin6_addr) == 1) {
      family = v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(a.Port);
      len = socklen_t(sizeof(sockaddr_in6));
    } else {
      c.Why.Detail = Where(a) + ": not a numeric address";
      return c;
    }
  }
  int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    c.Why.Detail = Where(a) + ": " + ErrnoText(errno);
    return c;
  }
  for (;;) {
    if (connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0) break;
    int e = errno;
    if (e == EINTR) continue;
    if (e == EAGAIN && a.IsUnix) {
      // The daemon's queue of connections is full: try again until the deadline.
      if (limits.Stop && limits.Stop()) {
        close(fd);
        c.Why = {ClamdStatus::Stopped, Where(a) + ": stopped"};
        return c;
      }
      if (Clock::now() >= limits.Deadline) {
        close(fd);
        c.Why = {ClamdStatus::Timeout, Where(a) + ": its queue of connections stayed full"};
        return c;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (e == EINPROGRESS) {
      Wait w = WaitFor(fd, POLLOUT, limits);
      int soErr = 0;
      socklen_t soLen = sizeof(soErr);
      if (w == Wait::Ready && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &soLen) == 0 &&
          soErr == 0)
        break;
      close(fd);
      if (w == Wait::Timeout) c.Why = {ClamdStatus::Timeout, Where(a) + ": no connection in time"};
      else if (w == Wait::Stopped) c.Why = {ClamdStatus::Stopped, Where(a) + ": stopped"};
      else c.Why.Detail = Where(a) + ": " + ErrnoText(soErr ? soErr : errno);
      return c;
    }
    close(fd);
    c.Why.Detail = Where(a) + ": " + ErrnoText(e);
    return c;
  }
  c.Fd = fd;
  return c;
}

// Sends all of the two pieces; 0 or the errno that stopped it, ETIMEDOUT or
// ECANCELED for the limits.
int SendPieces(int fd, const ClamdLimits& limits, const void* a, size_t an, const void* b,
               size_t bn) {
  iovec iov[2] = {{const_cast<void*>(a), an}, {const_cast<void*>(b), bn}};
  size_t first = 0;
  while (first < 2) {
    if (iov[first].iov_len == 0) {
      ++first;
      continue;
    }
    msghdr m{};
    m.msg_iov = iov + first;
    m.msg_iovlen = 2 - first;
    ssize_t n = sendmsg(fd, &m, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      Wait w = WaitFor(fd, POLLOUT, limits);
      if (w == Wait::Timeout) return ETIMEDOUT;
      if (w == Wait::Stopped) return ECANCELED;
      if (w == Wait::Failed) return errno;
      continue;
    }
    size_t done = size_t(n);
    while (first < 2 && done >= iov[first].iov_len) done -= iov[first++].iov_len;
    if (first < 2) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + done;
      iov[first].iov_len -= done;
    }
  }
  return 0;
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
      if (reply.find('\0') != std::string::npos) {
        reply.resize(reply.find('\0'));
        return {ClamdStatus::Clean, ""};
      }
      if (reply.size() > kMaxClamdReply) return {ClamdStatus::ErrorReply, where + ": a reply too long"};
      continue;
    }
    if (n == 0) {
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
    Wait w = WaitFor(fd, POLLIN, limits);
    if (w == Wait::Timeout) return {ClamdStatus::Timeout, where + ": no answer in time"};
    if (w == Wait::Stopped) return {ClamdStatus::Stopped, where + ": stopped"};
    if (w == Wait::Failed) return {ClamdStatus::Lost, where + ": " + ErrnoText(errno)};
  }
}

ClamdResult Command(const ClamdAddress& a, std::string_view command, const ClamdLimits& limits,
                    std::string& reply) {
  Connection c = Connect(a, limits);
  if (c.Fd < 0) return c.Why;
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

ClamdLimits ClamdLimitsIn(uint32_t seconds, bool (*stop)()) {
  return {Clock::now() + std::chrono::seconds(seconds), stop};
}

ClamdResult ClamdPing(const ClamdAddress& address, const ClamdLimits& limits) {
  std::string reply;
  ClamdResult r = Command(address, "PING", limits, reply);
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

bool ClamdStream::Settle(ClamdStatus status, std::string detail) {
  settled_ = true;
  result_ = {status, std::move(detail)};
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  return false;
}

bool ClamdStream::Begin(const ClamdAddress& address, const ClamdLimits& limits) {
  limits_ = limits;
  result_.Detail = Where(address);
  Connection c = Connect(address, limits);
  if (c.Fd < 0) return Settle(c.Why.Status, c.Why.Detail);
  fd_ = c.Fd;
  static constexpr char kCommand[] = "zINSTREAM";
  return SendAll(kCommand, sizeof kCommand, nullptr, 0);
}

void ClamdStream::ReadReplyAfterBreak() {
  // The daemon answers a stream past its limit at once and closes: its
  // reply is what it has to say.
  std::string reply;
  ClamdLimits now = limits_;
  now.Deadline = std::min(limits_.Deadline, Clock::now() + std::chrono::seconds(1));
  ClamdResult r = ReadReply(fd_, now, result_.Detail, reply);
  std::string where = result_.Detail;
  if (r.Status == ClamdStatus::Clean && !reply.empty()) {
    ClamdResult parsed = ParseStreamReply(reply);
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
  if (e == EPIPE || e == ECONNRESET) {
    ReadReplyAfterBreak();
    return false;
  }
  return Settle(ClamdStatus::Lost, result_.Detail + ": " + ErrnoText(e));
}

bool ClamdStream::Send(const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    size_t n = std::min(size, kMaxChunk);
    unsigned char head[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    if (!SendAll(head, sizeof head, p, n)) return false;
    sent_ += n;
    p += n;
    size -= n;
  }
  return !settled_;
}

bool ClamdStream::End() {
  static constexpr unsigned char kLast[4] = {0, 0, 0, 0};
  if (!SendAll(kLast, sizeof kLast, nullptr, 0)) return false;
  ended_ = true;
  return true;
}

ClamdResult ClamdStream::Result() {
  if (settled_) return result_;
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
