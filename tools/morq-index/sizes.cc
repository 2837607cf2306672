// morq-index sizes: fills the unknown entries of MORQ.SIZ (making the file
// when the index has none), so that an index made before sizes were kept
// matches by CRC and size without a new import. For each record of
// MORQ.DAT whose size is unknown, its source is resolved as prune resolves
// it (a nested source by its outer file), that file is listed as the tester
// lists an upload, and the member of the record's CRC and source gives the
// size. Files are read without any lock; the entries are written in
// batches, each one index transaction under the exclusive lock, with every
// record read again there (a record that changed meanwhile is left alone).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "dos/ascii_case.h"
#include "dos/host_path.h"
#include "driver/index_calls.h"
#include "driver/index_txn.h"
#include "driver/line_rules.h"
#include "driver/update_index.h"
#include "members/base/member_text.h"
#include "tools/morq-index/commands.h"
#include "tools/morq-index/entries.h"
#include "tools/morq-index/file_members.h"
#include "tools/morq-index/progress.h"
#include "tools/morq-index/work_dir.h"

namespace {

constexpr size_t kEntriesPerBatch = 4096;
constexpr int64_t kRecordsPerRead = 1 << 15;

// A record whose size is unknown.
struct Wanted {
  int32_t Record = 0;
  std::string Crc;
  std::string Source;
  uint64_t Size = 0;  // found: the member's size
};

// The host path of the file a source names and the text that names it; a
// nested source "(INNER.ZIP) D:\UP\NEW.ZIP" by its outer file, read at each
// ") " until one resolves to a file that exists. False when none does.
bool OuterFile(const std::string& source, std::string& host, std::string& outerText) {
  auto resolve = [&](std::string_view name) {
    struct stat st{};
    return IsAbsoluteDosName(name) && HostPath(name, host) && stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
  if (source.empty() || source.front() != '(') {
    outerText = source;
    return resolve(source);
  }
  for (size_t at = source.find(") "); at != std::string::npos; at = source.find(") ", at + 1)) {
    outerText = source.substr(at + 2);
    if (resolve(outerText)) return true;
  }
  return false;
}

// Under the shared lock: every record of MORQ.DAT (not removed, with a CRC
// of 8 digits) whose entry in MORQ.SIZ is unknown, with its source text.
bool FindUnknown(RunState& s, std::vector<Wanted>& out, int64_t& records) {
  if (!LockIndexesForLookups(s, BtreeLockKind::Shared)) return false;
  records = s.Dat.Length() / kIndexRecordSize;
  std::vector<int32_t> numbers;
  std::string block, sizes;
  for (int64_t first = 1; first <= records; first += kRecordsPerRead) {
    const int64_t n = std::min(kRecordsPerRead, records - first + 1);
    block.resize(size_t(n * kIndexRecordSize));
    sizes.assign(size_t(n * kSizeEntryBytes), '\0');
    if (s.Dat.ReadAt((first - 1) * kIndexRecordSize + 1, block.data(), block.size()) != block.size()) break;
    (void)s.Siz.ReadAt((first - 1) * kSizeEntryBytes + 1, sizes.data(), sizes.size());
    for (int64_t i = 0; i < n; ++i) {
      if (ParseSizeEntry(std::string_view(sizes).substr(size_t(i * kSizeEntryBytes), kSizeEntryBytes)) != 0)
        continue;
      const std::string_view record = std::string_view(block).substr(size_t(i * kIndexRecordSize), kIndexRecordSize);
      std::string crc(record.substr(0, 8));
      if (IsRemovedRecord(record) || !ParseCrcText(crc)) continue;
      out.push_back({int32_t(first + i), crc, {}, 0});
      numbers.push_back(int32_t(first + i));
    }
  }
  std::vector<std::string> texts;
  ReadSourceTexts(s, numbers, texts);
  for (size_t i = 0; i < out.size(); ++i) out[i].Source = std::move(texts[i]);
  return LockIndexesForLookups(s, BtreeLockKind::Unlock);
}

// Writes the sizes found for wanted[from, to) in one transaction, each
// record read again under the lock; with `padTo`, the file is made as long
// as MORQ.DAT's records then are. False when the index failed.
bool WriteBatch(RunState& s, const std::vector<Wanted>& wanted, size_t from, size_t to, bool pad,
                uint64_t& written) {
  if (!BeginIndexUpdate(s, kMainIndex)) return false;
  uint64_t made = 0;
  for (size_t i = from; i < to; ++i) {
    const Wanted& w = wanted[i];
    if (w.Size == 0) continue;
    std::string record;
    if (s.Dat.ReadRecord(w.Record, record) != size_t(kIndexRecordSize) || record.compare(0, 8, w.Crc) != 0 ||
        IsRemovedRecord(record))
      continue;
    std::string entry;
    (void)s.Siz.ReadRecord(w.Record, entry);
    if (ParseSizeEntry(entry) != 0) continue;  // filled meanwhile
    if (!WriteRecordSize(s, w.Record, w.Size)) return false;
    if (s.Failed()) break;
    ++made;
  }
  const int64_t records = s.Dat.Length() / kIndexRecordSize;
  if (pad && !s.Failed() && records > 0 && s.Siz.Length() < records * kSizeEntryBytes &&
      !WriteRecordSize(s, int32_t(records), 0))
    return false;
  if (s.Failed()) {
    AbandonIndexUpdate(s, kMainIndex);
    return false;
  }
  if (!EndIndexUpdate(s, kMainIndex, true)) {
    ReportIndexFailure(s, kBtreeIoError);
    return false;
  }
  written += made;
  return true;
}

// Makes an empty MORQ.SIZ where there is none (another run may make it at
// the same moment: that one is used).
bool MakeSizeFile(const std::string& host) {
  int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) return close(fd) == 0;
  return errno == EEXIST;
}

}  // namespace

int RunSizes(const ToolOptions& options) {
  // The sources of one file area lie in a few directories of up to 10^5 and
  // more files: each name a lookup, not a scan of its directory.
  KeepLargeDirectoryIndexes(kLargeDirectoryEntries);
  ToolIndex index;
  if (!FindIndexDir(options, index)) return kToolFailed;
  std::error_code ec;
  index.State->IndexDir = std::filesystem::canonical(index.IndexDirHost, ec).string();
  if (ec) return ToolError("cannot resolve " + index.IndexDirHost), kToolFailed;
  for (const char* name : {"MORQ.NDX", "MORQ.DAT"})
    if (!std::filesystem::exists(IndexFileHost(index, name), ec))
      return ToolError(std::string(name) + " is missing in " + index.IndexDirHost), kToolFailed;
  const std::string sizHost = IndexFileHost(index, "MORQ.SIZ");
  const bool made = !std::filesystem::exists(sizHost, ec);
  if (made && !MakeSizeFile(sizHost)) return ToolError("cannot make " + sizHost), kToolFailed;
  if (!OpenToolIndex(index)) return kToolFailed;
  RunState& s = *index.State;
  s.Mode = RunMode::Upload;
  if (!s.Siz.IsOpen()) return (void)CloseToolIndex(index), ToolError("cannot open " + sizHost), kToolFailed;

  std::vector<Wanted> wanted;
  int64_t records = 0;
  if (!FindUnknown(s, wanted, records)) return (void)CloseToolIndex(index), kToolFailed;

  // Each file once: the records of one outer file together.
  std::map<std::string, std::vector<size_t>> byFile;  // host path -> wanted
  std::map<std::string, std::string> textOf;          // host path -> its source text
  uint64_t unresolved = 0, notFound = 0;
  for (size_t i = 0; i < wanted.size(); ++i) {
    std::string host, outer;
    if (!OuterFile(std::string(TrimRight(wanted[i].Source)), host, outer)) {
      ++unresolved;
      continue;
    }
    byFile[host].push_back(i);
    textOf.emplace(host, outer);
  }
  WorkDir work;
  if (!work.Ok()) return (void)CloseToolIndex(index), ToolError("cannot make a working directory"), kToolFailed;
  auto fm = std::make_unique<FileMembers>();
  fm->Kinds = KindsFromWords(s.Ini.Formats, nullptr);
  fm->Limits = s.Ini.Limits;
  Progress progress;
  uint64_t seen = 0;
  for (const auto& [host, which] : byFile) {
    progress.Step(++seen, host);
    ResetFileMembers(*fm);
    CollectFileMembers(host, textOf[host], *fm);
    for (size_t i : which) {
      Wanted& w = wanted[i];
      const std::string_view source = TrimRight(w.Source);
      for (int r = 0; r < fm->Table.MemberCount() && r < kMemberRows; ++r) {
        const MemberRow& row = fm->Table.Row(r);
        if (row[kColCrc] != w.Crc || fm->Table.SizeOf(r) == 0) continue;
        if (UpperAscii(std::string(TrimRight(row[kColSource]))) != UpperAscii(std::string(source))) continue;
        w.Size = fm->Table.SizeOf(r);
        break;
      }
      if (w.Size == 0) ++notFound;
    }
  }
  progress.Clear();

  uint64_t written = 0;
  bool ok = true;
  for (size_t at = 0; ok && (at < wanted.size() || at == 0); at += kEntriesPerBatch) {
    const size_t to = std::min(wanted.size(), at + kEntriesPerBatch);
    ok = WriteBatch(s, wanted, at, to, to == wanted.size(), written);
  }
  const bool closed = CloseToolIndex(index);
  std::printf("%s%llu records of %lld had no size: %llu filled, %llu whose source file is gone or "
              "cannot be resolved, %llu whose member was not found\n",
              made ? "MORQ.SIZ made. " : "", static_cast<unsigned long long>(wanted.size()),
              static_cast<long long>(records), static_cast<unsigned long long>(written),
              static_cast<unsigned long long>(unresolved), static_cast<unsigned long long>(notFound));
  if (!ok || !closed) return kToolFailed;
  return written == wanted.size() ? kToolDone : kToolPartly;
}
