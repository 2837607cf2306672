// Directory making and file removal of the DOS layer: the work directory of
// the nested-ZIP pass is made and removed with everything in it, and files are
// deleted by name or DOS pattern. Results are 16-bit codes: 0 done, -1 a bad
// name, 256 + e for a failed call with DOS error e (258 no such file, 259 no
// such path, 261 access denied, 272 the current directory, 274 no more files)
// or a device-error code 1 to 12, mapped from the host error. Nothing here
// prints anything, and nothing changes the current directory.
#pragma once

#include <cstdint>
#include <string_view>

// 0 when the directory was created, -1 for any failure (it exists already,
// the path is missing, the name is empty).
[[nodiscard]] int16_t MakeDir(std::string_view dosName);

// Removes the directory with all it holds, read-only files and directories
// included. Never follows a symbolic link: a link in place of the named
// directory gives 259 and its target is untouched, a link inside is removed
// as an entry. -1 for an empty name or one longer than 64 characters; 259
// for a missing directory; 261 for a drive root, "." or ".."; 272 when the
// directory is (or holds) the current directory. A failure stops the walk;
// what was removed stays removed.
[[nodiscard]] int16_t RemoveDir(std::string_view dosName);

// Deletes every file that matches the DOS name or pattern (wildcards on the
// last component); directories are never deleted. With includeProtected 0 a
// read-only file (no owner write bit) is passed over and left in place, and
// the result is still 0 when something matched; otherwise it is made writable
// first. Nothing matched: 258 for a plain name, 274 for a pattern; 259 when
// the directory part does not exist. -1 for an empty name only: a POSIX host
// takes names as long as it allows.
[[nodiscard]] int16_t DeleteFile(int16_t includeProtected, std::string_view dosNameOrPattern);
