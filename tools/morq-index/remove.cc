// morq-index remove: takes entries out of MORQ.NDX (or, with --ads, out of
// MORQ-BBA.NDX): every key of each CRC given, of each member of each file
// given (as an upload-mode run lists the file), or every key whose record's
// source text names an upload (compared case-insensitively; the nested ZIPs
// of that upload go with it). MORQ.DAT and MORQ.PTH keep the records; compact
// drops the ones no key points at any more.
#include <cstdio>
#include <filesystem>
#include <set>

#include "dos/ascii_case.h"
#include "tools/morq-index/commands.h"
#include "tools/morq-index/file_members.h"
#include "tools/morq-index/removal.h"

namespace {

constexpr size_t kCrcsPerBatch = 256;
constexpr size_t kEntriesPerBatch = 512;

// True when `source` is `upload` or a nested source "(NAME) upload", both
// compared case-insensitively.
bool SourceNames(std::string_view source, const std::string& upperUpload) {
  const std::string s = UpperAscii(std::string(source));
  if (s == upperUpload) return true;
  const std::string tail = ") " + upperUpload;
  return s.size() > tail.size() + 1 && s.front() == '(' &&
         s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

int RunRemove(const ToolOptions& options, const RemoveRequest& request) {
  ToolIndex index;
  if (!FindIndexDir(options, index)) return kToolFailed;
  std::error_code ec;
  index.State->IndexDir = std::filesystem::canonical(index.IndexDirHost, ec).string();
  if (ec) return ToolError("cannot resolve " + index.IndexDirHost), kToolFailed;
  const IndexKind which = request.Ads ? kAdIndex : kMainIndex;
  std::set<std::string> crcs;
  if (request.Files) {
    uint64_t unreadable = 0;
    if (!FileMemberCrcs(*index.State, request.Items, crcs, unreadable)) return kToolFailed;
  } else if (request.Sources.empty()) {
    crcs.insert(request.Items.begin(), request.Items.end());
  }
  if (!OpenToolIndex(index, request.DryRun)) return kToolFailed;
  Removal removal(index, which, request.DryRun);
  bool ok = true;
  if (!request.Sources.empty()) {
    std::vector<ScannedEntry> all, wanted;
    ok = ScanMainIndex(index, all);
    std::vector<std::string> uploads;
    for (const std::string& t : request.Sources) uploads.push_back(UpperAscii(t));
    for (ScannedEntry& e : all) {
      if (!e.SourceKnown) continue;
      for (const std::string& u : uploads)
        if (SourceNames(e.Source, u)) {
          wanted.push_back(std::move(e));
          break;
        }
    }
    for (size_t at = 0; ok && at < wanted.size(); at += kEntriesPerBatch)
      ok = removal.Batch([&](RunState& s, std::vector<IndexEntry>& out) {
        return GatherUnchanged(s, wanted, at, kEntriesPerBatch, out);
      });
  } else {
    const std::vector<std::string> list(crcs.begin(), crcs.end());
    for (size_t at = 0; ok && at < list.size(); at += kCrcsPerBatch)
      ok = removal.Batch([&](RunState& s, std::vector<IndexEntry>& out) {
        for (size_t i = at; i < at + kCrcsPerBatch && i < list.size(); ++i)
          if (BtreeStatus st = WalkEntries(s, which, list[i], out); st != kBtreeOk) return st;
        return kBtreeOk;
      });
  }
  const bool closed = CloseToolIndex(index);
  std::printf("%s\n", removal.Summary().c_str());
  if (!ok || !closed) return kToolFailed;
  return removal.Removed() ? kToolDone : kToolPartly;
}
