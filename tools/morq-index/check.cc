// morq-index check: the structure check of both indexes, then the data
// files seen through the main index: every key of the form CRC + 4 digits
// (0000..1000), its record a whole record of MORQ.DAT holding the key's CRC,
// the record's source text inside MORQ.PTH; and where the index has a size
// file, that MORQ.SIZ holds one whole entry per record of MORQ.DAT, none
// missing and none past its last record. Read under the shared lock, so
// it can run while boards are live. The structure walk hands over the keys,
// so each file is read once; what the keys show counts only when the
// structure is sound.
#include <cstdio>
#include <filesystem>

#include "driver/index_calls.h"
#include "driver/update_index.h"
#include "index/btree.h"
#include "index/btree_check.h"
#include "tools/morq-index/commands.h"
#include "tools/morq-index/record_check.h"

namespace {

constexpr size_t kShownProblems = 100;

class Problems {
 public:
  void Add(const std::string& text) {
    if (count_++ < kShownProblems) std::printf("  %s\n", text.c_str());
  }
  // Problems found in key order: those kept as text, then the rest.
  void AddAll(const OrderedProblems& found) {
    for (const std::string& text : found.Texts()) Add(text);
    count_ += found.Count() - found.Texts().size();
  }
  uint64_t Count() const { return count_; }
  void Summary() const {
    if (count_ > kShownProblems)
      std::printf("  ... and %llu more\n", static_cast<unsigned long long>(count_ - kShownProblems));
  }

 private:
  uint64_t count_ = 0;
};

void ReportStructure(const char* name, const BtreeCheckReport& r, Problems& problems) {
  std::printf("%s: %llu keys, %u levels, %llu nodes, %llu free, fill %.0f%%, %llu bytes\n", name,
              static_cast<unsigned long long>(r.keys), unsigned(r.height),
              static_cast<unsigned long long>(r.nodes), static_cast<unsigned long long>(r.freeNodes),
              r.fill * 100, static_cast<unsigned long long>(r.fileBytes));
  for (const std::string& p : r.problems) problems.Add(std::string(name) + ": " + p);
  if (!r.ok && r.problems.empty()) problems.Add(std::string(name) + ": the structure is not sound");
}

// The size file against MORQ.DAT: its length in whole entries, one per
// record. A file cut short leaves the last records' sizes unknown (sizes
// fills them); entries past the last record (compact drops them) would be
// taken for the sizes of records yet to come.
void CheckSizeFile(int64_t sizBytes, int64_t records, Problems& problems) {
  const int64_t entries = sizBytes / kSizeEntryBytes;
  std::printf("MORQ.SIZ: %lld entries, %lld bytes\n", static_cast<long long>(entries),
              static_cast<long long>(sizBytes));
  if (sizBytes % kSizeEntryBytes != 0)
    problems.Add("MORQ.SIZ: length is not a whole number of 8-byte entries");
  if (entries < records)
    problems.Add("MORQ.SIZ: " + std::to_string(records - entries) +
                 " records of MORQ.DAT have no size entry (the file is cut short; sizes fills it)");
  if (entries > records)
    problems.Add("MORQ.SIZ: " + std::to_string(entries - records) +
                 " entries past the last record of MORQ.DAT (compact drops them)");
}

}  // namespace

int RunCheck(const ToolOptions& options) {
  ToolIndex index;
  if (!FindIndexDir(options, index)) return kToolFailed;
  std::error_code ec;
  index.State->IndexDir = std::filesystem::canonical(index.IndexDirHost, ec).string();
  for (const char* name : {"MORQ.NDX", "MORQ.DAT", "MORQ.PTH", "MORQ-BBA.NDX"})
    if (!std::filesystem::exists(IndexFileHost(index, name), ec))
      return ToolError(std::string(name) + " is missing in " + index.IndexDirHost), kToolFailed;
  if (!OpenToolIndex(index, true)) return kToolFailed;
  RunState& s = *index.State;
  if (!LockIndexesForLookups(s, BtreeLockKind::Shared)) return (void)CloseToolIndex(index), kToolFailed;

  Problems problems;
  if (std::filesystem::exists(IndexFileHost(index, "MORQ.JNL"), ec))
    std::printf("MORQ.JNL: an interrupted update is waiting to be undone by the next run\n");
  RecordCheck records(s.Dat, s.Pth, kShownProblems);
  BtreeCheckReport main = BtreeCheck(IndexFileHost(index, "MORQ.NDX"),
                                     [&](std::string_view key, int32_t rec) { records.Add(key, rec); });
  if (main.ok) records.Finish();
  ReportStructure("MORQ.NDX", main, problems);
  OrderedProblems adKeys(kShownProblems);
  uint64_t adSeq = 0;
  BtreeCheckReport ads = BtreeCheck(IndexFileHost(index, "MORQ-BBA.NDX"), [&](std::string_view key, int32_t) {
    if (!IsIndexKeyForm(key))
      adKeys.Note(adSeq, 0, "MORQ-BBA.NDX: key \"" + std::string(key) + "\" is not a CRC and a suffix");
    ++adSeq;
  });
  adKeys.EndBatch();
  ReportStructure("MORQ-BBA.NDX", ads, problems);

  int64_t datBytes = s.Dat.Length(), pthBytes = s.Pth.Length();
  std::printf("MORQ.DAT: %lld records, %lld bytes; MORQ.PTH: %lld bytes\n",
              static_cast<long long>(datBytes / kIndexRecordSize), static_cast<long long>(datBytes),
              static_cast<long long>(pthBytes));
  if (datBytes % kIndexRecordSize != 0)
    problems.Add("MORQ.DAT: length is not a whole number of 38-byte records");
  if (s.Siz.IsOpen()) CheckSizeFile(s.Siz.Length(), datBytes / kIndexRecordSize, problems);
  if (main.ok) problems.AddAll(records.Problems());
  if (ads.ok) problems.AddAll(adKeys);
  if (!LockIndexesForLookups(s, BtreeLockKind::Unlock)) return (void)CloseToolIndex(index), kToolFailed;
  problems.Summary();
  bool closed = CloseToolIndex(index);
  if (problems.Count() == 0) {
    std::printf("The index is sound.\n");
    return closed ? kToolDone : kToolFailed;
  }
  std::printf("The index is DAMAGED: %llu problems.\n",
              static_cast<unsigned long long>(problems.Count()));
  return kToolPartly;
}
