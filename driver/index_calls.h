// The lookups of a run: the lookups' shared lock on both indexes, the lookup
// by CRC (11-character key, prefix 8) and by CRC and size, and the source
// text and size entry of a record. Built
// on the open indexes (open_indexes.h) and on the recovery of an interrupted
// update (index_txn.h). Used by morq-index too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/index_record.h"
#include "driver/open_indexes.h"
#include "driver/run_state.h"
#include "index/btree.h"

// Looks the CRC text up in one index; true when found, with the record
// number. Any failure counts as not found.
[[nodiscard]] bool FindCrc(RunState& s, IndexKind which, const std::string& crc,
                           int32_t& recordNumber);

// FindCrc for each of `crcs` at once (index/btree_find_batch.h): found[i]
// and records[i] are what FindCrc would give for crcs[i]; paths[i] (when
// asked for) the leaf where the keys of crcs[i] go, when they all go into one.
void FindCrcs(RunState& s, IndexKind which, const std::vector<std::string>& crcs,
              std::vector<bool>& found, std::vector<int32_t>& records,
              std::vector<BtreePath>* paths = nullptr);

// The lookup of members in the main index: FindCrcs, with each member's
// size (0: unknown). A member matches an entry of its CRC when the entry's
// size in MORQ.SIZ is that size, or either size is unknown; where the
// smallest key of a CRC names a record of another size, the CRC's next keys
// are tried in key order (all 1,001 at most) before the member counts as
// not found. records[i] is the record of the entry that matched. Without a
// MORQ.SIZ this is FindCrcs exactly. The size file is read at most twice,
// each time all entries at once (ReadRecordSizes): once for the smallest
// keys, once for the further keys of the CRCs whose size differed.
void FindMembers(RunState& s, const std::vector<std::string>& crcs,
                 const std::vector<uint64_t>& sizes, std::vector<bool>& found,
                 std::vector<int32_t>& records, std::vector<BtreePath>* paths = nullptr);

// Takes (or, with Unlock, releases) the lookups' shared lock on both indexes
// and re-reads their headers, so that no lookup reads a split that another
// run is making. False when a lock or a re-read failed: the failure is
// reported (exit code 5, the indexes closed) and nothing may be looked up.
[[nodiscard]] bool LockIndexesForLookups(RunState& s, BtreeLockKind kind);

// Upload mode: the lookups take the exclusive lock on the main index (the
// shared one on the advertisement index) and keep it until UpdateIndex ends
// its transaction, so that of two runs uploading the same new files at once
// the second sees the first's entries. The run's index work is milliseconds.
// EndUploadLookups lets go of the advertisement index only;
// ReleaseUploadLock lets go of the main index when no update follows.
// False (the failure reported, exit code 5) when a lock or re-read failed.
[[nodiscard]] bool LockIndexesForUpload(RunState& s);
[[nodiscard]] bool EndUploadLookups(RunState& s);
// False when the unlock failed: the main index is then closed, which lets
// go of the lock with its descriptor (nothing was changed under it).
[[nodiscard]] bool ReleaseUploadLock(RunState& s);

// The source texts of records: texts[i] is the text in MORQ.PTH that
// IndexRecord recordNumbers[i] of MORQ.DAT names, as much of it as is there
// (empty for a record number below 1, a record that is not whole, or one
// whose text position or length is not positive); nothing past the end of
// either file is read. Records and texts that lie close together in their
// files (those of one upload do) are read with one read per run of them, at
// most kSourceReadBytes each, into one block of that size: the memory a
// run's reads take stays the same however far apart the records lie.
void ReadSourceTexts(RunState& s, const std::vector<int32_t>& recordNumbers,
                     std::vector<std::string>& texts);
inline constexpr size_t kSourceReadBytes = size_t(64) << 10;

// The size entries of records: sizes[i] is what MORQ.SIZ holds for record
// recordNumbers[i]; 0 (unknown) without the file, for a record number below
// 1 and for an entry past its end. Entries that lie close together are read
// with one read per run of them, as the source texts are.
void ReadRecordSizes(RunState& s, const std::vector<int32_t>& recordNumbers,
                     std::vector<uint64_t>& sizes);
