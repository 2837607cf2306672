// See config.h.
#include "driver/config.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "dos/ascii_case.h"
#include "dos/services.h"
#include "driver/config_warnings.h"
#include "driver/line_rules.h"
#include "driver/log.h"

// The machine-wide configuration directory of an installed copy, set by the
// build from the install prefix ("/etc/morq" for a package installed in /usr).
#ifndef MORQ_SYSCONF_DIR
#define MORQ_SYSCONF_DIR ""
#endif

namespace {

// An installed copy without a configuration of its own (beside the program
// or in MORQ_HOME) uses the machine's; the "not found" line still names the
// program's own place, which is where a board puts its MORQ.CFG.
bool UseSharedConfig(RunState& s) {
  std::string_view dir = MORQ_SYSCONF_DIR;
  if (dir.empty() || DosVersion() < 300) return false;
  std::string shared = std::string(dir) + "/MORQ.CFG";
  if (FileExists(shared) == 0) return false;
  s.ConfigPath = shared;
  return true;
}

}  // namespace

bool LocateConfig(RunState& s) {
  if (DosVersion() >= 300) {
    std::string program = ProgramPath();
    // The directory part ends at the last separator; on POSIX that may be "/".
    int16_t cut = std::max(LastCharPos(1, '\\', program), LastCharPos(1, '/', program));
    std::string dir = program.substr(0, size_t(cut));
    if (dir.empty() || (dir.back() != '\\' && dir.back() != '/')) dir += '\\';
    s.ConfigPath = dir + "MORQ.CFG";
    s.ShareLoaded = ShareInstalled() != 0;
  } else {
    s.ConfigPath = "MORQ.CFG";
  }
  return FileExists(s.ConfigPath) != 0 || UseSharedConfig(s);
}

std::vector<std::string> ConfigPlaces() {
  std::vector<std::string> places;
  if (DosVersion() < 300) return {"the current directory"};
  const char* home = std::getenv("MORQ_HOME");
  std::string program = ProgramPath();
  std::string dir = program.substr(0, program.find_last_of('/') + 1);
  places.push_back(home && *home ? dir + " (MORQ_HOME)" : dir + " (beside the program; MORQ_HOME unset)");
  std::string_view shared = MORQ_SYSCONF_DIR;
  if (!shared.empty()) places.push_back(std::string(shared) + "/ (the system's)");
  return places;
}

bool FindConfig(RunState& s) {
  if (LocateConfig(s)) return true;
  ConsoleLine(s.ConfigPath + " not found!!!");
  // The console line names the program's own place, as always; where else
  // it was looked for goes to standard error.
  std::string where;
  for (const std::string& p : ConfigPlaces()) where += (where.empty() ? "" : ", ") + p;
  (void)std::fprintf(stderr, "morq: no MORQ.CFG found; looked in %s\n", where.c_str());
  return false;
}

bool ReadConfig(RunState& s) {
  DosFile cfg;
  FileError e = cfg.Open(s.ConfigPath, OpenMode::Input,
                         s.ShareLoaded ? Access::Read : Access::Default,
                         s.ShareLoaded ? Sharing::Shared : Sharing::Default);
  if (e != FileError::None) {
    NoteFileFailure(s, e, s.ConfigPath);
    return false;
  }
  // Seven lines by position; an eighth, which older readers never look at,
  // asks for index updates that survive power loss.
  std::array<std::string, 8> line{};
  int linesRead = 0;
  for (std::string& l : line) {
    if (!cfg.ReadLine(l)) break;
    ++linesRead;
  }
  cfg.Close();
  s.DeleteDupsFlag = UpperAscii(line[2]);
  s.MaxDupPercent = LeadingNumber(line[3]);
  s.IndexDir = UpperAscii(line[1]);
  s.IndexDirAsWritten = line[1];
  s.DeleteAdsFlag = UpperAscii(line[5]);
  if (!s.IndexDir.empty() && s.IndexDir.back() == '\\') s.IndexDir.pop_back();
  s.LogFile = line[4];
  s.FailNoteLine = line[6];
  s.SyncIndex = UpperAscii(TrimRight(line[7])) == "Y";
  // A value that does not read as written is said, and read as always.
  s.ConfigWarnings = ConfigValueWarnings(line, linesRead, s.ConfigPath);
  for (const std::string& w : s.ConfigWarnings) (void)std::fprintf(stderr, "morq: %s\n", w.c_str());
  if (!LoadSettings(SettingsNameFor(s.ConfigPath), s.Ini)) {
    // An unreadable MORQ.INI is said, and the run keeps the defaults.
    s.Ini.Present = false;
  }
  if (s.Ini.PowerLoss) s.SyncIndex = true;
  return true;
}

void LoadAllowedDups(RunState& s, DosFile& adn) {
  s.AllowedDups.clear();
  std::string l;
  while (!adn.AtEnd()) {
    if (s.AllowedDups.size() >= size_t(kMaxAllowedDups)) {
      s.AllowedDupsCut = true;
      break;
    }
    if (!adn.ReadLine(l)) break;
    s.AllowedDups.emplace_back(TrimRight(UpperAscii(l)));
  }
}

void LogSettingsWarnings(RunState& s) {
  if (!s.CreatedIndexFiles.empty()) {
    std::string names;
    for (const std::string& f : s.CreatedIndexFiles) names += (names.empty() ? "" : ", ") + f;
    LogLine(s, "****  NOTE - new index files made in " + s.IndexDir + ": " + names);
  }
  for (const std::string& w : s.ConfigWarnings) LogLine(s, "****  WARNING - " + w);
  for (const std::string& w : s.Ini.Warnings) LogLine(s, "****  WARNING - " + w);
}

void LogAllowedDupsWarning(RunState& s) {
  if (!s.AllowedDupsCut) return;
  LogLine(s, "****  WARNING - 256 MAXIMUM ALLOWED DUPLICATE FILENAMES SPECIFIED!");
  LogLine(s, "****            YOU HAVE DEFINED MORE!  >256 NOT PROCESSED!");
}
