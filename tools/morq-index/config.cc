// morq-index config: every setting of MORQ.CFG, MORQ.INI and MORQ.ADN as the
// tester will use it, with a warning for each line that does not read as it
// is written. Exit 0 clean, 1 warnings, 2 no configuration.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "dos/extract.h"
#include "dos/host_path.h"
#include "dos/services.h"
#include "driver/config.h"
#include "driver/settings.h"
#include "driver/line_rules.h"
#include "tools/morq-index/commands.h"
#include "tools/morq-index/scan_check.h"

namespace {

// Shared by the functions below: ShowWarning is the one place that raises it, and RunConfig turns
// it into the closing count and the exit status, so a warning printed with Show alone would leave
// the exit status at 0.
int g_warnings = 0;

void Show(const std::string& line) { std::printf("%s\n", line.c_str()); }

void ShowWarning(const std::string& text) {
  ++g_warnings;
  Show("  warning: " + text);
}

// "D:\INDEX -> /srv/bbs/index (a directory)": the name as written, then
// the host path the tester reaches through `dosName` (its spelling).
std::string DescribePath(const std::string& written, const std::string& dosName) {
  std::string host;
  if (!HostPath(dosName, host)) return written + " (cannot be reached: drive not mapped?)";
  struct stat st{};
  // stat follows symbolic links, so a link to a directory reads as "a directory". Whatever else
  // exists is called "a file", and a failed stat of any sort, even for want of search permission
  // on a parent, reads as "missing".
  std::string what = stat(host.c_str(), &st) != 0 ? "missing"
                     : S_ISDIR(st.st_mode)        ? "a directory"
                                                  : "a file";
  return written + (host == written ? "" : " -> " + host) + " (" + what + ")";
}
std::string DescribePath(const std::string& name) { return DescribePath(name, name); }

// The index files as this user will meet them: none there, or one that
// cannot be read or written; and a directory where no journal can be made.
void CheckIndexFiles(RunState& s, const std::string& dirHost) {
  // Counts the files that exist, readable or not, so the warning about an empty index comes only
  // when none of the four can be found.
  int present = 0;
  for (const char* name : {"MORQ.NDX", "MORQ.DAT", "MORQ.PTH", "MORQ-BBA.NDX"}) {
    std::string host;
    if (!HostPath(IndexPath(s, name), host) || access(host.c_str(), F_OK) != 0) continue;
    ++present;
    // The read test goes first because its failure stops every run; a file that fails both tests
    // gets this one warning.
    if (access(host.c_str(), R_OK) != 0)
      ShowWarning(host + " cannot be read by this user: every run ends with exit 5");
    else if (access(host.c_str(), W_OK) != 0)
      ShowWarning(host + " cannot be written by this user: UPLOAD ends with exit 5 (ZTEST, check and find work)");
  }
  if (present == 0)
    ShowWarning("the index directory " + s.IndexDirAsWritten +
                " holds no index files: the first run makes an empty index there, which "
                "accepts every upload; fill it with morq-index import (or correct line 2)");
  // Making a new file in a directory takes both write and search permission on it, hence the two
  // bits together.
  if (access(dirHost.c_str(), W_OK | X_OK) != 0)
    ShowWarning("the index directory " + dirHost +
                " cannot be written by this user: no journal can be made there, so UPLOAD "
                "ends with exit 5");
}

std::string OnOff(bool on) { return on ? "on" : "off"; }

std::string Bytes(uint64_t n) {
  // Takes the largest unit that divides n exactly, so nothing is rounded: 1572864 is no whole
  // number of G or M and gives "1536K", while 1000 stays "1000". The test of n keeps 0 from being
  // shown as "0G".
  for (auto [shift, unit] : {std::pair{30, "G"}, std::pair{20, "M"}, std::pair{10, "K"}})
    if (n && n % (uint64_t(1) << shift) == 0) return std::to_string(n >> shift) + unit;
  return std::to_string(n);
}

void ShowConfig(RunState& s) {
  Show("MORQ.CFG " + s.ConfigPath);
  Show("  2 index directory:         " + DescribePath(s.IndexDirAsWritten, s.IndexDir));
  std::string host;
  struct stat st{};
  // An empty name gets no warning from this chain. The order of the branches matters: HostPath
  // must have filled `host` before stat uses it, and CheckIndexFiles is reached only with an
  // existing directory.
  if (s.IndexDir.empty()) {
  } else if (!HostPath(s.IndexDir, host)) {
    ShowWarning("the index directory " + s.IndexDirAsWritten +
                " cannot be reached: its drive letter needs MORQ_DRIVE_X in the board's "
                "environment; every run ends with exit 5");
  } else if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    ShowWarning("the index directory " + s.IndexDirAsWritten + " is not a directory; the tester cannot open its index");
  } else {
    CheckIndexFiles(s, host);
  }
  // Exactly "Y" counts as on; any other text, a small "y" included, is shown as off.
  Show("  3 list duplicates:         " + OnOff(s.DeleteDupsFlag == "Y") + " (MORQ-DEL.LST)");
  Show("  4 maximum percentage:      " + std::to_string(s.MaxDupPercent) +
       " (declined at " + std::to_string(s.MaxDupPercent) + " % duplicates or more)");
  if (s.MaxDupPercent <= 0) ShowWarning("a maximum of 0 declines every upload with one duplicate");
  if (s.MaxDupPercent > 100) ShowWarning("a maximum above 100 never declines an upload");
  Show("  5 log file:                " + DescribePath(s.LogFile));
  // A log name that cannot be mapped is skipped here, as DescribePath has just said so on the line
  // above.
  if (std::string logHost; !s.LogFile.empty() && HostPath(s.LogFile, logHost)) {
    // Keeps the trailing slash: "/var/log/morq.log" gives "/var/log/". Without a slash
    // find_last_of gives npos, npos + 1 wraps to 0 and `dir` is empty, which the tests below take
    // as nothing to check.
    const std::string dir = logHost.substr(0, logHost.find_last_of('/') + 1);
    struct stat ds{};
    // An existing log must be writable itself; one that is not there yet needs a directory in
    // which it can be made. A missing directory is told first, so that one cause gives one
    // warning.
    if (!dir.empty() && (stat(dir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode)))
      ShowWarning("the log file's directory " + dir + " does not exist: every run ends with exit 4");
    else if (access(logHost.c_str(), F_OK) == 0 ? access(logHost.c_str(), W_OK) != 0
                                                 : !dir.empty() && access(dir.c_str(), W_OK | X_OK) != 0)
      ShowWarning("the log file " + logHost + " cannot be written by this user: every run ends with exit 4");
  }
  Show("  6 list advertisements:     " + OnOff(s.DeleteAdsFlag == "Y") + " (MORQ-DEL.LST)");
  Show("  7 last line of PCBFAIL.TXT: \"" + s.FailNoteLine + "\"");
  Show("  8 power-loss safety:       " + OnOff(s.SyncIndex) +
       (s.Ini.PowerLoss ? " ([index] power_loss)" : ""));
  for (const std::string& w : s.ConfigWarnings) ShowWarning(w);
}

void ShowSettings(const Settings& ini) {
  Show("MORQ.INI " + ini.Path + (ini.Present ? "" : " (not present: every default)"));
  std::string formats;
  for (const std::string& f : ini.Formats) formats += (formats.empty() ? "" : " ") + f;
  Show("  [members] formats = " + (formats.empty() ? std::string("(ZIP only)") : formats));
  if (formats.empty())
    Show("  note: only ZIPs are opened; an ARJ, RAR, 7z, LZH, ... upload is one file. "
         "[members] formats turns the kinds on (examples/MORQ.INI turns on all)");
  Show("  [members] verify = " + OnOff(ini.Verify));
  Show("  [limits] archive_bytes = " + Bytes(ini.Limits.ArchiveBytes));
  Show("  [limits] run_bytes = " + Bytes(ini.Limits.RunBytes));
  Show("  [limits] disk_margin = " + Bytes(ini.Limits.DiskMarginBytes));
  Show("  [limits] seconds = " + std::to_string(ini.Limits.Seconds));
  Show("  [limits] memory = " + Bytes(ini.Limits.MemoryBytes));
  Show("  [index] power_loss = " + OnOff(ini.PowerLoss));
  Show("  [index] lock_wait = " + std::to_string(ini.LockWaitSeconds));
  Show("  [hook] host = " + (ini.HookHost.empty() ? std::string("(none)") : ini.HookHost));
  Show("  [hook] quarantine = " +
       (ini.HookQuarantine.empty() ? std::string("(none)") : DescribePath(ini.HookQuarantine)));
  std::vector<std::string> scanLines, scanWarnings;
  // The lines are shown at once, but the warnings are held back until the extractor has been
  // reported.
  ScanCheckLines(ini, scanLines, scanWarnings);
  for (const std::string& l : scanLines) Show(l);
  for (const std::string& w : ini.Warnings) ShowWarning(w);
  // Nested ZIP members packed with PKZIP 1.x methods or deflate64 need the
  // external extractor; without it they stay unchecked.
  const std::string program = ExtractorProgram();
  const std::string found = FindExtractor();
  // An unset PKUNZIP and an empty one are treated alike: neither adds the mark.
  Show("extractor " + (found.empty() ? program + " (missing)" : found) +
       (std::getenv("PKUNZIP") && *std::getenv("PKUNZIP") ? " (PKUNZIP)" : ""));
  // A program name holding a slash is a path that PATH plays no part in, so "on PATH" is said only
  // of a bare name.
  if (found.empty())
    ShowWarning(program + " is not found" +
                (program.find('/') == std::string::npos ? " on PATH" : "") +
                ": nested ZIPs packed with implode, shrink, reduce or deflate64 cannot be checked "
                "(install the package unzip; dpkg -s unzip)");
  for (const std::string& w : scanWarnings) ShowWarning(w);
}

// Capital digits only: "1A2B3C4D" passes, "1a2b3c4d" does not.
bool IsHex8(std::string_view v) {
  return v.size() == 8 && v.find_first_not_of("0123456789ABCDEF") == std::string_view::npos;
}

void ShowAllowedDups(RunState& s) {
  const std::string dosName = IndexPath(s, "MORQ.ADN");
  // Shown by the host path the tester reaches, else as line 2 writes it.
  std::string name;
  if (!HostPath(dosName, name)) name = s.IndexDirAsWritten + "\\MORQ.ADN";
  // A missing list is a normal state, so it is shown without a warning and leaves the exit status
  // alone.
  if (FileExists(dosName) == 0) {
    Show("MORQ.ADN " + name + " (not present: no duplicate is allowed)");
    return;
  }
  DosFile adn;
  if (adn.Open(dosName, OpenMode::Input, Access::Read, Sharing::Shared) != FileError::None) {
    Show("MORQ.ADN " + name);
    ShowWarning("cannot be read; the tester's run would end at start-up");
    return;
  }
  LoadAllowedDups(s, adn);
  adn.Close();
  Show("MORQ.ADN " + name + " (" + std::to_string(s.AllowedDups.size()) + " lines)");
  // Counts blank entries too, so that the number shown is the entry's place in the list.
  int n = 0;
  for (const std::string& e : s.AllowedDups) {
    std::string at = "  line " + std::to_string(++n) + ": ";
    if (e.empty()) {
      Show(at + "(blank) exempts nothing");
      continue;
    }
    // The first character is dropped whatever it is: "*README.TXT" leaves "README.TXT", and a lone
    // "*" leaves nothing, shown as "(none)". The blank entry must be dealt with before this, as
    // substr(1) throws on an empty string.
    std::string rest = e.substr(1);
    if (e[0] == '#') {
      Show(at + e + " exempts the CRC " + rest);
      if (!IsHex8(rest)) ShowWarning("MORQ.ADN line " + std::to_string(n) + ": \"" + e +
                                     "\" is not # and 8 hexadecimal digits; it matches no CRC");
      continue;
    }
    Show(at + e + " exempts the name " + (rest.empty() ? "(none)" : rest) +
         " (the first character is the marker)");
    char c = e[0];
    // A capital or a digit in first place suggests that the marker was forgotten: "4DOS.ZIP"
    // exempts "DOS.ZIP", and the warning proposes "*4DOS.ZIP".
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      ShowWarning("MORQ.ADN line " + std::to_string(n) + ": \"" + e + "\" exempts " + rest +
                  ", not " + e + ": put a marker before the name (*" + e + ")");
  }
  if (s.AllowedDupsCut)
    ShowWarning("MORQ.ADN holds more than 256 lines; the tester reads the first 256");
}

}  // namespace

// Settles the configuration first and prints afterwards: a failure on the way returns 2 before any
// section is shown. The sections then run in turn and add to the one count of warnings.
int RunConfig(const ToolOptions& options) {
  auto s = std::make_unique<RunState>();
  s->ShareLoaded = true;
  if (!options.ConfigPath.empty()) {
    s->ConfigPath = options.ConfigPath;
    if (FileExists(s->ConfigPath) == 0) {
      ToolError(s->ConfigPath + " not found");
      return kToolFailed;
    }
  } else if (!FindConfig(*s)) {
    ToolError("no configuration found (MORQ.CFG beside the program, in MORQ_HOME or the system's)");
    return kToolFailed;
  }
  if (!ReadConfig(*s)) {
    ToolError("cannot read " + s->ConfigPath + (s->Failed() ? ": " + s->FileFailure : ""));
    return kToolFailed;
  }
  // A settings file named on the command line must exist, whereas the absence of one that was not
  // named is merely noted by ShowSettings.
  if (!options.IniPath.empty()) {
    if (FileExists(options.IniPath) == 0) return ToolError(options.IniPath + " not found"), kToolFailed;
    (void)LoadSettings(options.IniPath, s->Ini);  // a file that cannot be read is one of its warnings
  }
  if (!options.IndexDir.empty()) s->IndexDir = s->IndexDirAsWritten = options.IndexDir;
  g_warnings = 0;
  ShowConfig(*s);
  ShowSettings(s->Ini);
  // MORQ.ADN is looked for in the index directory, so without one there is nothing to show.
  if (!s->IndexDir.empty()) ShowAllowedDups(*s);
  Show(std::to_string(g_warnings) + (g_warnings == 1 ? " warning" : " warnings"));
  return g_warnings ? kToolPartly : kToolDone;
}
