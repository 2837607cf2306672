// Directory making and file removal of the DOS layer: the work directory of
// the nested-ZIP pass is made and removed with everything in it, and files are
// deleted by name or DOS pattern. Results are 16-bit codes: 0 done, -1 a bad
// name, 256 + e for a failed call with DOS error e (258 no such file, 259 no
// such path, 261 access denied, 274 no more files), mapped from errno.
// Nothing here prints anything.
#pragma once

#include <cstdint>
#include <string_view>

// 0 when the directory was created, -1 for any failure (it exists already,
// the path is missing, the name is empty).
int16_t MakeDir(std::string_view dosName);

// Removes the directory with all it holds, read-only files included. Never
// follows a symbolic link, neither the named directory nor anything inside
// (a link is removed as an entry). The current directory is unchanged
// afterwards. -1 for an empty name or one longer than 64 characters.
int16_t RemoveDir(std::string_view dosName);

// Deletes every file that matches the DOS name or pattern. With
// includeProtected 0 a read-only file is passed over and left in place.
// -1 for an empty name or one of 99 characters or more... on a POSIX host any
// length the host allows is taken (see the README).
int16_t DeleteFile(int16_t includeProtected, std::string_view dosNameOrPattern);
