// morq-index check: the structure check of both indexes, then the data
// files seen through the main index: every key of the form CRC + 4 digits
// (0000..1000), its record a whole record of MORQ.DAT holding the key's CRC,
// the record's source text inside MORQ.PTH. Read under the shared lock, so
// it can run while boards are live.
#include <cstdio>
#include <filesystem>

#include "driver/index_calls.h"
#include "driver/update_index.h"
#include "index/btree.h"
#include "index/btree_check.h"
#include "tools/morq-index/commands.h"
#include "tools/morq-index/entries.h"

namespace {

constexpr size_t kShownProblems = 100;

class Problems {
 public:
  void Add(const std::string& text) {
    if (count_++ < kShownProblems) std::printf("  %s\n", text.c_str());
  }
  uint64_t Count() const { return count_; }
  void Summary() const {
    if (count_ > kShownProblems)
      std::printf("  ... and %llu more\n", static_cast<unsigned long long>(count_ - kShownProblems));
  }

 private:
  uint64_t count_ = 0;
};

bool KeyForm(std::string_view key) {
  if (key.size() != 12) return false;
  std::string crc(key.substr(0, 8));
  if (!ParseCrcText(crc) || crc != key.substr(0, 8)) return false;
  int suffix = 0;
  for (char c : key.substr(8)) {
    if (c < '0' || c > '9') return false;
    suffix = suffix * 10 + (c - '0');
  }
  return suffix <= 1000;
}

void ReportStructure(const char* name, const BtreeCheckReport& r, Problems& problems) {
  std::printf("%s: %llu keys, %u levels, %llu nodes, %llu free, fill %.0f%%, %llu bytes\n", name,
              static_cast<unsigned long long>(r.keys), unsigned(r.height),
              static_cast<unsigned long long>(r.nodes), static_cast<unsigned long long>(r.freeNodes),
              r.fill * 100, static_cast<unsigned long long>(r.fileBytes));
  for (const std::string& p : r.problems) problems.Add(std::string(name) + ": " + p);
  if (!r.ok && r.problems.empty()) problems.Add(std::string(name) + ": the structure is not sound");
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
  if (!OpenToolIndex(index)) return kToolFailed;
  RunState& s = *index.State;
  if (!LockIndexesForLookups(s, BtreeLockKind::Shared)) return (void)CloseToolIndex(index), kToolFailed;

  Problems problems;
  if (std::filesystem::exists(IndexFileHost(index, "MORQ.JNL"), ec))
    std::printf("MORQ.JNL: an interrupted update is waiting to be undone by the next run\n");
  BtreeCheckReport main = BtreeCheck(IndexFileHost(index, "MORQ.NDX"));
  ReportStructure("MORQ.NDX", main, problems);
  BtreeCheckReport ads = BtreeCheck(IndexFileHost(index, "MORQ-BBA.NDX"));
  ReportStructure("MORQ-BBA.NDX", ads, problems);

  int64_t datBytes = s.Dat.Length(), pthBytes = s.Pth.Length();
  std::printf("MORQ.DAT: %lld records, %lld bytes; MORQ.PTH: %lld bytes\n",
              static_cast<long long>(datBytes / kIndexRecordSize), static_cast<long long>(datBytes),
              static_cast<long long>(pthBytes));
  if (datBytes % kIndexRecordSize != 0)
    problems.Add("MORQ.DAT: length is not a whole number of 38-byte records");

  BtreeStatus status = kBtreeOk;
  if (main.ok) {
    BtreeForEach(s.WorkAreas[kMainIndex], "", [&](std::string_view key, int32_t rec) {
      std::string k(key);
      if (!KeyForm(key)) problems.Add("MORQ.NDX: key \"" + k + "\" is not a CRC and a suffix");
      IndexEntry e = ReadEntry(s, k, rec);
      if (!e.RecordInside) {
        problems.Add("key " + k + ": record " + std::to_string(rec) + " is outside MORQ.DAT");
        return true;
      }
      if (e.Crc != key.substr(0, 8))
        problems.Add("key " + k + ": record " + std::to_string(rec) + " holds CRC " + e.Crc);
      if (!e.PathInside)
        problems.Add("key " + k + ": record " + std::to_string(rec) + " has its source text at " +
                     std::to_string(e.PathPosition) + " (length " + std::to_string(e.PathLength) +
                     ") outside MORQ.PTH");
      return true;
    }, status);
    if (status != kBtreeOk && status != kBtreeNotFound) problems.Add("MORQ.NDX: walk failed, " + IndexFailureText(status));
  }
  if (ads.ok) {
    BtreeForEach(s.WorkAreas[kAdIndex], "", [&](std::string_view key, int32_t) {
      if (!KeyForm(key))
        problems.Add("MORQ-BBA.NDX: key \"" + std::string(key) + "\" is not a CRC and a suffix");
      return true;
    }, status);
  }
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
