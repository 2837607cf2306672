// morq-index find: what the indexes hold for a CRC, or for each member of a
// file as the tester would list it.
#include <cstdio>
#include <filesystem>

#include "driver/index_calls.h"
#include "index/btree.h"
#include "members/base/member_text.h"
#include "tools/morq-index/commands.h"
#include "tools/morq-index/entries.h"
#include "tools/morq-index/file_members.h"
#include "tools/morq-index/work_dir.h"

namespace {

// True when either index holds the CRC. A failed walk is told on its own and does not change the
// result; if the main index fails, the advertisement index is not read at all.
bool ShowCrc(RunState& s, const std::string& crc, const std::string& label) {
  std::vector<IndexEntry> main, ads;
  bool walked = EntriesFor(s, kMainIndex, crc, main) && EntriesFor(s, kAdIndex, crc, ads);
  // A member's line reads like "A.TXT  1A2B3C4D: 2 entries, advertisement"; advertisement keys are
  // only flagged, not counted or listed.
  std::printf("%s%s: %zu %s%s\n", label.c_str(), crc.c_str(), main.size(),
              main.size() == 1 ? "entry" : "entries", ads.empty() ? "" : ", advertisement");
  if (!walked) ToolError("an index could not be read for " + crc);
  for (const IndexEntry& e : main) {
    if (!e.RecordInside) {
      std::printf("  %s  record %d is outside MORQ.DAT\n", e.Key.c_str(), e.Record);
      continue;
    }
    // Every field comes from the index files: shown through PrintableText.
    // The size is shown where the index has a size file.
    const std::string size = !s.Siz.IsOpen() ? ""
                             : e.Size == 0   ? "size unknown  "
                                             : "size " + std::to_string(e.Size) + "  ";
    std::printf("  %s  %-12s  file %s  added %s  %s%s\n", PrintableText(e.Key).c_str(),
                PrintableText(e.Name).c_str(), PrintableText(e.FileDate).c_str(),
                PrintableText(e.DateAdded).c_str(), size.c_str(),
                e.PathInside ? PrintableText(e.Source).c_str() : "(source text outside MORQ.PTH)");
  }
  return !main.empty() || !ads.empty();
}

}  // namespace

int RunFind(const ToolOptions& options, const std::string& what) {
  ToolIndex index;
  if (!FindIndexDir(options, index)) return kToolFailed;
  std::error_code ec;
  // The canonical path is absolute, so it does not depend on the current directory when the index
  // is opened later.
  index.State->IndexDir = std::filesystem::canonical(index.IndexDirHost, ec).string();
  if (!std::filesystem::exists(IndexFileHost(index, "MORQ.NDX"), ec))
    return ToolError("no index in " + index.IndexDirHost), kToolFailed;
  std::string crc = what;
  std::vector<std::pair<std::string, std::string>> wanted;  // label, CRC
  std::unique_ptr<FileMembers> fm;
  std::string host = ToolHostPath(what);
  // A file comes before a CRC: if a file named "1234ABCD" exists, its members are looked up, not
  // that number.
  bool isFile = !host.empty() && std::filesystem::is_regular_file(host, ec);
  if (!isFile && ParseCrcText(crc)) {
    wanted.emplace_back("", crc);
  } else if (isFile) {
    // The working directory lasts only for this block. Members are collected before the index is
    // opened and locked, so slow decoding does not hold up other nodes.
    WorkDir work;
    fm = std::make_unique<FileMembers>();
    fm->Kinds = KindsFromWords(index.State->Ini.Formats, nullptr);
    fm->Limits = index.State->Ini.Limits;
    CollectFileMembers(host, what, *fm);
    for (const std::string& note : fm->Notes) ToolError(what + ": " + note);
    for (int i = 0; i < fm->Table.MemberCount() && i < kMemberRows; ++i) {
      const MemberRow& row = fm->Table.Rows[size_t(i)];
      // Unlike FileMemberCrcs, this keeps ".ZIP" rows and the CRC 00000000, so they are looked up
      // and shown too.
      if (row[kColCrc].size() == 8) wanted.emplace_back(row[kColName] + "  ", row[kColCrc]);
    }
  } else {
    return ToolError(what + " is neither a file nor a CRC of 8 hexadecimal digits"), kToolFailed;
  }
  if (!OpenToolIndex(index, true)) return kToolFailed;
  RunState& s = *index.State;
  // One shared lock spans all the lookups, since EntriesFor reads under its caller's lock. On
  // failure the index is still closed, and the result is kToolFailed whatever the closing returns.
  if (!LockIndexesForLookups(s, BtreeLockKind::Shared)) return (void)CloseToolIndex(index), kToolFailed;
  bool any = false;
  // ShowCrc stands left of the ||, so a CRC found earlier cannot keep later ones from being looked
  // up and printed.
  for (const auto& [label, c] : wanted) any = ShowCrc(s, c, label) || any;
  if (!LockIndexesForLookups(s, BtreeLockKind::Unlock)) return (void)CloseToolIndex(index), kToolFailed;
  if (!CloseToolIndex(index)) return kToolFailed;
  // With nothing found, or no CRC to look up, the result is kToolPartly rather than a failure.
  return any ? kToolDone : kToolPartly;
}
