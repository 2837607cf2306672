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

// Opens MORQ.NDX, MORQ.DAT, MORQ.PTH, loads MORQ.ADN and opens MORQ-BBA.NDX,
// in that order. Returns false when the run has ended (index failure or an
// unexpected file failure).
[[nodiscard]] bool OpenIndexFiles(RunState& s);

// Closes the open indexes and records exit code 5 with the status's line in
// the log (or on the console when the log is not open yet).
void ReportIndexFailure(RunState& s, BtreeStatus status);

// The log line of a failing index status.
std::string IndexFailureText(BtreeStatus status);

// Closes the indexes that are open, the main index first.
void CloseIndexes(RunState& s);
