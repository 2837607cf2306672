// The driver's use of the two indexes: opening them at start-up, the lookup
// by CRC (11-character key, prefix 8), and ReportIndexFailure, through which
// every failing index operation ends the run with exit code 5.
#pragma once

#include <cstdint>
#include <string>

#include "driver/run_state.h"
#include "index/btree.h"

constexpr int kMainIndex = 0;
constexpr int kAdIndex = 1;

// Opens MORQ.NDX, MORQ.DAT, MORQ.PTH, loads MORQ.ADN and opens MORQ-BBA.NDX,
// in that order. Returns false when the run has ended (index failure or an
// unexpected file failure).
[[nodiscard]] bool OpenIndexFiles(RunState& s);

// Looks the CRC text up in one index; true when found, with the record
// number. Any failure counts as not found.
[[nodiscard]] bool FindCrc(RunState& s, int which, const std::string& crc, int32_t& recordNumber);

// Takes (or, with Unlock, releases) the lookups' shared lock on both indexes
// and re-reads their headers, so that no lookup reads a split that another
// run is making.
void LockIndexesForLookups(RunState& s, BtreeLockKind kind);

// Reads IndexRecord n of MORQ.DAT and its source text of MORQ.PTH; reads what
// is there and never past the end of either file.
std::string ReadSourceText(RunState& s, int32_t recordNumber);

// Closes the open indexes and records exit code 5 with the status's line in
// the log (or on the console when the log is not open yet).
void ReportIndexFailure(RunState& s, BtreeStatus status);

// The log line of a failing index status.
std::string IndexFailureText(BtreeStatus status);

// Closes the indexes that are open, the main index first.
void CloseIndexes(RunState& s);
