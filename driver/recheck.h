// The two re-check modes: re-read (an earlier test output MORQ-TST.OUT becomes
// the member table, is logged and, in upload mode, indexed) and check (a text
// listing of an archive's members, whose name ends in MORQTEST.CHK, is looked
// up in both indexes and reported in PCBFAIL.TXT). Both end the run with
// exit code 0 (or 5 when an insertion fails). Input longer than the member
// table stops at its limit with a line in the log (re-read) or on the console.
#pragma once

#include "driver/run_state.h"

void ReReadTestOutput(RunState& s);
void CheckListing(RunState& s);
