// See clamd_address.h.
#include "scan/clamd_address.h"

#include <arpa/inet.h>
#include <sys/un.h>

namespace {

// Reads a configured daemon address into either a Unix socket path or a numeric loopback host with
// a port. A leading slash decides for the path; other text is split into host and port, which
// ReadPort and IsLoopback check in turn. On failure the reason is set and the output may be partly
// filled, so it counts only after true.
bool ReadPort(std::string_view digits, uint16_t& port) {
  // Five digits give at most 99999, so the sum cannot overflow before the range test.
  if (digits.empty() || digits.size() > 5) return false;
  uint32_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + uint32_t(c - '0');
  }
  if (n == 0 || n > 65535) return false;
  port = uint16_t(n);
  return true;
}

bool IsLoopback(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace

bool ParseClamdAddress(std::string_view text, ClamdAddress& out, std::string& why) {
  out = ClamdAddress{};
  out.Text = std::string(text);
  if (text.empty()) return why = "no address given", false;
  if (text.front() == '/') {
    // sun_path holds the path and its terminating zero.
    if (text.size() >= sizeof(sockaddr_un{}.sun_path))
      return why = "the socket path is longer than a Unix socket allows", false;
    if (text.find('\0') != std::string_view::npos) return why = "the path holds a zero byte", false;
    out.IsUnix = true;
    out.Path = std::string(text);
    return true;
  }
  // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:3310"
  // gives "[::1]" and 3310.
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos)
    return why = "neither an absolute socket path nor HOST:PORT", false;
  std::string_view host = text.substr(0, colon);
  if (!ReadPort(text.substr(colon + 1), out.Port))
    return why = "\"" + std::string(text.substr(colon + 1)) + "\" is not a port 1-65535", false;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  out.Host = host == "localhost" ? "127.0.0.1" : std::string(host);
  if (!IsLoopback(out.Host))
    return why = "\"" + std::string(host) +
                 "\" is not a loopback address (127.0.0.1, localhost, [::1]): uploads stay on "
                 "this machine",
           false;
  out.IsUnix = false;
  return true;
}
