// morq-index prune: removes the keys of MORQ.NDX whose source names a file
// that no longer exists. A source is resolved as the tester resolves names
// (drive letters through MORQ_DRIVE_X, every component case-insensitively);
// a nested source "(INNER.ZIP) D:\UP\NEW.ZIP" stands for its outer upload. A
// source that cannot be resolved (an unmapped drive, a relative text, no
// text at all) is kept and counted, never removed on a guess.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <unordered_map>

#include "dos/host_path.h"
#include "tools/morq-index/commands.h"
#include "tools/morq-index/progress.h"
#include "tools/morq-index/removal.h"

namespace {

constexpr size_t kEntriesPerBatch = 512;

enum class SourceState { Exists, Gone, Unresolved };

SourceState StateOfName(std::string_view name) {
  std::string host;
  if (!IsAbsoluteDosName(name) || !HostPath(name, host)) return SourceState::Unresolved;
  struct stat st{};
  return lstat(host.c_str(), &st) == 0 ? SourceState::Exists : SourceState::Gone;
}

// A nested source may be read at each ") " (a member name can hold one): the
// file is gone only when every reading that resolves is gone.
SourceState StateOfSource(const std::string& source) {
  if (source.empty() || source.front() != '(') return StateOfName(source);
  SourceState state = SourceState::Unresolved;
  for (size_t at = source.find(") "); at != std::string::npos; at = source.find(") ", at + 1)) {
    SourceState s = StateOfName(std::string_view(source).substr(at + 2));
    if (s == SourceState::Exists) return s;
    if (s == SourceState::Gone) state = s;
  }
  return state;
}

}  // namespace

int RunPrune(const ToolOptions& options, bool dryRun) {
  // The sources of one file area lie in a few directories of up to 10^5 and
  // more files: each name a lookup, not a scan of its directory.
  KeepLargeDirectoryIndexes(kLargeDirectoryEntries);
  ToolIndex index;
  if (!FindIndexDir(options, index)) return kToolFailed;
  std::error_code ec;
  index.State->IndexDir = std::filesystem::canonical(index.IndexDirHost, ec).string();
  if (ec) return ToolError("cannot resolve " + index.IndexDirHost), kToolFailed;
  if (!OpenToolIndex(index, dryRun)) return kToolFailed;
  std::vector<ScannedEntry> all, gone;
  bool ok = ScanMainIndex(index, all);
  uint64_t unresolved = 0, seen = 0;
  Progress progress;
  std::unordered_map<std::string, SourceState> known;
  for (ScannedEntry& e : all) {
    progress.Step(++seen, e.Source);
    SourceState state = SourceState::Unresolved;
    if (e.SourceKnown) {
      auto it = known.find(e.Source);
      if (it == known.end()) it = known.emplace(e.Source, StateOfSource(e.Source)).first;
      state = it->second;
    }
    if (state == SourceState::Unresolved) ++unresolved;
    if (state == SourceState::Gone) gone.push_back(std::move(e));
  }
  progress.Clear();
  Removal removal(index, kMainIndex, dryRun);
  for (size_t at = 0; ok && at < gone.size(); at += kEntriesPerBatch)
    ok = removal.Batch([&](RunState& s, std::vector<IndexEntry>& out) {
      return GatherUnchanged(s, gone, at, kEntriesPerBatch, out);
    });
  const bool closed = CloseToolIndex(index);
  std::printf("%s; %llu entries kept whose source cannot be resolved\n", removal.Summary().c_str(),
              static_cast<unsigned long long>(unresolved));
  if (!ok || !closed) return kToolFailed;
  return removal.Removed() ? kToolDone : kToolPartly;
}
