// morq-index rebuild: a sound MORQ.NDX made from MORQ.DAT alone, whatever
// MORQ.NDX holds: every whole record whose CRC text is 8 hexadecimal digits
// gets the key CRC + the smallest suffix that CRC does not have yet, with the
// record's position as its record number. With --ads, MORQ-BBA.NDX is made
// from the members of the files given (keys CRC + "0000", record 0). The new
// index replaces the old one in place under the journal, only when complete.
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "driver/index_record.h"
#include "driver/open_indexes.h"
#include "driver/update_index.h"
#include "index/btree_build.h"
#include "tools/morq-index/commands.h"
#include "tools/morq-index/file_members.h"
#include "tools/morq-index/whole_rewrite.h"

namespace {

bool IsCrcText(std::string_view t) {
  if (t.size() != 8) return false;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

char SuffixDigit(int n) { return char('0' + n); }

std::string Suffix(int n) {
  return {SuffixDigit(n / 1000 % 10), SuffixDigit(n / 100 % 10), SuffixDigit(n / 10 % 10),
          SuffixDigit(n % 10)};
}

}  // namespace

int RunRebuild(const ToolOptions& options, bool ads, const std::vector<std::string>& adFiles) {
  ToolIndex index;
  if (!FindIndexDir(options, index)) return kToolFailed;
  std::error_code ec;
  index.State->IndexDir = std::filesystem::canonical(index.IndexDirHost, ec).string();
  if (ec) return ToolError("cannot resolve " + index.IndexDirHost), kToolFailed;
  const char* name = ads ? "MORQ-BBA.NDX" : "MORQ.NDX";
  std::set<std::string> adCrcs;
  uint64_t unreadable = 0;
  if (ads && !FileMemberCrcs(*index.State, adFiles, adCrcs, unreadable)) return kToolFailed;
  if (!EnsureIndexFile(index, ads)) return kToolFailed;

  IndexRewrite rw;
  if (rw.Begin(WholeRewritePaths(index, ads), ToolStrength(index)) != kBtreeOk)
    return ToolError(rw.Error()), kToolFailed;
  std::vector<BuildEntry> entries;
  uint64_t skipped = 0, full = 0, torn = 0;
  if (ads) {
    for (const std::string& crc : adCrcs) entries.push_back({crc + "0000", 0});
  } else {
    const std::string& dat = rw.Data(0);
    const uint64_t records = dat.size() / kIndexRecordSize;
    torn = dat.size() % kIndexRecordSize;
    std::map<std::string, int> used;  // CRC -> suffixes given so far
    for (uint64_t r = 0; r < records; ++r) {
      const std::string crc = dat.substr(size_t(r * kIndexRecordSize), 8);
      if (!IsCrcText(crc)) {
        ++skipped;
        continue;
      }
      int& n = used[crc];
      if (n >= kSuffixCount) {
        ++full;
        continue;
      }
      entries.push_back({crc + Suffix(n++), uint32_t(r + 1)});
    }
    std::sort(entries.begin(), entries.end(),
              [](const BuildEntry& a, const BuildEntry& b) { return a.key < b.key; });
  }
  std::string bytes;
  if (!BuildIndexBytes(kIndexKeyLength, kIndexOrder, entries, bytes))
    return ToolError(std::string(name) + ": too many keys for one index file"), kToolFailed;
  const uint64_t before = rw.Index().size();
  std::vector<std::string> data;
  for (size_t i = 0; !ads && i < 2; ++i) data.push_back(rw.Data(i));
  if (rw.Commit(bytes, data) != kBtreeOk)
    return ToolError(rw.Error() + " - " + name + " was not rebuilt"), kToolFailed;
  std::printf("%s rebuilt %s: %zu keys, %llu bytes (was %llu)\n", name,
              ads ? "from the files given" : "from MORQ.DAT", entries.size(),
              static_cast<unsigned long long>(bytes.size()), static_cast<unsigned long long>(before));
  if (skipped)
    std::printf("%llu records skipped: their CRC is not 8 hexadecimal digits\n",
                static_cast<unsigned long long>(skipped));
  if (full)
    std::printf("%llu records skipped: their CRC has all %d keys\n",
                static_cast<unsigned long long>(full), kSuffixCount);
  if (torn)
    std::printf("MORQ.DAT ends in a torn record of %llu bytes: ignored\n",
                static_cast<unsigned long long>(torn));
  if (unreadable)
    std::printf("%llu files not readable as archives\n", static_cast<unsigned long long>(unreadable));
  return skipped || full || torn || unreadable ? kToolPartly : kToolDone;
}
