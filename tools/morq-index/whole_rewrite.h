// What rebuild and compact share: the files one rewrite covers (an index,
// its journal and data files, by the host paths the tester's own updates
// use, so that a journal left by either is undone by the other), the
// journal strength of the configuration, and a line of file sizes.
#pragma once

#include <cstdint>
#include <string>

#include "index/rewrite.h"
#include "tools/morq-index/tool_index.h"

// MORQ.NDX with MORQ.JNL, MORQ.DAT, MORQ.PTH and MORQ.SIZ (whether it exists or not); or MORQ-BBA.NDX with MORQ-BBA.JNL.
RewritePaths WholeRewritePaths(const ToolIndex& index, bool ads);

// Power loss when the configuration asks for it, else a killed process.
JournalStrength ToolStrength(const ToolIndex& index);

// Makes a missing index file (empty, whole) so that it can be locked;
// leaves one that exists alone, whatever it holds. False with the reason.
[[nodiscard]] bool EnsureIndexFile(const ToolIndex& index, bool ads);

// "NAME 123 bytes" for each size, joined with ", ".
std::string SizesText(const std::string& ndx, uint64_t ndxBytes, uint64_t datBytes, uint64_t pthBytes);
