// See host_path.h.
#include "dos/host_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "dos/ascii_case.h"

namespace {

// Directories whose case index is kept, and the most entries one may have
// (KeepLargeDirectoryIndexes raises it).
constexpr size_t kIndexedDirs = 16;
size_t g_indexedEntries = 100000;
constexpr time_t kSettledSeconds = 2;

struct DirIndex {
  ino_t ino = 0;
  timespec mtime{};
  std::unordered_map<std::string, std::string> byUpper;  // upper-case -> first variant
};
thread_local std::unordered_map<std::string, DirIndex> g_dirs;

// With KeepResolvedDirectories on: the host directory that each directory
// prefix of an absolute DOS name ("/SRV/BBS/INDEX", up to a separator) was
// found at, so that the next name below it starts there.
bool g_keepDirs = false;
constexpr size_t kKeptDirs = 256;
thread_local std::unordered_map<std::string, std::string> g_keptDirs;

// Every entry of the directory under its upper-case spelling, the first
// variant in byte order kept for each.
bool ScanDirectory(const std::string& dir, std::unordered_map<std::string, std::string>& out) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  while (dirent* e = readdir(d)) {
    std::string_view name(e->d_name);
    auto [slot, added] = out.try_emplace(UpperAscii(name), name);
    if (!added && name < slot->second) slot->second.assign(name);
  }
  closedir(d);
  return true;
}

bool EntryExists(const std::string& path) {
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
  if (EntryExists(exact)) {
    found.assign(component);
    return true;
  }
  // Without an exact spelling, the directory's entries are indexed by their
  // upper-case spelling once and the index is kept while the directory stays
  // unchanged (same inode and modification time), so that the many names of
  // one run in the same directories, upper-cased as the command line gives
  // them, cost a stat each instead of a directory scan.
  struct stat dirStat;
  if (stat(dir.empty() ? "." : dir.c_str(), &dirStat) != 0) return false;
  auto it = g_dirs.find(dir);
  if (it == g_dirs.end() || it->second.ino != dirStat.st_ino ||
      it->second.mtime.tv_sec != dirStat.st_mtim.tv_sec ||
      it->second.mtime.tv_nsec != dirStat.st_mtim.tv_nsec) {
    DirIndex index;
    index.ino = dirStat.st_ino;
    index.mtime = dirStat.st_mtim;
    if (!ScanDirectory(dir.empty() ? "." : dir, index.byUpper)) return false;
    // A directory changed in the last seconds may change again within the
    // same tick of its modification time, unseen; and a very large one is
    // not kept. Either is answered from this scan alone.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    bool settled = now.tv_sec - dirStat.st_mtim.tv_sec >= kSettledSeconds;
    if (!settled || index.byUpper.size() > g_indexedEntries) {
      auto hit = index.byUpper.find(UpperAscii(component));
      if (hit == index.byUpper.end()) return false;
      found = hit->second;
      return true;
    }
    if (g_dirs.size() >= kIndexedDirs) g_dirs.clear();
    it = g_dirs.insert_or_assign(dir, std::move(index)).first;
  }
  auto hit = it->second.byUpper.find(UpperAscii(component));
  if (hit == it->second.byUpper.end()) return false;
  found = hit->second;
  return true;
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
    if (i >= s.size() || UpperAscii(pc) != UpperAscii(s[i])) return false;
    ++i;
  }
  return i == s.size();
}

}  // namespace

void KeepLargeDirectoryIndexes(size_t entries) { g_indexedEntries = std::max(g_indexedEntries, entries); }

bool IsAbsoluteDosName(std::string_view name) {
  if (!name.empty() && IsDosSeparator(name[0])) return true;
  const char drive = UpperAscii(name.empty() ? '\0' : name[0]);
  return name.size() >= 3 && drive >= 'A' && drive <= 'Z' && name[1] == ':' &&
         IsDosSeparator(name[2]);
}

void KeepResolvedDirectories(bool on) {
  g_keepDirs = on;
  g_keptDirs.clear();
}

void ForgetResolvedDirectories() { g_keptDirs.clear(); }

bool HostPath(std::string_view dosName, std::string& hostPath) {
  hostPath.clear();
  if (dosName.empty() || dosName.find('\0') != std::string_view::npos) return false;

  std::string base;  // host directory that the first component is taken from
  std::string_view rest = dosName;
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    std::string var = "MORQ_DRIVE_";
    var += UpperAscii(rest[0]);
    const char* root = std::getenv(var.c_str());
    if (root == nullptr || *root == '\0') return false;
    base = root;
    if (base.size() > 1 && base.back() == '/') base.pop_back();
    rest.remove_prefix(2);
  } else if (IsDosSeparator(rest[0])) {
    base = "/";
  }

  // Only names from a root are kept: a relative one depends on the current
  // directory.
  const bool keep = g_keepDirs && !base.empty();
  // The longest directory prefix of the name already found, and what of the
  // name is left below it.
  std::string keptPath;
  std::string_view keptLeft = rest;
  if (keep) {
    for (size_t end = dosName.size(); end > 0; --end) {
      if (!IsDosSeparator(dosName[end - 1])) continue;
      auto hit = g_keptDirs.find(std::string(dosName.substr(0, end - 1)));
      if (hit == g_keptDirs.end()) continue;
      keptPath = hit->second;
      keptLeft = dosName.substr(end);
      break;
    }
  }

  // With `resolving` false, the components are taken as spelled; with
  // `fromKept`, the walk starts at the kept directory.
  auto build = [&](bool resolving, bool fromKept) {
    std::string path = fromKept ? keptPath : base;
    std::string_view left = fromKept ? keptLeft : rest;
    while (!left.empty()) {
      while (!left.empty() && IsDosSeparator(left[0])) left.remove_prefix(1);
      size_t n = 0;
      while (n < left.size() && !IsDosSeparator(left[n])) ++n;
      std::string_view comp = left.substr(0, n);
      left.remove_prefix(n);
      if (comp.empty()) break;
      std::string spelled(comp);
      bool found = false;
      if (resolving && comp != "." && comp != "..") {
        std::string match;
        if (MatchComponent(path.empty() ? "." : path, comp, match)) {
          spelled = match;
          found = true;
        } else {
          resolving = false;  // nothing below a missing component exists
        }
      }
      if (!path.empty() && path.back() != '/') path += '/';
      path += spelled;
      // A component found with a separator after it is a directory.
      if (keep && found && !left.empty()) {
        if (g_keptDirs.size() >= kKeptDirs) g_keptDirs.clear();
        const size_t prefixEnd = size_t(left.data() - dosName.data());
        g_keptDirs.insert_or_assign(std::string(dosName.substr(0, prefixEnd)), path);
      }
    }
    // push_back, not `path = "."`: g++ 12 at -O3 takes that assignment for an
    // overlapping copy (a known false -Wrestrict warning).
    if (path.empty()) path.push_back('.');
    return path;
  };
  const bool fromKept = !keptPath.empty();
  // Below a kept directory with one component left, that component's own
  // look-up (an exact spelling first) is all there is to do.
  size_t comps = 0;
  for (size_t i = 0; i < keptLeft.size(); ++i)
    if (!IsDosSeparator(keptLeft[i]) && (i == 0 || IsDosSeparator(keptLeft[i - 1]))) ++comps;
  if (fromKept && comps <= 1) {
    hostPath = build(true, true);
    return true;
  }
  // When the name exists as spelled, every component matches exactly, and an
  // exact match wins: one lstat answers for the whole name.
  std::string exact = build(false, false);
  if (EntryExists(exact)) {
    hostPath = std::move(exact);
    return true;
  }
  hostPath = build(true, fromKept);
  return true;
}

void SplitDosName(std::string_view dosName, std::string_view& dirPart,
                  std::string_view& lastPart) {
  size_t cut = 0;
  for (size_t i = 0; i < dosName.size(); ++i)
    if (IsDosSeparator(dosName[i])) cut = i + 1;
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
