// Where ClamAV's daemon (clamd) listens, as MORQ.INI's [scan] clamd names
// it: an absolute path is a Unix socket (Debian: /run/clamav/clamd.ctl);
// HOST:PORT is a TCP port on a loopback address (127.0.0.0/8, localhost,
// ::1 written [::1]:PORT). Uploads never leave the machine: any other host
// is refused. No name is looked up (no resolver in a static program).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct ClamdAddress {
  bool IsUnix = true;
  std::string Path;  // the socket, when IsUnix
  std::string Host;  // a numeric loopback address otherwise ("127.0.0.1", "::1")
  uint16_t Port = 0;
  std::string Text;  // as written, for messages
};

// Reads `text` into `out`; false with the reason (for a warning line).
[[nodiscard]] bool ParseClamdAddress(std::string_view text, ClamdAddress& out, std::string& why);
