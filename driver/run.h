// One run of the tester from start to end: start lines, configuration and
// index files, command line, run mode, collection, assessment, and FinishRun,
// the one way out, which closes everything and records the exit code.
#pragma once

#include <string_view>

#include "driver/run_state.h"

// The product's title line, printed first.
extern const char* const kTitleLine;

// Runs the tester on a command tail; gives the process's exit status.
int RunTester(std::string_view commandTail);

// Closes both indexes (the main index first) and every open file, and records
// ExitCode as the exit status. An unexpected file failure is told on
// standard error and ends with kExitFileFailure.
int FinishRun(RunState& s);
