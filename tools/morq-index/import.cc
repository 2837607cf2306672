// morq-index import: enters every file of the named areas the way an
// upload-mode run enters its members. Files are gathered into batches of at
// most one member table; each batch is one index update under the exclusive
// lock, so testers on other nodes wait at most one batch. A member whose CRC
// is indexed already with the same source text is left out, so a second
// import of the same area adds nothing.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "driver/line_rules.h"
#include "driver/update_index.h"
#include "tools/morq-index/commands.h"
#include "tools/morq-index/entries.h"
#include "tools/morq-index/file_members.h"
#include "tools/morq-index/progress.h"
#include "tools/morq-index/work_dir.h"

namespace fs = std::filesystem;

namespace {

struct ImportCounts {
  uint64_t files = 0, bytes = 0, added = 0, already = 0, unreadable = 0, notIndexed = 0;
};

bool AlreadyIndexed(RunState& s, const MemberRow& row) {
  std::vector<IndexEntry> entries;
  if (!EntriesFor(s, kMainIndex, row[kColCrc], entries)) return false;
  std::string_view source = TrimRight(row[kColSource]);
  for (const IndexEntry& e : entries)
    if (e.PathInside && e.Source == source) return true;
  return false;
}

class Importer {
 public:
  Importer(ToolIndex& index, ImportCounts& counts) : s_(*index.State), c_(counts) {
    s_.Mode = RunMode::Upload;
    s_.Table.LastMember = -1;
    fm_->Kinds = KindsFromWords(s_.Ini.Formats, nullptr);
    fm_->Limits = s_.Ini.Limits;
  }

  // False when the index failed and the import must stop.
  bool AddFile(const std::string& host, const std::string& source, Progress& progress) {
    // One table serves every file: a fresh one would cost more than most files.
    FileMembers* fm = fm_.get();
    ResetFileMembers(*fm);
    CollectFileMembers(host, source, *fm);
    for (const std::string& note : fm->Notes) {
      progress.Clear();
      ToolError(note);
    }
    if (!fm->Readable) {
      ++c_.unreadable;
      return true;
    }
    int rows = std::min<int>(fm->Table.LastMember + 1, kMemberRows);
    if (s_.Table.LastMember + 1 + rows > kMemberRows && !Flush()) return false;
    for (int i = 0; i < rows; ++i) s_.Table.Rows[size_t(++s_.Table.LastMember)] = fm->Table.Rows[size_t(i)];
    return true;
  }

  bool Flush() {
    if (s_.Table.LastMember < 0) return true;
    // What this batch itself made, not the change of MORQ.DAT's length: a
    // recovery before it shrinks the file, uploads beside it grow it.
    IndexUpdateCounts made;
    uint64_t already = 0;
    UpdateIndex(s_, [&already](RunState& s, const MemberRow& row) {
      if (!AlreadyIndexed(s, row)) return false;
      ++already;
      return true;
    }, &made);
    s_.Table.LastMember = -1;
    const bool ok = s_.ExitCode == 0 && !s_.Failed() && s_.IndexOpen[kMainIndex];
    c_.added += uint64_t(made.Added);
    c_.notIndexed += uint64_t(made.KeysTaken);
    if (ok) c_.already += already;
    return ok;
  }

 private:
  RunState& s_;
  ImportCounts& c_;
  std::unique_ptr<FileMembers> fm_ = std::make_unique<FileMembers>();
};

// A DOS name given keeps its spelling and separator, so that the entries read
// as the tester's own for uploads from that place ("D:\FILES\UTIL\PACK.ZIP").
std::string JoinSource(const std::string& given, const std::string& relative) {
  const bool dos = IsDosSpelling(given);
  const char sep = dos ? '\\' : '/';
  std::string base = given;
  while (base.size() > 1 && (base.back() == '/' || (dos && base.back() == '\\'))) base.pop_back();
  std::string rel = relative;
  if (dos)
    for (char& c : rel)
      if (c == '/') c = '\\';
  return UpperAscii(base + sep + rel);
}

}  // namespace

int RunImport(const ToolOptions& options, const std::vector<std::string>& dirs) {
  ToolIndex index;
  if (!FindIndexDir(options, index)) return kToolFailed;
  std::error_code ec;
  fs::path indexDir = fs::canonical(index.IndexDirHost, ec);
  if (ec) return ToolError("cannot resolve " + index.IndexDirHost), kToolFailed;
  index.State->IndexDir = indexDir.string();
  std::vector<std::pair<std::string, fs::path>> areas;
  for (const std::string& d : dirs) {
    fs::path abs = ToolHostPath(d);
    if (abs.empty() || !fs::is_directory(abs, ec)) return ToolError(d + " is not a directory"), kToolFailed;
    areas.emplace_back(d, abs);
  }
  WorkDir work;
  if (!work.Ok()) return ToolError("cannot make a working directory"), kToolFailed;
  if (!OpenToolIndex(index)) return kToolFailed;

  ImportCounts counts;
  Importer importer(index, counts);
  Progress progress;
  bool indexOk = true;
  for (const auto& [given, abs] : areas) {
    fs::recursive_directory_iterator it(abs, fs::directory_options::skip_permission_denied, ec), end;
    for (; indexOk && !ec && it != end; it.increment(ec)) {
      const fs::directory_entry& entry = *it;
      std::error_code sec;
      if (entry.is_symlink(sec)) continue;
      if (entry.is_directory(sec)) {
        if (fs::equivalent(entry.path(), indexDir, sec)) it.disable_recursion_pending();
        continue;
      }
      if (!entry.is_regular_file(sec)) continue;
      std::string host = entry.path().string();
      ++counts.files;
      counts.bytes += entry.file_size(sec);
      progress.Step(counts.files, host);
      // The walk's paths all begin with the area's own path and a separator.
      const std::string& areaPath = abs.native();
      std::string relative = host.size() > areaPath.size() && host.compare(0, areaPath.size(), areaPath) == 0
                                 ? host.substr(areaPath.size() + (areaPath.back() == '/' ? 0 : 1))
                                 : entry.path().filename().string();
      indexOk = importer.AddFile(host, JoinSource(given, relative), progress);
    }
    if (ec) {
      progress.Clear();
      ToolError("cannot read " + abs.string() + ": " + ec.message());
      ec.clear();
    }
  }
  if (indexOk) indexOk = importer.Flush();
  progress.Clear();
  double secs = progress.Seconds();
  bool closed = CloseToolIndex(index);
  std::printf("%llu files (%.1f MB) in %.2f s: %llu entries added, %llu already indexed",
              static_cast<unsigned long long>(counts.files), double(counts.bytes) / 1e6, secs,
              static_cast<unsigned long long>(counts.added),
              static_cast<unsigned long long>(counts.already));
  if (counts.unreadable)
    std::printf(", %llu not readable as ZIP", static_cast<unsigned long long>(counts.unreadable));
  if (counts.notIndexed)
    std::printf(", %llu not indexed", static_cast<unsigned long long>(counts.notIndexed));
  std::printf("\n");
  if (!indexOk || !closed) {
    ToolError("the import stopped at an index failure; entries of the batch in hand were not made");
    return kToolFailed;
  }
  return counts.unreadable || counts.notIndexed ? kToolPartly : kToolDone;
}
