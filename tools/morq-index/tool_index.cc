// See tool_index.h.
#include "tools/morq-index/tool_index.h"

#include <sys/stat.h>

#include <filesystem>

#include "dos/host_path.h"
#include "driver/config.h"
#include "driver/settings.h"
#include "dos/services.h"
#include "driver/line_rules.h"
#include "driver/open_indexes.h"
#include "members/base/member_text.h"

// Turns the tool's options into an open index and closes it again. FindIndexDir comes first: it
// fills the RunState with settings and the directory's DOS name, and IndexDirHost with its host
// path, which the later calls build on. OpenToolIndex and CloseToolIndex then bracket the work on
// the files. Failures are told on standard error through ToolError and returned as false.
void ToolError(const std::string& text) {
  std::fprintf(stderr, "morq-index: %s\n", PrintableText(text).c_str());
}

void StderrSink::LogLine(std::string_view line) {
  std::fprintf(stderr, "morq-index: %s\n", PrintableText(line).c_str());
}

// After success `s.IndexDir` holds the name as configured or given and `index.IndexDirHost` the
// mapped path of an existing directory. `LogFallback` keeps the address of `index.Errors`, so
// `index` must not be moved or destroyed while its State may still log.
bool FindIndexDir(const ToolOptions& options, ToolIndex& index) {
  RunState& s = *index.State;
  s.LogFallback = &index.Errors;
  s.ShareLoaded = true;
  // MORQ.CFG is read even when --index-dir names the directory: MORQ.INI
  // beside it says which kinds the tester opens, and the tool opens the same.
  bool found;
  if (!options.ConfigPath.empty()) {
    s.ConfigPath = options.ConfigPath;
    found = FileExists(s.ConfigPath) != 0;
  } else {
    // FindConfig tells the console when MORQ.CFG is missing, as the tester does.
    found = options.IndexDir.empty() ? FindConfig(s) : LocateConfig(s);
  }
  if (options.IndexDir.empty()) {
    if (!found) {
      ToolError(options.ConfigPath.empty() ? "no configuration found; name the index directory with --index-dir"
                                           : options.ConfigPath + " not found");
      return false;
    }
    // ReadConfig sets `s.IndexDir`, so the emptiness test has to come after it.
    if (!ReadConfig(s) || s.IndexDir.empty()) {
      ToolError("cannot read the index directory from " + s.ConfigPath);
      return false;
    }
  } else {
    if (!found || !ReadConfig(s)) {
      // No MORQ.CFG: MORQ.INI is still looked for where MORQ.CFG would stand.
      if (!LoadSettings(SettingsNameFor(s.ConfigPath), s.Ini)) s.Ini.Present = false;
    }
    // Set after ReadConfig, so that the option replaces the directory the configuration named.
    s.IndexDir = options.IndexDir;
    // Trailing separators go, but a lone one stays: "D:\IDX\\" becomes "D:\IDX", while "\" is kept
    // as it is.
    while (s.IndexDir.size() > 1 && IsDosSeparator(s.IndexDir.back()))
      s.IndexDir.pop_back();
  }
  if (!options.IniPath.empty()) {
    if (FileExists(options.IniPath) == 0) {
      ToolError(options.IniPath + " not found");
      return false;
    }
    if (!LoadSettings(options.IniPath, s.Ini)) return ToolError("cannot read " + options.IniPath), false;
    // This only ever switches syncing on; a value already set stays. ToolStrength later picks the
    // journal strength from it.
    if (s.Ini.PowerLoss) s.SyncIndex = true;
  }
  if (!HostPath(s.IndexDir, index.IndexDirHost)) {
    ToolError("the index directory " + s.IndexDir + " cannot be reached (drive not mapped?)");
    return false;
  }
  struct stat st{};
  if (stat(index.IndexDirHost.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    ToolError("the index directory " + index.IndexDirHost + " does not exist");
    return false;
  }
  return true;
}

bool IsDosSpelling(const std::string& name) {
  bool drive = name.size() >= 2 && name[1] == ':' &&
               ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (drive) return true;
  struct stat st{};
  // lstat does not follow links, so even a dangling link with a "\" in its name counts as existing
  // and keeps the name a host path.
  return name.find('\\') != std::string::npos && lstat(name.c_str(), &st) != 0;
}

std::string ToolHostPath(const std::string& name) {
  std::string host = name;
  if (IsDosSpelling(name) && !HostPath(name, host)) return {};
  std::error_code ec;
  std::string abs = std::filesystem::absolute(host, ec).string();
  return ec ? std::string() : abs;
}

std::string IndexFileHost(const ToolIndex& index, const char* name) {
  std::string host;
  // When the DOS path cannot be mapped, the name is joined to the host directory as written, so a
  // path is still returned.
  if (!HostPath(IndexPath(*index.State, name), host)) host = index.IndexDirHost + "/" + name;
  return host;
}

bool OpenToolIndex(ToolIndex& index, bool forReading) {
  RunState& s = *index.State;
  if (!OpenIndexFiles(s, forReading)) {
    if (s.Failed()) ToolError(s.FileFailure);
    ToolError("cannot open the index files in " + index.IndexDirHost);
    return false;
  }
  return true;
}

bool CloseToolIndex(ToolIndex& index) {
  RunState& s = *index.State;
  CloseIndexes(s);
  for (DosFile* f : {&s.Dat, &s.Pth}) {
    if (!f->IsOpen()) continue;
    // The flush result is noted before Close, and a failed flush stops neither this Close nor the
    // next file's turn.
    NoteFileFailure(s, f->Flush(), f->Name());
    f->Close();
  }
  if (s.Failed()) {
    ToolError(s.FileFailure);
    return false;
  }
  return true;
}
