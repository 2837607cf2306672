// Recovery of an index update that did not complete: whoever takes the
// index's exclusive lock next applies the journal left beside it (layout in
// index/journal.h) before anything is read. A journal is applied only when
// its content shows that it belongs to the files as they are: the bytes the
// files held at its start, rebuilt from the files with the journal's images
// laid over them, must give the fingerprint its start recorded. That holds
// whatever the files' inodes: a directory copied with cp -r (new inodes, the
// same bytes) is recovered, a backup restored in place with cp beside a
// journal of later files (the same inode, other bytes) is not. Used by the
// driver, the sysop's tool and the in-place rewrite (index/rewrite.h).
#pragma once

#include <string>
#include <vector>

enum class RecoveryResult {
  NoJournal,            // nothing to do
  RolledBack,           // a journal of these files was applied and removed
  DiscardedIncomplete,  // a journal whose start was cut short or damaged: removed, files untouched
  ForeignMovedAside,    // a journal of other files: renamed (see movedAsideTo), files untouched
  Failed,               // the journal could not be read or applied; it is left in place
};

// Under the exclusive lock, before the index is read: applies and removes a
// journal of these files (images restored, index and data files cut back to
// their recorded lengths, never lengthened; a file shorter than recorded is
// one only where the journal's images cover the bytes that are missing),
// removes one whose start is incomplete or fails its checksum, and moves one
// of other files aside to `<journal>.foreign` (or `.foreign2`, ...; the name
// goes to `movedAsideTo`), so that it never blocks an update. A journal
// without a fingerprint (written by an earlier version) is taken as this
// index's when the index file is the one it recorded (device and inode).
// A journal that records fewer data files than are given was made before the
// later ones were added: it is applied to the first of them.
// The journal is read in pieces of bounded size. Every step can be repeated,
// so a recovery that is stopped is simply run again. Failed is an index
// failure for the caller: nothing may be looked up or changed. Afterwards
// call BtreeReloadHeader on every open work area of the index: the file may
// have become shorter.
[[nodiscard]] RecoveryResult BtreeRecover(const std::string& journalHostPath,
                                          const std::string& indexHostPath,
                                          const std::vector<std::string>& dataHostPaths,
                                          std::string* movedAsideTo = nullptr);

// A readable name for the result, for log lines.
const char* RecoveryResultText(RecoveryResult r);
