// What a run does when its virus scan does not let the upload through
// (s.Scan: infected, or failed without [scan] on_failure = accept): the
// verdict line in the log, and in upload mode PCBFAIL.TXT with the reason
// and PCBPASS.TXT deleted, as for a decline. Infected ends as a decline
// (exit 2, or 3 when every member is a duplicate as well); a failed scan
// holds the upload: exit 4 with the reason on standard error. Neither is
// indexed. Used by the assessment and, for an upload whose members could
// not be listed, by the run itself.
#pragma once

#include <string>
#include <vector>

#include "driver/run_state.h"

// True when the scan keeps the upload out (infected, or held).
[[nodiscard]] bool ScanStopsUpload(const RunState& s);

// The lines of PCBFAIL.TXT for the scan's outcome (for the caller: the
// signatures found; for a held upload no detail of the board's set-up).
std::vector<std::string> ScanFailLines(const RunState& s);

// The verdict line, PCBFAIL.TXT, PCBPASS.TXT and the exit code (or the
// file failure of a hold). `dupVerdict` is the duplicate verdict's exit
// code (0 when the members could not be listed).
void FinishScanStop(RunState& s, int16_t dupVerdict);
