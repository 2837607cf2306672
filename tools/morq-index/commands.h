// The tool's commands. Each gives the process's exit status: 0 done (for
// check: the index is sound; for find: something was found), 1 done with
// something not done or not found (for check: damage found), 2 the command
// could not run.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/morq-index/tool_index.h"

constexpr int kToolDone = 0;
constexpr int kToolPartly = 1;
constexpr int kToolFailed = 2;
// The entries of a directory whose case index prune and sizes keep while
// they resolve its names (about 100 bytes each).
constexpr size_t kLargeDirectoryEntries = 4000000;

int RunAddAds(const ToolOptions& options, const std::vector<std::string>& files);
int RunImport(const ToolOptions& options, const std::vector<std::string>& dirs);
int RunCheck(const ToolOptions& options);
int RunFind(const ToolOptions& options, const std::string& what);
int RunStats(const ToolOptions& options);
// config: every setting as the tester reads it; 0 clean, 1 warnings, 2 none found.
int RunConfig(const ToolOptions& options);

// remove: CRCs (Items), or with Files the members of the files in Items, or
// the entries whose source text names one of Sources; Ads: MORQ-BBA.NDX.
// Exit 0 something removed (DryRun: something would be), 1 nothing matched.
struct RemoveRequest {
  std::vector<std::string> Items, Sources;
  bool Files = false, Ads = false, DryRun = false;
};
int RunRemove(const ToolOptions& options, const RemoveRequest& request);

// prune: removes the keys whose source names a file that is gone (exit codes
// as remove); rebuild: MORQ.NDX from MORQ.DAT, or with `ads` MORQ-BBA.NDX
// from the files; compact: the three files packed.
int RunPrune(const ToolOptions& options, bool dryRun);
int RunRebuild(const ToolOptions& options, bool ads, const std::vector<std::string>& adFiles);
int RunCompact(const ToolOptions& options);
// sizes: fills the unknown sizes of MORQ.SIZ (making it when missing) from
// the records' source files that still exist; 0 every size filled, 1 some
// left unknown (a source gone, a member not found).
int RunSizes(const ToolOptions& options);
