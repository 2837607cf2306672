// The external extractor, for what the tester does not decode itself (a
// program named by PKUNZIP, PKZIP 1.x's methods, deflate64): runs Info-ZIP
// unzip (or PKUNZIP, with its argument order) directly, never through a shell,
// with standard input from /dev/null, UNZIP/UNZIPOPT removed from its
// environment, a wall-clock limit, a limit on the bytes it may write
// (RLIMIT_FSIZE), in a process group of its own that dies with the tester
// (PR_SET_PDEATHSIG) and that StopExtractor kills. The member's bytes land
// in a file this layer creates itself, so no stored name becomes a path. A
// name that cannot be passed safely (a "\", a ":", a control character, "."
// or "..", or one that would be an option) is not extracted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct ExtractLimits {
  uint64_t FileBytes = 0;  // most bytes the extractor may write; 0: no limit
  uint32_t Seconds = 120;  // wall-clock time before it is killed
};

// Writes member `memberName` of `archiveDosName` into the file
// `workDirDosName` + "/" + `memberName`. An archive may hold several members
// of the same name in different directories; `occurrence` picks the one (0
// the first, in archive order). True when the destination file was made.
[[nodiscard]] bool ExtractMember(std::string_view archiveDosName, std::string_view memberName,
                                 std::string_view workDirDosName, int occurrence = 0,
                                 const ExtractLimits& limits = ExtractLimits());

// Writes the member stored as `storedName` (a plain name without pattern
// characters) of `archiveDosName` into the new file `outDosName` with
// `unzip -p`. True when the extractor ended well and the file was made.
[[nodiscard]] bool ExtractSoleMember(std::string_view archiveDosName, std::string_view storedName,
                                     std::string_view outDosName, const ExtractLimits& limits);

// The program an extraction runs: PKUNZIP's value when set, else "unzip".
std::string ExtractorProgram();
// Where ExtractorProgram() is found as the extraction looks for it (a name
// with a "/" as it is, any other along PATH), when it is there and may be
// run; empty when it is missing.
std::string FindExtractor();

// For a signal handler (async-signal-safe): kills the running extractor's
// process group and makes every later extraction fail at once.
void StopExtractor();
