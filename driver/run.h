// One run of the tester from start to end: start lines, configuration and
// index files, command line, run mode, collection, assessment, and FinishRun,
// the one way out, which closes everything and records the exit code; and
// AssessUpload, the same assessment for front ends that return.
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

// One assessment for a front end other than the tester's command line: the
// caller has found and read the configuration (FindConfig, ReadConfig) and
// set UploadName (upper-cased as the command line is) and Mode (Upload
// or Test). The indexes, the run files, the assessment, the reports and the
// index update are the tester's own; everything is closed as FinishRun does,
// and the exit code is returned, not recorded. Verdict is false when the run
// reached none (a missing upload, an archive that could not be listed, a
// failure before the assessment). It installs the tester's stop handlers
// itself: a SIGTERM, SIGHUP or SIGINT ends the assessment as it ends a tester
// run (nothing indexed, MORQ.TMP removed, the file-failure code, StopSignal
// says which) and returns, so the front end can clean up after it.
struct AssessmentOutcome {
  bool Verdict = false;
  int16_t ExitCode = 0;
};
AssessmentOutcome AssessUpload(RunState& s);
