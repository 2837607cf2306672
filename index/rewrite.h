// Rewriting an index file and its data files in place as one transaction:
// under the index's exclusive lock, the bytes of every place that changes
// (and of every tail that is cut off) go to the rollback journal before the
// place is overwritten, in the journal's own format (index/journal.h), the
// new bytes are written and the files cut to their new lengths, and removing
// the journal commits. Places are pieces of 32 KiB; only the pieces whose
// bytes change get an image and a write. In the killed-process strength the
// files are swept once, a batch of a few MiB at a time: the images of a
// batch's changed pieces, then its new pieces; in the power-loss strength
// every image is written and synced first, then the new bytes.
// A process stopped at any moment leaves a journal that whoever takes the
// lock next applies (BtreeRecover), so every reader sees the old files or
// the new ones, never a mix; the files keep their names and inodes, so a run
// that has them open reads the new bytes after its next lock. The index file
// never becomes shorter than its header. The old files are read through
// read-only maps (no copy of them is made), which hold their old bytes only
// until Commit starts to write. Used by the sysop's tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "index/journal.h"

struct RewritePaths {
  std::string index, journal;  // host paths
  std::vector<std::string> data;
};

// A file's new contents, held whole (`whole`, `size` bytes) or made piece
// by piece as the rewrite needs them, to compare them with the old bytes
// and to write them, so that they are never held whole: fill(at, out, n)
// makes bytes [at, at + n). The pieces are asked for in ascending order,
// each once per sweep over the file (once in the killed-process strength,
// twice in the power-loss one, three times where the journal's size must
// be known first), and written in that order, a batch of them made before
// any of the batch is written. So what a fill makes for position x it may
// take from the same file's old bytes at x or later, never earlier, from
// the old bytes of the data files before it (the files are rewritten in
// the order: the index, then the data files from the last to the first),
// and from anything that stays unchanged.
struct RewriteContent {
  uint64_t size = 0;
  const char* whole = nullptr;
  std::function<void(uint64_t at, char* out, size_t n)> fill;
};

class IndexRewrite {
 public:
  IndexRewrite() = default;
  IndexRewrite(const IndexRewrite&) = delete;
  IndexRewrite& operator=(const IndexRewrite&) = delete;
  // Releases the lock; a rewrite that did not commit is undone first.
  ~IndexRewrite();

  // Opens the index file (which must exist), takes the exclusive lock,
  // applies a journal left behind and maps the index and the data files
  // whole (a missing data file reads as empty); only the first
  // `readDataFiles` of the data files are mapped, the others only measured,
  // and then the rewrite must leave every data file as it is.
  // Status Ok, CannotOpen, IoError (with Error() saying why).
  [[nodiscard]] BtreeStatus Begin(const RewritePaths& paths, JournalStrength strength,
                                  size_t readDataFiles = SIZE_MAX);

  // The old bytes, valid until Commit (after it, only their sizes).
  std::string_view Index() const { return old_[0]; }
  std::string_view Data(size_t i) const { return old_[i + 1]; }

  // Replaces the contents: `index` and one string per data path (none: the
  // data files stay as they are; so always after a Begin that left some
  // unread). A missing data file whose new contents are empty stays missing. Status Ok;
  // IoError when the journal or a file cannot be written (a full disk lands
  // here): what was overwritten is restored from the journal (or, when even
  // that fails, the journal is left for the next run); the files are
  // refused untouched when the journal would exceed kMaxJournalBytes.
  [[nodiscard]] BtreeStatus Commit(const std::string& index, const std::vector<std::string>& data);
  // The same with the data files' new contents made piece by piece.
  [[nodiscard]] BtreeStatus CommitContents(const std::string& index, const std::vector<RewriteContent>& data);

  // What went wrong, for the message.
  const std::string& Error() const { return error_; }

 private:
  [[nodiscard]] BtreeStatus Fail(const std::string& what);
  RewritePaths paths_;
  JournalStrength strength_ = JournalStrength::KilledProcess;
  int fd_ = -1;
  bool journalMade_ = false;
  std::vector<std::string_view> old_;  // the maps of the old files
  std::vector<uint64_t> lengths_;  // of each file at Begin
  bool keepData_ = false;
  std::string error_;
};
