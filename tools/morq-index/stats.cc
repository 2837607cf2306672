// morq-index stats: counts, depth, fill and sizes of the index files.
#include <cstdio>
#include <filesystem>

#include "driver/update_index.h"
#include "index/btree_check.h"
#include "tools/morq-index/commands.h"

// Prints one line for each index file, using BtreeCheck, and one for each data file, using its
// size. It does not go through OpenToolIndex, which would create missing files, so a missing one
// is reported as such. Missing or damaged files do not change the result; only failing to find the
// index directory does.
int RunStats(const ToolOptions& options) {
  ToolIndex index;
  if (!FindIndexDir(options, index)) return kToolFailed;
  std::printf("Index directory: %s\n", index.IndexDirHost.c_str());
  std::error_code ec;
  for (const char* name : {"MORQ.NDX", "MORQ-BBA.NDX"}) {
    std::string host = IndexFileHost(index, name);
    if (!std::filesystem::exists(host, ec)) {
      std::printf("%-13s missing\n", name);
      continue;
    }
    BtreeCheckReport r = BtreeCheck(host);
    std::printf("%-13s %10llu keys  %2u levels  %8llu nodes  %6llu free  fill %3.0f%%  %12llu bytes%s\n",
                name, static_cast<unsigned long long>(r.keys), unsigned(r.height),
                static_cast<unsigned long long>(r.nodes),
                static_cast<unsigned long long>(r.freeNodes), r.fill * 100,
                static_cast<unsigned long long>(r.fileBytes), r.ok ? "" : "  (damaged: run check)");
  }
  for (const char* name : {"MORQ.DAT", "MORQ.PTH"}) {
    std::string host = IndexFileHost(index, name);
    auto size = std::filesystem::file_size(host, ec);
    // A failure to get the size, whatever its cause, is shown as missing; a success clears `ec`
    // for the next file.
    if (ec) {
      std::printf("%-13s missing\n", name);
      continue;
    }
    // Through string_view this compares the characters, not the pointers.
    if (std::string_view(name) == "MORQ.DAT")
      std::printf("%-13s %10llu records %34s %12llu bytes\n", name,
                  static_cast<unsigned long long>(size / kIndexRecordSize), "",
                  static_cast<unsigned long long>(size));
    else
      std::printf("%-13s %56s %12llu bytes\n", name, "", static_cast<unsigned long long>(size));
  }
  return kToolDone;
}
