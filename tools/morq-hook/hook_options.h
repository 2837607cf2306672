// The command line of morq-hook as given, and the plan it becomes once the
// host profile's defaults are filled in. Parsing is main.cc's (CLI11); the
// plan is made by MakePlan, which answers every usage error before anything
// is written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/morq-hook/profiles.h"

struct HookOptions {
  std::optional<std::string> Host;
  std::optional<std::string> Caller;
  std::optional<std::string> NodeDir;
  bool Test = false;
  std::optional<std::string> ExitMapText;
  std::optional<std::string> Report;     // "json" or "json=FILE"
  std::optional<std::string> Reason;     // "stdout" or "none"
  std::optional<std::string> OnDecline;  // "keep", "delete" or "move=DIR"
  std::vector<std::string> Words;        // FILE, or glFTPd's NAME DIR [CRC]
};

enum class DeclineAction { Keep, Delete, Move };

struct HookPlan {
  const HostProfile* Profile = nullptr;
  ExitMap Map{};
  ReasonChannel Reason = ReasonChannel::None;
  bool Json = false;
  std::string JsonFile;  // host path; empty: standard output
  DeclineAction Action = DeclineAction::Keep;
  std::string QuarantineDir;  // host path, for Move
  bool ActOnNoVerdict = false;
  std::string UploadGiven;  // FILE as given (glFTPd: DIR/NAME)
  std::optional<std::string> Caller;
  std::string NodeDir;  // host path; empty: a private directory
  bool Test = false;
};

// The directory the command was started in (every relative name is taken
// from it, before the run moves into its node directory).
std::string StartDirectory();

// Makes a host path absolute from the start directory; DOS names with a
// drive ("D:\QUAR") are mapped through MORQ_DRIVE_X. Empty when unmappable.
std::string AbsoluteHostPath(const std::string& name);
