// Undoing an update from its journal: the journal read in pieces of bounded
// size (its start and the list of its complete images, never its bytes
// whole), the images written back and the files cut back to the lengths it
// recorded, and the journal removed only while its name still names the
// file that was read. Used by recovery (index/recovery.cc) and by the
// rollback of an open transaction (index/journal.cc), always under the
// index's exclusive lock. Internal to index/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "index/journal_format.h"

// The most images a journal may hold: their list is what recovery keeps in
// memory (24 bytes each). No writer comes near it (a commit saves a few
// hundred nodes, a rewrite one image per 32 KiB changed).
inline constexpr size_t kMaxJournalImages = size_t(1) << 22;

enum class JournalScan {
  Whole,      // the start and the images up to the first one cut short or damaged
  NoStart,    // the start is cut short or damaged: nothing was acted on
  Failed,     // a read failed, or more than kMaxJournalImages images
};

// Reads the journal open at `fd` from its start, in pieces.
[[nodiscard]] JournalScan ScanJournal(int fd, const std::string& path, JournalStart& start,
                                      std::vector<JournalImage>& images);

// Gives the bytes that the images of `file` (-1 the index) hold for
// [pos, pos + len): the oldest image of a byte wins, as an undo leaves it.
[[nodiscard]] bool OverlayImages(int fd, const std::string& path, const std::vector<JournalImage>& images,
                                 int file, uint64_t pos, size_t len, unsigned char* into,
                                 std::vector<bool>& known);

// Writes every image back (the latest first, so that the oldest of a place
// stays) and cuts each file back to its recorded length when it is longer
// (a missing data file without images stays missing); syncs the files in
// the power-loss strength. Every step can be repeated.
[[nodiscard]] bool UndoJournal(int fd, const std::string& path, const JournalStart& start,
                               const std::vector<JournalImage>& images, const std::string& indexPath,
                               const std::vector<std::string>& dataPaths);

// Removes the journal at `path` when it still names the file open at `fd`
// (another file there is left alone, and that is a failure).
[[nodiscard]] bool RemoveOwnJournal(int fd, const std::string& path);
