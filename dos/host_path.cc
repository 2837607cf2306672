// See host_path.h.
#include "dos/host_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

constexpr size_t kRememberedVariants = 256;
thread_local std::unordered_map<std::string, std::string> g_variants;

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Finds the entry of `dir` that matches `component` case-insensitively: the
// exact spelling when it exists, else the first variant in byte order.
// Returns false when there is none.
bool MatchComponent(const std::string& dir, std::string_view component, std::string& found) {
  std::string exact = dir;
  if (exact.empty() || exact.back() != '/') exact += '/';
  exact.append(component);
  if (Exists(exact)) {
    found.assign(component);
    return true;
  }
  // A case variant found once is remembered, so that the many names of one
  // run in the same directories (upper-cased, as the command line gives
  // them) cost two lstat calls each instead of a directory scan. A remembered
  // variant counts only while no exact spelling exists and it still does.
  std::string key = exact;
  if (auto hit = g_variants.find(key); hit != g_variants.end()) {
    std::string variant = exact.substr(0, exact.size() - component.size()) + hit->second;
    if (Exists(variant)) {
      found = hit->second;
      return true;
    }
    g_variants.erase(hit);
  }
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return false;
  bool any = false;
  while (dirent* e = readdir(d)) {
    std::string_view name(e->d_name);
    if (!EqualNoCase(name, component)) continue;
    if (!any || name < found) found.assign(name);
    any = true;
  }
  closedir(d);
  if (any) {
    if (g_variants.size() >= kRememberedVariants) g_variants.clear();
    g_variants.emplace(std::move(key), found);
  }
  return any;
}

// Splits the last component of a file name into name and extension at its
// last ".", as DOS would see it.
void SplitExt(std::string_view s, std::string_view& base, std::string_view& ext) {
  size_t dot = s.rfind('.');
  if (dot == std::string_view::npos) {
    base = s;
    ext = {};
  } else {
    base = s.substr(0, dot);
    ext = s.substr(dot + 1);
  }
}

// One part (name or extension): "*" matches the rest, "?" any one character
// or the end of the part.
bool MatchPart(std::string_view p, std::string_view s) {
  size_t i = 0;
  for (size_t k = 0; k < p.size(); ++k) {
    char pc = p[k];
    if (pc == '*') return true;
    if (pc == '?') {
      if (i < s.size()) ++i;
      continue;
    }
    if (i >= s.size() || Upper(pc) != Upper(s[i])) return false;
    ++i;
  }
  return i == s.size();
}

}  // namespace

bool HostPath(std::string_view dosName, std::string& hostPath) {
  hostPath.clear();
  if (dosName.empty() || dosName.find('\0') != std::string_view::npos) return false;

  std::string base;  // host directory that the first component is taken from
  std::string_view rest = dosName;
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    std::string var = "MORQ_DRIVE_";
    var += Upper(rest[0]);
    const char* root = std::getenv(var.c_str());
    if (root == nullptr || *root == '\0') return false;
    base = root;
    if (base.size() > 1 && base.back() == '/') base.pop_back();
    rest.remove_prefix(2);
  } else if (IsSep(rest[0])) {
    base = "/";
  }

  bool resolving = true;  // false once a component does not exist
  std::string path = base;
  while (!rest.empty()) {
    while (!rest.empty() && IsSep(rest[0])) rest.remove_prefix(1);
    size_t n = 0;
    while (n < rest.size() && !IsSep(rest[n])) ++n;
    std::string_view comp = rest.substr(0, n);
    rest.remove_prefix(n);
    if (comp.empty()) break;
    std::string spelled(comp);
    if (resolving && comp != "." && comp != "..") {
      std::string found;
      if (MatchComponent(path.empty() ? "." : path, comp, found))
        spelled = found;
      else
        resolving = false;
    }
    if (!path.empty() && path.back() != '/') path += '/';
    path += spelled;
  }
  if (path.empty()) path = ".";
  hostPath = std::move(path);
  return true;
}

void SplitDosName(std::string_view dosName, std::string_view& dirPart,
                  std::string_view& lastPart) {
  size_t cut = 0;
  for (size_t i = 0; i < dosName.size(); ++i)
    if (IsSep(dosName[i])) cut = i + 1;
  if (cut == 0 && dosName.size() >= 2 && dosName[1] == ':') cut = 2;
  dirPart = dosName.substr(0, cut);
  lastPart = dosName.substr(cut);
}

bool HasWildcard(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

bool DosWildcardMatch(std::string_view pattern, std::string_view name) {
  std::string_view pb, pe, nb, ne;
  SplitExt(pattern, pb, pe);
  SplitExt(name, nb, ne);
  // "*" alone stands for every name, as "*.*" does.
  if (pattern == "*") return true;
  return MatchPart(pb, nb) && MatchPart(pe, ne);
}

std::vector<std::string> HostMatches(std::string_view dosPattern) {
  std::vector<std::string> out;
  std::string_view dirPart, last;
  SplitDosName(dosPattern, dirPart, last);
  if (last.empty()) return out;
  std::string dir;
  if (dirPart.empty()) {
    dir = ".";
  } else if (!HostPath(dirPart, dir)) {
    return out;
  }
  if (!HasWildcard(last)) {
    std::string found;
    if (MatchComponent(dir, last, found)) out.push_back((dir == "/" ? "" : dir) + "/" + found);
    return out;
  }
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (DosWildcardMatch(last, name)) names.emplace_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (auto& n : names) out.push_back((dir == "/" ? "" : dir) + "/" + n);
  return out;
}
