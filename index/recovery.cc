// See recovery.h.
#include "index/recovery.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

#include "index/btree_io.h"
#include "index/journal_undo.h"

namespace {

// Renames the journal to the first free `<journal>.foreign`, `.foreign2`, ...
bool MoveAside(const std::string& journal, std::string* movedTo) {
  for (int n = 1; n <= 100; ++n) {
    std::string to = journal + ".foreign" + (n == 1 ? std::string() : std::to_string(n));
    if (btree_io::Link(journal, to)) {
      if (!btree_io::Remove(journal)) return false;
      if (movedTo) *movedTo = to;
      return true;
    }
    if (errno == EEXIST) continue;
    // A file system without hard links: rename, having seen the name free.
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) continue;
    if (errno != ENOENT || rename(journal.c_str(), to.c_str()) != 0) return false;
    if (movedTo) *movedTo = to;
    return true;
  }
  return false;
}

enum class Belongs { Yes, No, Unknown };

// Whether the journal describes these files: by the fingerprint of the
// bytes they held at its start, rebuilt with its images; for a journal
// without one, by the index file's identity.
Belongs BelongsToTheseFiles(int jfd, const std::string& jpath, const JournalStart& s,
                            const std::vector<JournalImage>& images, const std::string& indexPath,
                            const std::vector<std::string>& dataPaths) {
  // Another set of data files than the journal names: the caller's mistake,
  // which nothing can settle; the journal stays.
  if (dataPaths.size() != s.dataLengths.size()) return Belongs::Unknown;
  int fd = btree_io::Open(indexPath, O_RDONLY);
  if (fd < 0) return Belongs::Unknown;
  struct stat is{};
  if (fstat(fd, &is) != 0) {
    close(fd);
    return Belongs::Unknown;
  }
  if (!s.hasFingerprint) {
    close(fd);
    return uint64_t(is.st_dev) == s.dev && uint64_t(is.st_ino) == s.ino ? Belongs::Yes : Belongs::No;
  }
  JournalOverlay overlay = [&](int file, uint64_t pos, size_t len, unsigned char* into,
                               std::vector<bool>& known) {
    return OverlayImages(jfd, jpath, images, file, pos, len, into, known);
  };
  uint32_t fp = 0;
  bool fromFiles = false;
  // A byte that neither the files nor the images give is no match: the
  // files are not the ones the journal was written for.
  const bool rebuilt = JournalFingerprint(fd, indexPath, s, dataPaths, overlay, fp, &fromFiles);
  close(fd);
  if (!rebuilt || fp != s.fingerprint) return Belongs::No;
  // Every fingerprinted byte of the header and tails came from the images:
  // the match says nothing of the files, and only their identity is left to
  // go by. (Where the whole files are fingerprinted and the images give every
  // byte, applying them rebuilds the old files whole, whatever stands there.)
  if (!fromFiles && !s.wholeFiles)
    return uint64_t(is.st_dev) == s.dev && uint64_t(is.st_ino) == s.ino ? Belongs::Yes : Belongs::No;
  return Belongs::Yes;
}

}  // namespace

RecoveryResult BtreeRecover(const std::string& journalHostPath, const std::string& indexHostPath,
                            const std::vector<std::string>& dataHostPaths, std::string* movedAsideTo) {
  int jfd = btree_io::Open(journalHostPath, O_RDONLY | O_NOFOLLOW);
  if (jfd < 0) {
    if (errno == ENOENT) return RecoveryResult::NoJournal;
    btree_io::NoteFailure(journalHostPath, errno);
    return RecoveryResult::Failed;
  }
  struct stat st{};
  if (fstat(jfd, &st) != 0 || !S_ISREG(st.st_mode)) {
    btree_io::NoteFailureText(journalHostPath, "not a regular file");
    close(jfd);
    return RecoveryResult::Failed;
  }
  JournalStart s;
  std::vector<JournalImage> images;
  RecoveryResult r = RecoveryResult::Failed;
  switch (ScanJournal(jfd, journalHostPath, s, images)) {
    case JournalScan::Failed:
      break;
    case JournalScan::NoStart:
      r = RemoveOwnJournal(jfd, journalHostPath) ? RecoveryResult::DiscardedIncomplete
                                                 : RecoveryResult::Failed;
      break;
    case JournalScan::Whole: {
      // A journal made when the index had fewer data files (before a further
      // one was added after them) names the first of them only.
      const std::vector<std::string> data(
          dataHostPaths.begin(),
          dataHostPaths.begin() + std::ptrdiff_t(std::min(dataHostPaths.size(), s.dataLengths.size())));
      switch (BelongsToTheseFiles(jfd, journalHostPath, s, images, indexHostPath, data)) {
        case Belongs::Unknown:
          break;
        case Belongs::No:
          r = MoveAside(journalHostPath, movedAsideTo) ? RecoveryResult::ForeignMovedAside
                                                       : RecoveryResult::Failed;
          break;
        case Belongs::Yes: {
          const bool sync = s.strength == JournalStrength::PowerLoss;
          if (UndoJournal(jfd, journalHostPath, s, images, indexHostPath, data) &&
              RemoveOwnJournal(jfd, journalHostPath) && (!sync || btree_io::SyncParentDir(journalHostPath)))
            r = RecoveryResult::RolledBack;
          break;
        }
      }
      break;
    }
  }
  close(jfd);
  return r;
}

const char* RecoveryResultText(RecoveryResult r) {
  switch (r) {
    case RecoveryResult::NoJournal: return "no journal";
    case RecoveryResult::RolledBack: return "unfinished update rolled back";
    case RecoveryResult::DiscardedIncomplete: return "incomplete journal removed";
    case RecoveryResult::ForeignMovedAside: return "journal of other files moved aside";
    case RecoveryResult::Failed: return "recovery failed";
  }
  return "?";
}
