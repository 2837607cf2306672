// Taking entries out of an index, for remove and prune: batches of entries,
// each batch one index transaction under the exclusive lock (the shared lock
// for a dry run, which changes nothing), so that a tester waits at most for
// one batch and a killed command leaves every batch whole or not at all.
// The entries of a batch are named under its lock; each removed entry is
// printed (key, name, source) once its batch has committed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "index/btree.h"
#include "tools/morq-index/entries.h"
#include "tools/morq-index/tool_index.h"

// Entries a batch is to remove, named under the batch's lock. A status other
// than Ok (the index could not be read) abandons the batch.
using GatherEntries = std::function<BtreeStatus(RunState&, std::vector<IndexEntry>&)>;

class Removal {
 public:
  Removal(ToolIndex& index, IndexKind which, bool dryRun)
      : index_(index), which_(which), dryRun_(dryRun) {}

  // Runs one batch. False (the reason on standard error) when the index
  // failed: nothing of that batch stays, earlier batches stay.
  [[nodiscard]] bool Batch(const GatherEntries& gather);

  uint64_t Removed() const { return removed_; }
  // "N entries removed" or "N entries would be removed".
  std::string Summary() const;

 private:
  ToolIndex& index_;
  IndexKind which_;
  bool dryRun_;
  uint64_t removed_ = 0;
};

// The name of an index file for messages.
const char* IndexName(IndexKind which);

// The exact key `key` (K characters) of the open index, with its record number, read
// under the caller's lock. False when it is not there.
[[nodiscard]] bool FindExactKey(RunState& s, IndexKind which, const std::string& key, int32_t& record);

// One entry of MORQ.NDX as a scan of the whole index read it.
struct ScannedEntry {
  std::string Key;
  int32_t Record = 0;
  std::string Source;
  bool SourceKnown = false;  // the record and its text lie inside the data files
};

// Every key of MORQ.NDX with its record's source text, read under the
// shared lock (the data files are read whole, so a scan of a large index
// costs a few sequential reads). False with the reason on standard error.
[[nodiscard]] bool ScanMainIndex(ToolIndex& index, std::vector<ScannedEntry>& out);

// Gathers, under a batch's lock, those of `wanted` that are still in MORQ.NDX
// with the same record number and source text.
[[nodiscard]] BtreeStatus GatherUnchanged(RunState& s, const std::vector<ScannedEntry>& wanted, size_t from,
                                   size_t count, std::vector<IndexEntry>& out);
