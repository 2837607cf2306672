// Process and file services of the DOS layer: the emulated system version,
// the program's own path, the last-character search used to split paths and
// member names, the file-existence test, the sharing test and the recorded
// exit status. Truth values are -1 (true) and 0 (false); callers test for
// nonzero. Nothing here prints anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// major * 100 + minor of the emulated DOS: 622 unless MORQ_DOS_VERSION gives
// another value (written the same way, "210" for DOS 2.10). Asked once and kept.
int16_t DosVersion();

// The kept version as FileCrc32 sees it: 0 until DosVersion has been called.
int16_t KeptDosVersion();

// The full path of the running program: MORQ_HOME + "/morq" when MORQ_HOME is
// set, else the target of /proc/self/exe; empty on failure or when the
// emulated DOS is earlier than 3.00.
std::string ProgramPath();

// Position (1-based) of the last `charCode` in `text`, leaving the last
// fromEnd-1 characters out of the search (a count of 0 acts as 1); 0 for none.
int16_t LastCharPos(int16_t fromEnd, int16_t charCode, std::string_view text);

// -1 when a file (not a directory) of that DOS name exists; wildcards match the
// DOS way. 0 otherwise, also for the empty name.
int16_t FileExists(std::string_view dosName);

// True only when this call made an empty file of that DOS name: an exclusive
// create, so that of several processes making the same file at once exactly
// one hears that it made it. False when the file exists or cannot be made.
bool CreateNewFile(std::string_view dosName);

// -1: several processes may hold the files open (always so on POSIX), except
// under an emulated DOS before 3.10, which gives 0.
int16_t ShareInstalled();

// Records code mod 256 as the exit status of the process.
void ExitWithCode(int16_t code);
int RecordedExitStatus();
