// Turns DOS file names into host paths. This is the only place that knows how
// a DOS name ("D:\UP\NEW.ZIP", "MORQ.TMP\INNER.ZIP", "/srv/bbs/x.zip") maps
// onto the POSIX file system:
//   - "\" and "/" both separate components;
//   - "X:" at the start is looked up in MORQ_DRIVE_X (the host directory that
//     stands for that drive's root); an unmapped drive cannot be reached;
//   - a leading separator without a drive starts at the host root, anything
//     else is relative to the current directory;
//   - every existing component is matched case-insensitively (an exact match
//     wins, otherwise the first case variant in byte order); a component that
//     does not exist keeps the spelling given.
// Every other part of the program reaches files through these functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// True for "\\" and "/", the two separators of a DOS name.
inline bool IsDosSeparator(char c) { return c == '\\' || c == '/'; }

// True when the DOS name starts at a root: "\\" or "/" first, or a drive
// letter, ":" and a separator ("D:\\UP\\NEW.ZIP").
bool IsAbsoluteDosName(std::string_view name);

// Maps `dosName` to a host path. Returns false (and leaves `hostPath` empty)
// when the name is empty, contains a NUL byte, or names an unmapped drive.
[[nodiscard]] bool HostPath(std::string_view dosName, std::string& hostPath);

// For a process that lives one short run (the tester): with `on`, the host
// directory that each directory of an absolute DOS name was found at is kept
// and the next name below it starts there, instead of every component being
// looked up again (a stat or two each). Only directories that were found are
// kept; they are forgotten when this process makes or removes a directory
// (dir_ops.h, work_dir.h). A directory another process makes or renames
// during the run is not seen below a kept one: a case variant made then, or
// an exact spelling, that would match first. Off (the default) every name is
// looked up afresh. Either call forgets what was kept.
void KeepResolvedDirectories(bool on);
void ForgetResolvedDirectories();

// Keeps the case index of directories of up to `entries` entries between
// names (100000 unless raised), so that a tool resolving the many names of
// a very large directory (prune of a file area of 10^5 uploads, most of them
// gone) pays a lookup for each instead of a scan of the directory. The
// tester never raises it: a run resolves a few names.
void KeepLargeDirectoryIndexes(size_t entries);

// Splits a DOS name into its directory part (everything up to and including
// the last "\" or "/", or a leading "X:") and its last component.
void SplitDosName(std::string_view dosName, std::string_view& dirPart,
                  std::string_view& lastPart);

// True when `name` matches the DOS wildcard pattern `pattern` ("*", "?"),
// case-insensitively, on the name and extension parts separately.
[[nodiscard]] bool DosWildcardMatch(std::string_view pattern, std::string_view name);

// True when the text holds "*" or "?".
[[nodiscard]] bool HasWildcard(std::string_view text);

// Directory entries (not "." or "..") of the directory that `dosPattern`'s
// directory part names, whose names match its last component; each result is
// the host path of the entry. An exact name (no wildcard) gives at most the
// one case-insensitively matched entry. Symbolic links are listed, not followed.
[[nodiscard]] std::vector<std::string> HostMatches(std::string_view dosPattern);
