// All-or-nothing index updates. Every change a run makes to an index (and,
// for the main index, to MORQ.DAT and MORQ.PTH) happens inside one
// transaction under the index's exclusive lock, with a rollback journal
// beside the index (MORQ.JNL for MORQ.NDX, MORQ-BBA.JNL for MORQ-BBA.NDX).
// A journal left by a run that was stopped is undone by whoever takes the
// lock next, before anything is looked up or changed. A lock that cannot be
// taken or a header that cannot be re-read is an index failure (exit code 5):
// nothing is read, recovered or changed without the lock. Used by morq-index too.
//
// Strength: safe against a killed process always; safe against power loss
// as well when the optional eighth line of MORQ.CFG is "Y" (SyncIndex), at
// the cost of a few fsync calls per update.
#pragma once

#include "driver/run_state.h"

// The place of MORQ.SIZ among the main index's journalled data files
// (MORQ.DAT, MORQ.PTH, MORQ.SIZ), for its overwritten entries.
inline constexpr size_t kSizeDataFile = 2;

// Takes the exclusive lock, undoes an interrupted update, checks that the
// data files' names still name the files the run has open, re-reads the
// header and begins the transaction; for the main index, writes to MORQ.DAT,
// MORQ.PTH and MORQ.SIZ (the journal's three data files) are gathered from then on (DosFile::GatherWrites). False (the
// failure reported, exit code 5) when the index cannot be used.
[[nodiscard]] bool BeginIndexUpdate(RunState& s, IndexKind which);

// Writes what is gathered for the data files and commits (or, when `keep`
// is false, drops it and rolls back), and releases the lock. The stop
// signals are held off from just before the commit to just after it: a stop
// that came before undoes the update. True when the update was kept
// (RunState::UpdateKept set): from then on what fails (a sync of the
// journal's removal, the unlock, which then closes the index) is a warning
// in the log and on standard error. False when a write or the commit failed
// or a stop came first: the library has undone the update under the lock
// (or left its journal for the next run).
[[nodiscard]] bool EndIndexUpdate(RunState& s, IndexKind which, bool keep);

// Rolls back after a failure and releases the lock. Nothing to answer: a
// rollback that fails leaves the journal, which whoever takes the lock next
// applies before anything is read.
void AbandonIndexUpdate(RunState& s, IndexKind which);

// With the shared lock held for lookups: when a journal shows that an update
// was interrupted, trades the lock for the exclusive one, undoes it, and
// takes the shared lock again. False (the failure reported, exit code 5)
// when a lock or a re-read of the header fails.
// With `exclusive` the caller holds the exclusive lock already (an upload's
// lookups): the journal is undone under it and the lock is kept.
[[nodiscard]] bool RecoverBeforeLookups(RunState& s, IndexKind which, bool exclusive = false);
