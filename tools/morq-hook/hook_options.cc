// See hook_options.h.
#include "tools/morq-hook/hook_options.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "dos/host_path.h"

// getcwd runs only on the first call and its result is kept, so that call must come before the run
// changes directory; RunHook makes it early for this.
std::string StartDirectory() {
  static const std::string dir = [] {
    std::vector<char> buf(4096);
    while (getcwd(buf.data(), buf.size()) == nullptr) {
      // ERANGE doubles the buffer, with a last try at 2 MiB; any other error gives an empty
      // string.
      if (errno != ERANGE || buf.size() > (1u << 20)) return std::string();
      buf.resize(buf.size() * 2);
    }
    return std::string(buf.data());
  }();
  return dir;
}

std::string AbsoluteHostPath(const std::string& name) {
  if (name.empty()) return {};
  std::string host;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    if (!HostPath(name, host)) return {};
    if (host[0] == '/') return host;
  }
  // A mapped drive can still give a relative path, which is joined like a plain name.
  const std::string& relative = host.empty() ? name : host;
  if (relative[0] == '/') return relative;
  // A start directory that cannot be named (removed meanwhile) resolves nothing.
  return StartDirectory().empty() ? std::string() : StartDirectory() + "/" + relative;
}
