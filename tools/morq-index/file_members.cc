// See file_members.h.
#include "tools/morq-index/file_members.h"

#include "dos/ascii_case.h"
#include "driver/collect.h"
#include "members/decode/decode_budget.h"
#include "members/base/member_text.h"
#include "members/nested_pass.h"
#include "members/single_file.h"
#include "members/zip/sfx_scan.h"
#include "members/zip/zip_listing.h"
#include "tools/morq-index/tool_index.h"
#include "tools/morq-index/work_dir.h"

#include <filesystem>
#include <memory>

namespace {

// Keeps the lines that tell of something not done: errors, limits.
class NoteSink : public LogSink {
 public:
  explicit NoteSink(std::vector<std::string>& notes) : notes_(notes) {}
  void LogLine(std::string_view line) override {
    // The match is case-sensitive and may lie anywhere in the line. The return after the first hit
    // keeps a line with two of the words from being noted twice.
    for (std::string_view word : {"ERROR", "NOT", "More than", "Could not", "not "})
      if (line.find(word) != std::string_view::npos) {
        notes_.emplace_back(line);
        return;
      }
  }

 private:
  std::vector<std::string>& notes_;
};

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void ResetFileMembers(FileMembers& out) {
  // One row past the member count is cleared too, within the table's bound. The count is read from
  // the table, so LastMember is set back only after this loop.
  for (int i = 0; i < out.Table.MemberCount() + 1 && i < kMemberRows; ++i) {
    for (std::string& cell : out.Table.Rows[size_t(i)]) cell.clear();
    out.Table.SetSize(i, kSizeUnknown);
  }
  out.Table.LastMember = 0;
  out.Readable = true;
  out.Notes.clear();
}

void CollectFileMembers(const std::string& hostPath, const std::string& sourceText,
                        FileMembers& out) {
  // The collectors and the archive reader choose by the upper-case
  // extension, as the tester's upper-cased command line gives it; the
  // directories keep their exact spelling, so only the file's own name is
  // looked up in any case.
  const size_t slash = hostPath.rfind('/');
  // "/up/Area/file.zip" becomes "/up/Area/FILE.ZIP". Without a slash, npos + 1 wraps to 0 and the
  // whole path is upper-cased.
  const std::string upload = hostPath.substr(0, slash + 1) + UpperAscii(hostPath.substr(slash + 1));
  NoteSink sink(out.Notes);
  // The budget lives for this one call, so each file starts with the full limits.
  DecodeBudget budget(out.Limits);
  CollectContext ctx{out.Table, sink, upload, true};
  ctx.Kinds = out.Kinds;
  ctx.Budget = &budget;
  out.Readable = CollectUploadMembers(ctx, true);
  if (!out.Readable) return;
  // With upload "/w/A.ZIP" and sourceText "C:\UP\A.ZIP", a source "(B.ZIP) /w/A.ZIP" becomes
  // "(B.ZIP) C:\UP\A.ZIP". The part up to the closing bracket and space is kept, and a source with
  // neither form stays as it is.
  const std::string nestedTail = ") " + upload;
  for (int i = 0; i < out.Table.MemberCount() && i < kMemberRows; ++i) {
    MemberRow& row = out.Table.Row(i);
    if (row[kColName] == upload) row[kColName] = UpperAscii(BaseName(hostPath));
    std::string& src = row[kColSource];
    if (src == upload) {
      src = sourceText;
    } else if (src.size() > nestedTail.size() &&
               src.compare(src.size() - nestedTail.size(), nestedTail.size(), nestedTail) == 0) {
      src = src.substr(0, src.size() - upload.size()) + sourceText;
    }
  }
}

bool FileMemberCrcs(const RunState& s, const std::vector<std::string>& files,
                    std::set<std::string>& crcs, uint64_t& unreadable) {
  std::vector<std::string> hosts;
  // The whole list is checked before any file is collected, so one missing name fails the call
  // with `crcs` and `unreadable` untouched. Relative names are resolved here, ahead of the working
  // directory.
  for (const std::string& f : files) {
    std::error_code ec;
    std::string host = ToolHostPath(f);
    if (host.empty() || !std::filesystem::is_regular_file(host, ec))
      return ToolError(f + ": no such file"), false;
    hosts.push_back(host);
  }
  WorkDir work;
  if (!work.Ok()) return ToolError("cannot make a working directory"), false;
  // One table serves the whole list, which is why it must be reset before each file; Kinds and
  // Limits are set once and outlast the resets.
  auto fm = std::make_unique<FileMembers>();
  fm->Kinds = KindsFromWords(s.Ini.Formats, nullptr);
  fm->Limits = s.Ini.Limits;
  for (size_t i = 0; i < files.size(); ++i) {
    ResetFileMembers(*fm);
    CollectFileMembers(hosts[i], files[i], *fm);
    for (const std::string& note : fm->Notes) ToolError(files[i] + ": " + note);
    if (!fm->Readable) {
      // The count is added to, not set, so the caller gives it its starting value. An unreadable
      // file does not end the run.
      ++unreadable;
      continue;
    }
    for (int r = 0; r < fm->Table.MemberCount() && r < kMemberRows; ++r) {
      const MemberRow& row = fm->Table.Row(r);
      // The set keeps a CRC shared by several members or files only once.
      if (row[kColCrc].size() == 8 && row[kColCrc] != "00000000" && !EndsInZip(row[kColName]))
        crcs.insert(row[kColCrc]);
    }
  }
  return true;
}
