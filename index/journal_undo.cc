// See journal_undo.h.
#include "index/journal_undo.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "index/btree_io.h"

namespace {

// The journal is read in pieces of this many bytes (and one whole record more).
constexpr size_t kScanPiece = size_t(1) << 20;
// 16 + 65535 + 4 = 65555 bytes.
constexpr size_t kLongestRecord = kJournalImageFixed + kJournalMaxImage + kJournalCrcSize;

// Expects `offset` counted from the start of the journal, as ScanJournal leaves it, not from the
// record.
bool ReadImage(int fd, const std::string& path, const JournalImage& i, std::vector<unsigned char>& buf) {
  buf.resize(i.length);
  return btree_io::ReadExact(fd, path, buf.data(), buf.size(), i.offset);
}

// Restores the images of data file `file`, then cuts the file back to
// `length` when it is longer; a missing file without images stays missing.
bool CutBack(int jfd, const std::string& jpath, const std::string& path, uint64_t length, bool sync,
             const std::vector<JournalImage>& images, int file) {
  const bool restore =
      std::any_of(images.begin(), images.end(), [&](const JournalImage& i) { return i.file == file; });
  int fd = btree_io::Open(path, restore ? O_RDWR : O_WRONLY);
  if (fd < 0) return errno == ENOENT && !restore;
  bool ok = true;
  std::vector<unsigned char> buf;
  for (auto it = images.rbegin(); ok && it != images.rend(); ++it)
    if (it->file == file)
      ok = ReadImage(jfd, jpath, *it, buf) && btree_io::WriteExact(fd, path, buf.data(), buf.size(), it->position);
  struct stat st;
  ok = ok && fstat(fd, &st) == 0;
  // Images lie below the recorded length, so writing them back never lengthens the file past it. A
  // file that is shorter is not extended here.
  if (ok && uint64_t(st.st_size) > length) ok = btree_io::Truncate(fd, path, length);
  if (ok && sync) ok = btree_io::Sync(fd, path);
  close(fd);
  return ok;
}

}  // namespace

JournalScan ScanJournal(int fd, const std::string& path, JournalStart& start,
                        std::vector<JournalImage>& images) {
  images.clear();
  std::vector<unsigned char> buf(JournalStartSize(kMaxJournalDataFiles));
  // Room for the largest start, 40 + 64 + 4 = 108 bytes. A shorter read is no error in itself; the
  // decoder judges whether the record is complete.
  ssize_t got = btree_io::ReadUpTo(fd, path, buf.data(), buf.size(), 0);
  if (got < 0) return JournalScan::Failed;
  if (!DecodeJournalStart(buf.data(), size_t(got), start)) return JournalScan::NoStart;
  // Scanning starts again right behind the start record, so any image bytes that came with the
  // first read are read anew.
  uint64_t base = start.size;  // journal offset of buf[0]
  size_t at = 0, have = 0;
  bool atEnd = false;
  buf.resize(kScanPiece + kLongestRecord);
  for (;;) {
    // Until the end is reached, a longest record always fits in what is buffered. A 0 from the
    // decoder therefore means a bad or cut record or the journal's end, never just the end of the
    // piece.
    if (!atEnd && have - at < kLongestRecord) {
      // Keep what is left of the piece and read the next behind it.
      std::memmove(buf.data(), buf.data() + at, have - at);
      base += at;
      have -= at;
      at = 0;
      got = btree_io::ReadUpTo(fd, path, buf.data() + have, buf.size() - have, base + have);
      if (got < 0) return JournalScan::Failed;
      // A read that does not fill the buffer is taken as the end of the journal, and no more reads
      // follow.
      atEnd = size_t(got) < buf.size() - have;
      have += size_t(got);
    }
    JournalImage image{};
    const size_t n = DecodeJournalImage(buf.data() + at, have - at, start, image);
    // The first record that does not decode ends the list; nothing behind it is looked at.
    if (n == 0) return JournalScan::Whole;
    if (images.size() >= kMaxJournalImages) return JournalScan::Failed;
    // The decoder's offset is relative to the record; adding the record's own place makes it one
    // into the journal.
    image.offset += base + at;
    images.push_back(image);
    at += n;
  }
}

bool OverlayImages(int fd, const std::string& path, const std::vector<JournalImage>& images, int file,
                   uint64_t pos, size_t len, unsigned char* into, std::vector<bool>& known) {
  std::vector<unsigned char> buf;
  for (const JournalImage& i : images) {
    if (i.file != file) continue;
    const uint64_t from = std::max(pos, i.position);
    // For a request of [100, 200) and an image of 100 bytes at 150, this gives [150, 200): the
    // image's first 50 bytes, which land at `into[50]` onwards.
    const uint64_t to = std::min<uint64_t>(pos + len, i.position + i.length);
    if (from >= to) continue;
    buf.resize(size_t(to - from));
    if (!btree_io::ReadExact(fd, path, buf.data(), buf.size(), i.offset + (from - i.position))) return false;
    for (uint64_t b = from; b < to; ++b) {
      const size_t k = size_t(b - pos);
      if (known[k]) continue;  // an older image of the byte came first
      into[k] = buf[size_t(b - from)];
      known[k] = true;
    }
  }
  return true;
}

bool UndoJournal(int jfd, const std::string& jpath, const JournalStart& s,
                 const std::vector<JournalImage>& images, const std::string& indexPath,
                 const std::vector<std::string>& dataPaths) {
  if (dataPaths.size() != s.dataLengths.size()) return false;
  const bool sync = s.strength == JournalStrength::PowerLoss;
  int fd = btree_io::Open(indexPath, O_RDWR);
  if (fd < 0) return false;
  bool ok = true;
  std::vector<unsigned char> buf;
  // If a place was saved first as A and later as B, B is written first and A over it, so the
  // oldest bytes remain.
  for (auto it = images.rbegin(); ok && it != images.rend(); ++it)
    if (it->file < 0)
      ok = ReadImage(jfd, jpath, *it, buf) && btree_io::WriteExact(fd, indexPath, buf.data(), buf.size(), it->position);
  struct stat st;
  if (ok) ok = fstat(fd, &st) == 0;
  if (ok && uint64_t(st.st_size) > s.indexLength) ok = btree_io::Truncate(fd, indexPath, s.indexLength);
  // Comes after the writes and the cut, so that it covers both.
  if (ok && sync) ok = btree_io::Sync(fd, indexPath);
  close(fd);
  // Data files are touched only once the index has been restored, and the first failure stops the
  // rest.
  for (size_t i = 0; ok && i < dataPaths.size(); ++i)
    ok = CutBack(jfd, jpath, dataPaths[i], s.dataLengths[i], sync, images, int(i));
  return ok;
}

bool RemoveOwnJournal(int fd, const std::string& path) {
  // Removal goes by name, so the name is first compared with the open file.
  if (!btree_io::NamesFile(path, fd)) {
    btree_io::NoteFailureText(path, "no longer the journal of this update");
    return false;
  }
  return btree_io::Remove(path);
}
