// The index directory as the sysop's tool sees it: found through MORQ.CFG
// (beside the program, or MORQ_HOME, as the tester finds it), or named by an
// option; its files opened through the tester's own driver calls, so that
// both write the same bytes and take the same locks. Log lines that the
// tester would write to its log go to standard error here.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "driver/run_state.h"
#include "members/base/log_sink.h"

struct ToolOptions {
  std::string IndexDir;    // --index-dir: wins over the configuration
  std::string ConfigPath;  // --config: MORQ.CFG to read instead of the program's own
  std::string IniPath;     // --ini: MORQ.INI to read instead of the one beside MORQ.CFG
  bool Verbose = false;
};

// Writes each line to standard error with the tool's name in front.
class StderrSink : public LogSink {
 public:
  void LogLine(std::string_view line) override;
};

struct ToolIndex {
  std::unique_ptr<RunState> State = std::make_unique<RunState>();
  StderrSink Errors;
  std::string IndexDirHost;  // host path of the index directory
};

// Finds the index directory and reads the settings, as the tester does:
// MORQ.CFG (the program's, or --config), MORQ.INI beside it (or --ini);
// --index-dir names the directory instead of MORQ.CFG's second line, and
// MORQ.INI is read all the same. False (with the reason on standard error)
// when neither the option nor a configuration names a directory.
[[nodiscard]] bool FindIndexDir(const ToolOptions& options, ToolIndex& index);

// A file or directory named on the command line, the tester's way: a name
// with a drive letter ("D:\FILES", through MORQ_DRIVE_D), or with a "\" that
// names nothing as written, is a DOS name, mapped case-insensitively as the
// tester maps uploads; any other name is a host path. The result is
// absolute; empty when a DOS name's drive is not mapped.
std::string ToolHostPath(const std::string& name);
// True when ToolHostPath reads the name as a DOS name.
[[nodiscard]] bool IsDosSpelling(const std::string& name);

// Host path of a file of the index directory.
std::string IndexFileHost(const ToolIndex& index, const char* name);

// Opens the index files the way the tester does (creating missing ones);
// with `forReading` (a command that writes nothing) files this user may
// only read are opened for reading. False with the reason on standard error.
[[nodiscard]] bool OpenToolIndex(ToolIndex& index, bool forReading = false);

// Closes whatever is open; false when a close or flush failed (told on
// standard error).
[[nodiscard]] bool CloseToolIndex(ToolIndex& index);

// "morq-index: " + text on standard error.
void ToolError(const std::string& text);
