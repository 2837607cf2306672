// morq-index import: enters every file of the named areas the way an
// upload-mode run enters its members. Files are gathered into batches of at
// most one member table; each batch is one index update under the exclusive
// lock, so testers on other nodes wait at most one batch. A member whose CRC
// is indexed already with the same source text is left out, so a second
// import of the same area adds nothing. The files come from the feed
// (import_feed.h), read on a thread of their own while a batch is entered.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>
#include <system_error>

#include "driver/line_rules.h"
#include "driver/update_index.h"
#include "members/base/member_text.h"
#include "tools/morq-index/commands.h"
#include "tools/morq-index/entries.h"
#include "tools/morq-index/file_members.h"
#include "tools/morq-index/import_feed.h"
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

  // Enters one file of the feed. False when the index failed and the import
  // must stop.
  bool AddFile(const ImportItem& item, Progress& progress) {
    ++c_.files;
    c_.bytes += item.Bytes;
    progress.Step(c_.files, item.Host);
    if (item.What == ImportItem::Kind::Summed) {
      MemberRow row;
      row[kColName] = item.Name;
      row[kColCrc] = item.Bytes != 0 ? CrcText(item.Crc) : "00000000";
      row[kColSource] = item.Source;
      const uint64_t size = item.Bytes;
      return AddRows(&row, &size, 1);
    }
    // One table serves every file: a fresh one would cost more than most files.
    FileMembers* fm = fm_.get();
    ResetFileMembers(*fm);
    CollectFileMembers(item.Host, item.Source, *fm);
    for (const std::string& note : fm->Notes) {
      progress.Clear();
      ToolError(note);
    }
    if (!fm->Readable) {
      ++c_.unreadable;
      return true;
    }
    return AddRows(fm->Table.Rows.data(), fm->Table.Sizes.data(),
                   std::min<int>(fm->Table.LastMember + 1, kMemberRows));
  }

  const KindSet& Kinds() const { return fm_->Kinds; }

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
  bool AddRows(const MemberRow* rows, const uint64_t* sizes, int n) {
    if (s_.Table.LastMember + 1 + n > kMemberRows && !Flush()) return false;
    for (int i = 0; i < n; ++i) {
      s_.Table.Rows[size_t(++s_.Table.LastMember)] = rows[i];
      s_.Table.SetSize(s_.Table.LastMember, sizes[i]);
    }
    return true;
  }

  RunState& s_;
  ImportCounts& c_;
  std::unique_ptr<FileMembers> fm_ = std::make_unique<FileMembers>();
};

}  // namespace

int RunImport(const ToolOptions& options, const std::vector<std::string>& dirs) {
  ToolIndex index;
  if (!FindIndexDir(options, index)) return kToolFailed;
  std::error_code ec;
  fs::path indexDir = fs::canonical(index.IndexDirHost, ec);
  if (ec) return ToolError("cannot resolve " + index.IndexDirHost), kToolFailed;
  index.State->IndexDir = indexDir.string();
  std::vector<ImportArea> areas;
  for (const std::string& d : dirs) {
    fs::path abs = ToolHostPath(d);
    if (abs.empty() || !fs::is_directory(abs, ec)) return ToolError(d + " is not a directory"), kToolFailed;
    areas.push_back({d, abs.string()});
  }
  WorkDir work;
  if (!work.Ok()) return ToolError("cannot make a working directory"), kToolFailed;
  if (!OpenToolIndex(index)) return kToolFailed;
  // The index's own directory is never entered, should it lie in an area.
  SkipDir skip;
  struct stat indexSt;
  if (stat(index.State->IndexDir.c_str(), &indexSt) == 0) skip = {indexSt.st_dev, indexSt.st_ino, true};

  ImportCounts counts;
  Importer importer(index, counts);
  Progress progress;
  bool indexOk = true;
  FeedImport(areas, skip, importer.Kinds(), [&](std::vector<ImportItem>& chunk) {
    for (const ImportItem& item : chunk) {
      if (item.What != ImportItem::Kind::AreaEnd) {
        if (!(indexOk = importer.AddFile(item, progress))) return false;
      } else if (item.Failed) {
        progress.Clear();
        ToolError("cannot read " + areas[item.Area].Host + ": " + item.Error);
      }
    }
    return true;
  });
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
