// See progress.h.
#include "tools/morq-index/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "members/base/member_text.h"

Progress::Progress()
    : tty_(isatty(STDERR_FILENO) != 0),
      start_(std::chrono::steady_clock::now()),
      last_(start_ - std::chrono::seconds(1)) {}

double Progress::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::Step(uint64_t files, const std::string& current) {
  if (!tty_) return;
  auto now = std::chrono::steady_clock::now();
  if (now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  winsize ws{};
  size_t width = ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20 ? ws.ws_col : 80;
  double secs = Seconds();
  char head[96];
  std::snprintf(head, sizeof head, "%llu files, %.0f/s  ", static_cast<unsigned long long>(files),
                secs > 0 ? double(files) / secs : 0.0);
  std::string line = head;
  size_t room = width - 1 > line.size() ? width - 1 - line.size() : 0;
  // The end of a long path says more than its start.
  if (current.size() > room)
    line += room > 3 ? "..." + current.substr(current.size() - (room - 3)) : "";
  else
    line += current;
  // The progress line only informs a person at a terminal: a write that
  // fails loses nothing the summary does not say again.
  (void)std::fprintf(stderr, "\r%s\033[K", PrintableText(line).c_str());
  (void)std::fflush(stderr);
  drawn_ = true;
}

void Progress::Clear() {
  if (!drawn_) return;
  (void)std::fprintf(stderr, "\r\033[K");
  (void)std::fflush(stderr);
  drawn_ = false;
}
