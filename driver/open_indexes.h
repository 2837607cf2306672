// The run's open indexes: opening MORQ.NDX (with MORQ.DAT, MORQ.PTH and
// MORQ.ADN) and MORQ-BBA.NDX at start-up, closing them, and
// ReportIndexFailure, through which every failing index operation ends the
// run with exit code 5. The lookups (index_calls.h) and the update
// (index_txn.h, update_index.h) build on this file; it builds on neither.
// Used by morq-index too.
#pragma once

#include <cstdint>
#include <string>

#include "driver/run_state.h"
#include "index/btree.h"

// The shape of both index files: key length, order, and the height factor
// the work areas are sized for.
inline constexpr uint16_t kIndexKeyLength = 12;
inline constexpr uint16_t kIndexOrder = 20;
inline constexpr uint16_t kIndexHeight = 9;

// Opens MORQ.NDX, MORQ.DAT, MORQ.PTH, MORQ.SIZ (when it exists, or made
// when MORQ.DAT is empty), loads MORQ.ADN and opens MORQ-BBA.NDX, in that
// order. Returns false when the run has ended (index failure or an
// unexpected file failure). With `forReading` (a caller that may only look
// things up) files that the system refuses to open for writing are opened
// for reading, and IndexReadOnly says so; RequireWritableIndexes then ends
// a run that turns out to write.
[[nodiscard]] bool OpenIndexFiles(RunState& s, bool forReading = false);

// For a run that opened its indexes for reading and then is to change them:
// false with the index failure reported (the file and the system's reason
// on standard error) when they are open for reading only.
[[nodiscard]] bool RequireWritableIndexes(RunState& s);

// Closes the open indexes and records exit code 5 with the status's line in
// the log (or on the console when the log is not open yet); standard error
// gets the line with the file and the reason: `why` when given, else the
// index library's last failed call.
void ReportIndexFailure(RunState& s, BtreeStatus status, const std::string& why = {});

// The log line of a failing index status.
std::string IndexFailureText(BtreeStatus status);

// Closes the indexes that are open, the main index first.
void CloseIndexes(RunState& s);
