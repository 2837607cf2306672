// See clamd_socket.h.
#include "scan/clamd_socket.h"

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
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;
// The longest single poll, and so about the longest a stop request waits to be noticed.
constexpr auto kSlice = std::chrono::milliseconds(100);
}  // namespace

std::string ClamdWhere(const ClamdAddress& a) { return "clamd " + a.Text; }

std::string ClamdErrnoText(int e) { return std::strerror(e); }

ClamdLimits ClamdLimitsIn(uint32_t seconds, bool (*stop)()) {
  // A steady clock keeps the deadline in place when the system time is set.
  return {Clock::now() + std::chrono::seconds(seconds), stop};
}

// Waits until `fd` is ready for `events`, in slices that ask the stop test.
SocketWait WaitForSocket(int fd, short events, const ClamdLimits& limits, short* revents) {
  // With 250 ms left and nothing happening, the polls last about 100, 100 and 50 ms; a last one of
  // 0 ms then finds no time left and gives Timeout.
  for (;;) {
    if (limits.Stop && limits.Stop()) return SocketWait::Stopped;
    auto now = Clock::now();
    // Readiness is still taken at the deadline: what came in time counts.
    auto left = limits.Deadline > now ? limits.Deadline - now : Clock::duration::zero();
    auto slice = std::min<Clock::duration>(left, kSlice);
    pollfd p{fd, events, 0};
    // Rounded up, because 0.4 ms cut to 0 would make poll return at once and the loop spin until
    // the deadline.
    int ms = int(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
    int n = poll(&p, 1, ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SocketWait::Failed;
    if (n > 0) {
      // poll also reports POLLERR and POLLHUP unasked, so Ready does not promise that the next
      // call succeeds; the caller learns the error from that call.
      if (revents != nullptr) *revents = p.revents;
      return SocketWait::Ready;
    }
    // Uses the time left as it was before the poll, so a timeout is given only after a look made
    // at or past the deadline.
    if (left == Clock::duration::zero()) return SocketWait::Timeout;
  }
}

ClamdConnection ConnectClamd(const ClamdAddress& a, const ClamdLimits& limits) {
  ClamdConnection c;
  // The status of each failure below that sets only Detail.
  c.Why.Status = ClamdStatus::Unreachable;
  sockaddr_storage ss{};
  socklen_t len = 0;
  int family = AF_UNIX;
  if (a.IsUnix) {
    auto* un = reinterpret_cast<sockaddr_un*>(&ss);
    un->sun_family = AF_UNIX;
    // Equal length is refused too, as the terminating zero needs a byte: where sun_path has 108
    // bytes, a path of 107 fits and one of 108 does not.
    if (a.Path.size() >= sizeof(un->sun_path)) {
      c.Why.Detail = ClamdWhere(a) + ": the socket path is too long";
      return c;
    }
    std::memcpy(un->sun_path, a.Path.c_str(), a.Path.size() + 1);
    len = socklen_t(sizeof(sockaddr_un));
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    // Only numeric addresses are taken, IPv4 tried before IPv6. No name is looked up, which could
    // block with no regard to the limits.
    if (inet_pton(AF_INET, a.Host.c_str(), &v4->sin_addr) == 1) {
      family = v4->sin_family = AF_INET;
      v4->sin_port = htons(a.Port);
      len = socklen_t(sizeof(sockaddr_in));
    } else if (inet_pton(AF_INET6, a.Host.c_str(), &v6->sin6_addr) == 1) {
      family = v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(a.Port);
      len = socklen_t(sizeof(sockaddr_in6));
    } else {
      c.Why.Detail = ClamdWhere(a) + ": not a numeric address";
      return c;
    }
  }
  // Non-blocking from the start, so that connect itself cannot outlast the deadline.
  int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    c.Why.Detail = ClamdWhere(a) + ": " + ClamdErrnoText(errno);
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
        c.Why = {ClamdStatus::Stopped, ClamdWhere(a) + ": stopped"};
        return c;
      }
      if (Clock::now() >= limits.Deadline) {
        close(fd);
        c.Why = {ClamdStatus::Timeout, ClamdWhere(a) + ": its queue of connections stayed full"};
        return c;
      }
      // There is no event to poll for while a Unix socket's queue is full, hence the short sleep
      // between tries.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (e == EINPROGRESS) {
      SocketWait w = WaitForSocket(fd, POLLOUT, limits);
      // Writable only means that the attempt is over. SO_ERROR tells whether it succeeded, and a
      // refused connection shows up here.
      int soErr = 0;
      socklen_t soLen = sizeof(soErr);
      if (w == SocketWait::Ready && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &soLen) == 0 &&
          soErr == 0)
        break;
      close(fd);
      if (w == SocketWait::Timeout) c.Why = {ClamdStatus::Timeout, ClamdWhere(a) + ": no connection in time"};
      else if (w == SocketWait::Stopped) c.Why = {ClamdStatus::Stopped, ClamdWhere(a) + ": stopped"};
      else c.Why.Detail = ClamdWhere(a) + ": " + ClamdErrnoText(soErr ? soErr : errno);
      return c;
    }
    close(fd);
    c.Why.Detail = ClamdWhere(a) + ": " + ClamdErrnoText(e);
    return c;
  }
  c.Fd = fd;
  return c;
}

// Sends all of the two pieces; 0 or the errno that stopped it, ETIMEDOUT or
// ECANCELED for the limits.
int SendClamdPieces(int fd, const ClamdLimits& limits, const void* a, size_t an, const void* b,
               size_t bn, const std::function<bool()>& onReadable) {
  // iovec has no const form; sendmsg only reads the bytes, so the casts do no harm.
  iovec iov[2] = {{const_cast<void*>(a), an}, {const_cast<void*>(b), bn}};
  // The first piece with bytes left. Empty pieces are stepped over, so b may be null when bn is 0.
  size_t first = 0;
  while (first < 2) {
    if (iov[first].iov_len == 0) {
      ++first;
      continue;
    }
    msghdr m{};
    m.msg_iov = iov + first;
    m.msg_iovlen = 2 - first;
    // MSG_NOSIGNAL turns a closed peer into EPIPE here instead of a signal that would end the
    // process.
    ssize_t n = sendmsg(fd, &m, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      short got = 0;
      SocketWait w = WaitForSocket(fd, onReadable ? POLLOUT | POLLIN : POLLOUT, limits, &got);
      // onReadable has to take what has arrived: bytes left unread would make the next wait return
      // at once, again and again, while there is still no room to send.
      if (w == SocketWait::Ready && (got & (POLLIN | POLLHUP)) != 0 && onReadable && !onReadable())
        return ECONNRESET;
      if (w == SocketWait::Timeout) return ETIMEDOUT;
      if (w == SocketWait::Stopped) return ECANCELED;
      if (w == SocketWait::Failed) return errno;
      continue;
    }
    // A send may stop inside either piece. With pieces of 4 and 100 bytes and 10 sent, the first
    // is used up, 6 count toward the second, and the next round starts there with 94 left.
    size_t done = size_t(n);
    while (first < 2 && done >= iov[first].iov_len) done -= iov[first++].iov_len;
    if (first < 2) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + done;
      iov[first].iov_len -= done;
    }
  }
  return 0;
}
