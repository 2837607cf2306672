// The run's work directory (MORQ.TMP of the nested-archive pass): made under
// a temporary name with an owner file that this process holds locked (BSD
// flock) for as long as it lives, then renamed into place, so a directory of
// that name is either a live run's (its owner file locked) or left by a run
// that no longer exists. Such a left-over directory holds only what a run
// made: MakeWorkDir removes it and goes on. Removal never follows a link.
#pragma once

#include <cstdint>
#include <string_view>

// 0 when the directory is there for this run (made now or earlier by this
// process); -1 when it cannot be made or belongs to a run that is alive.
[[nodiscard]] int16_t MakeWorkDir(std::string_view dosName);

// Removes the directory with all it holds (as RemoveDir) and lets its lock
// go; the RemoveDir code, 0 when it was removed or never made by this run.
[[nodiscard]] int16_t RemoveWorkDir(std::string_view dosName);

// Removes a directory of that name left by a run that no longer exists;
// a live run's directory (and this run's own) stays.
void RemoveLeftOverWorkDir(std::string_view dosName);

// True while this process has a work directory made.
bool WorkDirMade();
