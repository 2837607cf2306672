// What morq-hook does with a declined upload for hosts that ignore the exit
// code: delete it, or move it into a quarantine directory. Neither follows a
// symbolic link (the quarantine directory must be a real directory, the
// upload a regular file) and a move never replaces a file there: a taken
// name gets ".1", ".2", ... appended (where a file system refuses a rename
// that never replaces, a hard link and the old name's removal stand in).
// Across file systems the upload is copied under a temporary name (a stop
// half-way leaves no part of it under its own name), synced, put in place,
// the quarantine's directory synced, and only then the upload removed; a
// copy that fails (a full disk) is removed again and the upload stays
// where it was.
#pragma once

#include <string>

#include "tools/morq-hook/hook_options.h"

enum class ActionResult {
  Done,     // deleted or moved (`where` names the new path)
  Skipped,  // nothing to act on: the upload is not a regular file or is missing
  Failed,   // the upload is where it was; `why` says what went wrong
};

[[nodiscard]] ActionResult ApplyDeclineAction(DeclineAction action, const std::string& upload,
                                              const std::string& quarantineDir, std::string& where,
                                              std::string& why);
