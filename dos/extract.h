// The nested-ZIP extractor call: writes member `memberName` of the archive
// `archiveDosName` into the file `workDirDosName` + "/" + `memberName`, which
// this layer creates itself. Runs Info-ZIP unzip (or the program named by
// PKUNZIP, with PKUNZIP's argument order) directly, never through a shell,
// with standard input from /dev/null, a time limit and UNZIP/UNZIPOPT removed
// from its environment. A name that cannot be passed safely (a "\", a ":", a
// control character, "." or "..", or one that would be an option) is not
// extracted. The result says whether the destination file was made; the
// caller then tries to open it and logs the usual error line when that fails.
#pragma once

#include <string_view>

// An archive may hold several members of the same name in different
// directories; `occurrence` picks the one (0 the first, in archive order).
[[nodiscard]] bool ExtractMember(std::string_view archiveDosName, std::string_view memberName,
                                 std::string_view workDirDosName, int occurrence = 0);
