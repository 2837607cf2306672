// See json_report.h.
#include "tools/morq-hook/json_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "members/base/member_text.h"

namespace {

using json = nlohmann::ordered_json;

json Nullable(const std::string& v) { return v.empty() ? json(nullptr) : json(v); }

// One write may take only part of the text, so the loop goes on from what was taken and repeats a
// call that a signal interrupted.
bool WriteAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

std::string ReportText(const RunReport& r) {
  json members = json::array();
  for (const MemberReport& m : r.Members) {
    // An absent earlier source becomes null while a present one is written even if empty, so the
    // test is on the optional and not on the text.
    members.push_back({{"name", m.Name},
                       {"crc", m.Crc},
                       {"date", m.Date},
                       {"mark", m.Mark},
                       {"exempt", m.Exempt},
                       {"earlier_source", m.EarlierSource ? json(*m.EarlierSource) : json(nullptr)},
                       {"size", m.Size != 0 ? json(m.Size) : json(nullptr)}});
  }
  json scan = nullptr;
  if (r.Scan.On) {
    json found = json::array();
    // Capture already made the member names printable; the scan's texts arrive raw and pass the
    // same rule here.
    for (const auto& [member, signature] : r.Scan.Found)
      found.push_back({{"member", PrintableText(member)}, {"signature", PrintableText(signature)}});
    scan = {{"result", r.Scan.Result},
            {"found", found},
            {"failure", Nullable(PrintableText(r.Scan.Failure))},
            {"accepted_unscanned", r.Scan.AcceptedUnscanned}};
  }
  json doc = {{"schema", 1},
              {"upload", r.Upload},
              {"mode", r.Test ? "test" : "upload"},
              {"verdict", OutcomeWord(r.Result)},
              {"exit_code", r.ExitCode},
              {"members_total", r.MembersTotal},
              {"duplicates", r.Duplicates},
              {"percent", r.Percent},
              {"members", members},
              {"host", Nullable(r.Host)},
              {"action", r.Action.empty() ? "none" : r.Action},
              {"moved_to", Nullable(r.MovedTo)},
              {"error", Nullable(PrintableText(r.Error))},
              {"scan", scan}};
  // Indent -1 keeps the document on one line, and the replace handler stops dump from throwing on
  // bytes that are not UTF-8.
  return doc.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

bool WriteReport(const std::string& text, const std::string& file, std::string& why) {
  if (file.empty()) {
    if (WriteAll(STDOUT_FILENO, text)) return true;
    why = std::string("cannot write the report to standard output: ") + std::strerror(errno);
    return false;
  }
  // The temporary name lies beside the target so that the rename stays within one directory; until
  // it succeeds, an earlier report under that name is untouched.
  std::string temp = file + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    why = "cannot write the report " + file + ": " + std::strerror(errno);
    return false;
  }
  // The report gets the mode a plainly created file would have.
  mode_t mask = umask(0);
  // The mask can only be read by setting it, so it is put back at once. mkstemp makes the file
  // 0600; with a mask of 022 the fchmod below gives 0644.
  umask(mask);
  // The data is synced before the rename, so the final name is not given to a report still
  // unwritten on disk.
  bool ok = fchmod(fd, 0666 & ~mask) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
  int err = errno;
  // close stands first in the condition so that the descriptor is released after a failed write
  // too.
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), file.c_str()) == 0) return true;
  // Here ok is still true only when the rename failed; its errno is taken before unlink can change
  // it.
  if (ok) err = errno;
  unlink(temp.c_str());
  why = "cannot write the report " + file + ": " + std::strerror(err);
  return false;
}
