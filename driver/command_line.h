// Splits the command tail into CommandWords and derives UploadName, Mode
// and the re-read flag. The tail is upper-cased, words are separated by
// single blanks (two blanks give an empty word), and only the first 11 words
// are kept; further words are ignored.
#pragma once

#include <string>
#include <string_view>

#include "driver/run_state.h"

// The command tail as DOS would give it: the arguments joined by one blank.
std::string CommandTailFromArgs(int argc, char** argv);

void SplitCommandLine(RunState& s, std::string_view tail);

// True when UploadName names a check-mode listing (ends in "MORQTEST.CHK").
bool IsCheckRun(const RunState& s);

// Applies "OMP" + number (words 2 and 3) to MaxDupPercent.
void ApplyPercentOverride(RunState& s);
