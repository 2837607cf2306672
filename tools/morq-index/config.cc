// morq-index config: every setting of MORQ.CFG, MORQ.INI and MORQ.ADN as the
// tester will use it, with a warning for each line that does not read as it
// is written. Exit 0 clean, 1 warnings, 2 no configuration.
#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "dos/host_path.h"
#include "dos/services.h"
#include "driver/config.h"
#include "driver/line_rules.h"
#include "tools/morq-index/commands.h"

namespace {

// Raised by Warn alone. RunConfig sets it to zero before the report and reads it at the end for
// the closing line and the exit status, so a warning printed through Out directly would not count.
int g_warnings = 0;

void Out(const std::string& line) { std::printf("%s\n", line.c_str()); }

void Warn(const std::string& text) {
  ++g_warnings;
  Out("  warning: " + text);
}

// "D:\INDEX -> /srv/bbs/index (a directory)"
std::string Place(const std::string& dosName) {
  // A name that HostPath cannot map is told in the text and not counted as a warning. For the
  // rest, stat follows symbolic links, so a link to a directory shows as "a directory"; every
  // failure of stat shows as "missing", and whatever is not a directory shows as "a file".
  std::string host;
  if (!HostPath(dosName, host)) return dosName + " (cannot be reached: drive not mapped?)";
  struct stat st{};
  std::string what = stat(host.c_str(), &st) != 0 ? "missing"
                     : S_ISDIR(st.st_mode)        ? "a directory"
                                                  : "a file";
  return dosName + (host == dosName ? "" : " -> " + host) + " (" + what + ")";
}

std::string OnOff(bool on) { return on ? "on" : "off"; }

// Tries G, M and K in that order and takes the first that divides `n` exactly, so the figure is
// never rounded: 1572864 is no whole number of M and gives "1536K", while 1536 stays "1536". The
// test of `n` itself keeps 0 from printing as "0G", since 0 divides by everything.
std::string Bytes(uint64_t n) {
  for (auto [shift, unit] : {std::pair{30, "G"}, std::pair{20, "M"}, std::pair{10, "K"}})
    if (n && n % (uint64_t(1) << shift) == 0) return std::to_string(n >> shift) + unit;
  return std::to_string(n);
}

void ShowConfig(RunState& s) {
  Out("MORQ.CFG " + s.ConfigPath);
  Out("  2 index directory:         " + Place(s.IndexDir));
  std::string host;
  struct stat st{};
  // This warning needs a name that is set and mapped; for an unmapped one the line above already
  // says that it cannot be reached.
  if (!s.IndexDir.empty() && HostPath(s.IndexDir, host) &&
      (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
    Warn("the index directory " + s.IndexDir + " is not a directory; the tester cannot open its index");
  Out("  3 list duplicates:         " + OnOff(s.DeleteDupsFlag == "Y") + " (MORQ-DEL.LST)");
  Out("  4 maximum percentage:      " + std::to_string(s.MaxDupPercent) +
      " (declined at " + std::to_string(s.MaxDupPercent) + " % duplicates or more)");
  if (s.MaxDupPercent <= 0) Warn("a maximum of 0 declines every upload with one duplicate");
  // A share of duplicates cannot pass 100 percent, so a limit of 101 is never reached.
  if (s.MaxDupPercent > 100) Warn("a maximum above 100 never declines an upload");
  Out("  5 log file:                " + Place(s.LogFile));
  Out("  6 list advertisements:     " + OnOff(s.DeleteAdsFlag == "Y") + " (MORQ-DEL.LST)");
  Out("  7 last line of PCBFAIL.TXT: \"" + s.FailNoteLine + "\"");
  // The on or off comes from SyncIndex, not from MORQ.INI; the note is added whenever power_loss
  // is set there.
  Out("  8 power-loss safety:       " + OnOff(s.SyncIndex) +
      (s.Ini.PowerLoss ? " ([index] power_loss)" : ""));
  // Warnings gathered before the report go through Warn too, so that they count toward the exit
  // status.
  for (const std::string& w : s.ConfigWarnings) Warn(w);
}

// Prints the values held in `ini` whether or not the file is present; without the file they are
// the defaults. An empty format list is shown as ZIP only.
void ShowSettings(const Settings& ini) {
  Out("MORQ.INI " + ini.Path + (ini.Present ? "" : " (not present: every default)"));
  std::string formats;
  for (const std::string& f : ini.Formats) formats += (formats.empty() ? "" : " ") + f;
  Out("  [members] formats = " + (formats.empty() ? std::string("(ZIP only)") : formats));
  Out("  [members] verify = " + OnOff(ini.Verify));
  Out("  [limits] archive_bytes = " + Bytes(ini.Limits.ArchiveBytes));
  Out("  [limits] run_bytes = " + Bytes(ini.Limits.RunBytes));
  Out("  [limits] disk_margin = " + Bytes(ini.Limits.DiskMarginBytes));
  Out("  [limits] seconds = " + std::to_string(ini.Limits.Seconds));
  Out("  [limits] memory = " + Bytes(ini.Limits.MemoryBytes));
  Out("  [index] power_loss = " + OnOff(ini.PowerLoss));
  Out("  [index] lock_wait = " + std::to_string(ini.LockWaitSeconds));
  Out("  [hook] host = " + (ini.HookHost.empty() ? std::string("(none)") : ini.HookHost));
  Out("  [hook] quarantine = " +
      (ini.HookQuarantine.empty() ? std::string("(none)") : Place(ini.HookQuarantine)));
  for (const std::string& w : ini.Warnings) Warn(w);
}

// Lower-case digits do not pass: "1A2B3C4D" is accepted, "1a2b3c4d" is not.
bool IsHex8(std::string_view v) {
  return v.size() == 8 && v.find_first_not_of("0123456789ABCDEF") == std::string_view::npos;
}

// The path is built from the index directory, so RunConfig calls this only when one is set. An
// absent file is a normal state and gives no warning; one that is there but cannot be opened does.
void ShowAllowedDups(RunState& s) {
  std::string name = IndexPath(s, "MORQ.ADN");
  if (FileExists(name) == 0) {
    Out("MORQ.ADN " + name + " (not present: no duplicate is allowed)");
    return;
  }
  DosFile adn;
  if (adn.Open(name, OpenMode::Input, Access::Read, Sharing::Shared) != FileError::None) {
    Out("MORQ.ADN " + name);
    Warn("cannot be read; the tester's run would end at start-up");
    return;
  }
  LoadAllowedDups(s, adn);
  adn.Close();
  Out("MORQ.ADN " + name + " (" + std::to_string(s.AllowedDups.size()) + " lines)");
  int n = 0;
  for (const std::string& e : s.AllowedDups) {
    std::string at = "  line " + std::to_string(++n) + ": ";
    // Must come before the marker is split off: substr(1) on an empty string throws. The blank
    // line has already taken its number, so the numbers of later lines still match their places in
    // the list.
    if (e.empty()) {
      Out(at + "(blank) exempts nothing");
      continue;
    }
    // The first character is cut off whatever it is: "*FILE.ZIP" leaves FILE.ZIP, "#1A2B3C4D"
    // leaves the CRC, and a line of one character leaves nothing.
    std::string rest = e.substr(1);
    if (e[0] == '#') {
      Out(at + e + " exempts the CRC " + rest);
      if (!IsHex8(rest)) Warn("MORQ.ADN line " + std::to_string(n) + ": \"" + e +
                              "\" is not # and 8 hexadecimal digits; it matches no CRC");
      continue;
    }
    Out(at + e + " exempts the name " + (rest.empty() ? "(none)" : rest) +
        " (the first character is the marker)");
    // A letter or digit in front suggests that the marker was left out: "FILE.ZIP" exempts
    // ILE.ZIP. The line is still listed as it will work, and the warning adds how to write it.
    char c = e[0];
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      Warn("MORQ.ADN line " + std::to_string(n) + ": \"" + e + "\" exempts " + rest +
           ", not " + e + ": put a marker before the name (*" + e + ")");
  }
  if (s.AllowedDupsCut)
    Warn("MORQ.ADN holds more than 256 lines; the tester reads the first 256");
}

}  // namespace

// Finds the configuration, reads it, then prints; the report starts only after the reading has
// succeeded, so each kToolFailed leaves no half report. No index is opened or locked.
int RunConfig(const ToolOptions& options) {
  auto s = std::make_unique<RunState>();
  s->ShareLoaded = true;
  if (!options.ConfigPath.empty()) {
    s->ConfigPath = options.ConfigPath;
    // A path given in the options is final: when it is missing the command fails and does not go
    // on to search with FindConfig.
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
  g_warnings = 0;
  ShowConfig(*s);
  ShowSettings(s->Ini);
  if (!s->IndexDir.empty()) ShowAllowedDups(*s);
  Out(std::to_string(g_warnings) + (g_warnings == 1 ? " warning" : " warnings"));
  return g_warnings ? kToolPartly : kToolDone;
}
