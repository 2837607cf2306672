// The walk of a file area for import: every regular file below a directory,
// in the order the directories list them, each directory entered where it is
// listed. Symbolic links, FIFOs, devices and sockets are passed over unread;
// one directory (the index's own) can be left out. The walk holds each
// directory open and hands out its descriptor, so that a file is opened by
// its name alone; it makes no stat of a file that the directory types.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

struct AreaFile {
  int DirFd;                  // the open directory that holds the file
  const char* Name;           // the file's name in it
  std::string_view Relative;  // its path below the area, '/' between components
};

// Answers false to stop the walk.
using AreaVisit = std::function<bool(const AreaFile&)>;

// A directory that the walk leaves out, by device and inode.
struct SkipDir {
  dev_t Dev = 0;
  ino_t Ino = 0;
  bool Set = false;
};

enum class WalkEnd { Done, Stopped, Failed };

// Walks the directory `root` (a host path). A directory that may not be read
// is passed over as if empty. Failed: a directory could not be opened or
// listed for another reason, told in `error` (the walk ends there, as the
// files beyond it cannot be reached in order).
[[nodiscard]] WalkEnd WalkArea(const std::string& root, const SkipDir& skip, const AreaVisit& visit,
                               std::string& error);
