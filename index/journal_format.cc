// See journal_format.h.
#include "index/journal_format.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "dos/bytes.h"
#include "dos/crc32.h"
#include "index/btree_format.h"
#include "index/btree_io.h"

namespace {

// Builds and checks the bytes of a journal: one start record, then image records that each save a
// stretch of a file. The CRC that ends the start seeds the CRC of each image, so an image decodes
// only against the start it was framed for. Encoder and decoder use the same fixed offsets, so a
// layout change has to be made on both sides. The fingerprint runs one CRC through the index and
// then the data files in path order, with overlay bytes taking precedence over the files' own.
constexpr unsigned char kMagic[8] = {'M', 'O', 'R', 'Q', 'J', 'N', 'L', '1'};
// Only the third byte surely tells this from a data file's tag: data file 1 has "IMD1".
constexpr unsigned char kImageTag[4] = {'I', 'M', 'G', '1'};
// An image of data file n (the n-th data path, from 0): "IMD" and the digit n.
constexpr unsigned char kDataImageTag[3] = {'I', 'M', 'D'};
// The 6 is bytes 10 to 15: the fingerprint kind, a byte left zero, and the four-byte fingerprint.
static_assert(kJournalStartFixed == 8 + 1 + 1 + 6 + 8 + 8 + 8);
static_assert(kJournalImageFixed == 4 + 8 + 4);

// The places the fingerprint covers, as [pos, end).
constexpr uint64_t kFingerprintTail = 4096;
struct Span {
  uint64_t pos, end;
};
// The second span starts no earlier than the header's end, so no byte is counted twice. The inner
// min keeps the subtraction from wrapping when the file is shorter than the tail.
std::vector<Span> IndexSpans(uint64_t length) {
  std::vector<Span> v{{0, std::min<uint64_t>(kHeaderSize, length)}};
  if (length > kHeaderSize)
    v.push_back({std::max<uint64_t>(kHeaderSize, length - std::min(length, kFingerprintTail)), length});
  return v;
}
// A length of 10000 gives [5904, 10000); a length of 1000 gives [0, 1000).
Span DataSpan(uint64_t length) { return {length - std::min(length, kFingerprintTail), length}; }

// Adds the bytes of `sp` as they stood at the start to the running CRC:
// the overlay's where it knows them, the file's below its end otherwise
// (`fromFile` is set when any byte came from the file). Read in pieces of
// at most 1 MiB, so that a whole file costs no more memory than a piece.
bool CrcOfSpan(int fd, const std::string& path, int file, Span whole, const JournalOverlay& overlay,
               uint32_t& crc, bool& fromFile) {
  constexpr uint64_t kPiece = uint64_t(1) << 20;
  struct stat st{};
  // Without an open file, or when fstat fails, the end counts as 0, so the overlay must then
  // supply every byte.
  const uint64_t fileEnd = fd >= 0 && fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
  std::vector<unsigned char> bytes, have;
  std::vector<bool> known;
  for (uint64_t pos = whole.pos; pos < whole.end; pos += kPiece) {
    const size_t n = size_t(std::min(kPiece, whole.end - pos));
    if (!overlay) {
      // No image knows any byte: the file gives them all, straight into the
      // piece (a whole file's fingerprint is tens of MiB).
      if (pos >= fileEnd || fileEnd - pos < n) return false;  // past the file's end, and no image
      bytes.resize(n);
      if (!btree_io::ReadExact(fd, path, bytes.data(), n, pos)) return false;
      fromFile = true;
      crc = Crc32(crc, bytes.data(), n);
      continue;
    }
    bytes.assign(n, 0);
    known.assign(n, false);
    if (overlay && !overlay(file, pos, n, bytes.data(), known)) return false;
    // The file's bytes only where no image gave them: read them in one piece.
    size_t first = 0;
    while (first < n && known[first]) ++first;
    // Known bytes are trimmed from the two ends only. Those in between are read as well and
    // skipped in the loop below.
    size_t last = n;
    while (last > first && known[last - 1]) --last;
    if (first < last) {
      const uint64_t from = pos + first;
      // The max keeps `to` from falling below `from` when the file ends earlier. With the file's
      // end at 100 and `from` at 150, `to` is 150, nothing is read, and the first unknown byte
      // fails.
      const uint64_t to = std::min<uint64_t>(pos + last, std::max(fileEnd, from));
      have.resize(size_t(to - from));
      if (!have.empty() && !btree_io::ReadExact(fd, path, have.data(), have.size(), from)) return false;
      for (size_t i = first; i < last; ++i) {
        if (known[i]) continue;
        if (i - first >= have.size()) return false;  // past the file's end, and no image
        bytes[i] = have[i - first];
        fromFile = true;
      }
    }
    crc = Crc32(crc, bytes.data(), n);
  }
  return true;
}

}  // namespace

// Two data files give 40 + 16 + 4 = 60 bytes.
size_t JournalStartSize(size_t dataFiles) {
  return kJournalStartFixed + 8 * dataFiles + kJournalCrcSize;
}

namespace {

// The start's fields but the fingerprint: the index's identity from its
// descriptor and the lengths given.
bool StartFields(JournalStrength strength, int indexFd, uint64_t indexLength,
                 const std::vector<uint64_t>& dataLengths, bool wholeFiles, JournalStart& s) {
  struct stat st{};
  // The decoder refuses a larger count too, so such a start could never be read back.
  if (fstat(indexFd, &st) != 0 || dataLengths.size() > kMaxJournalDataFiles) return false;
  s = JournalStart{};
  s.strength = strength;
  s.dev = uint64_t(st.st_dev);
  s.ino = uint64_t(st.st_ino);
  s.indexLength = indexLength;
  s.dataLengths = dataLengths;
  // Set before the value is known: both callers fill in `fingerprint` afterwards.
  s.hasFingerprint = true;
  s.wholeFiles = wholeFiles;
  return true;
}

}  // namespace

bool MakeJournalStart(JournalStrength strength, int indexFd, const std::string& indexPath,
                      uint64_t indexLength, const std::vector<std::string>& dataPaths,
                      const std::vector<uint64_t>& dataLengths, JournalStart& s) {
  // The order matters: JournalFingerprint takes the lengths and the kind of coverage from `s`,
  // which StartFields has to fill first. With no overlay, a file shorter than its given length
  // makes this fail.
  return dataPaths.size() == dataLengths.size() &&
         StartFields(strength, indexFd, indexLength, dataLengths, false, s) &&
         JournalFingerprint(indexFd, indexPath, s, dataPaths, nullptr, s.fingerprint);
}

bool MakeWholeJournalStart(JournalStrength strength, int indexFd, uint64_t indexLength,
                           const std::vector<uint64_t>& dataLengths, uint32_t fingerprint, JournalStart& s) {
  if (!StartFields(strength, indexFd, indexLength, dataLengths, true, s)) return false;
  s.fingerprint = fingerprint;
  return true;
}

std::vector<unsigned char> EncodeJournalStart(const JournalStart& s) {
  // Zero-filled, so that byte 11, which nothing below sets, has a fixed value under the CRC.
  std::vector<unsigned char> b(JournalStartSize(s.dataLengths.size()), 0);
  std::memcpy(b.data(), kMagic, 8);
  b[8] = s.strength == JournalStrength::PowerLoss ? 1 : 0;
  b[9] = uint8_t(s.dataLengths.size());
  b[10] = !s.hasFingerprint ? 0 : s.wholeFiles ? 2 : 1;
  Put32Le(&b[12], s.fingerprint);
  Put64Le(&b[16], s.dev);
  Put64Le(&b[24], s.ino);
  Put64Le(&b[32], s.indexLength);
  for (size_t i = 0; i < s.dataLengths.size(); ++i) Put64Le(&b[40 + 8 * i], s.dataLengths[i]);
  // The CRC covers everything before it, so it goes in last. It is stored only in the bytes:
  // `s.crc` and `s.size` are neither read nor set here.
  size_t body = b.size() - kJournalCrcSize;
  Put32Le(&b[body], Crc32(0, b.data(), body));
  return b;
}

bool DecodeJournalStart(const unsigned char* j, size_t size, JournalStart& s) {
  // The size test comes first because the tests after it read bytes 8 and 9.
  if (size < kJournalStartFixed || std::memcmp(j, kMagic, 8) != 0 || j[8] > 1 ||
      j[9] > kMaxJournalDataFiles)
    return false;
  const size_t n = j[9];
  s.size = JournalStartSize(n);
  // The count in byte 9 decides the full size, so the length is tested again. Bytes beyond the
  // record are allowed, since images follow it.
  if (size < s.size) return false;
  const size_t body = s.size - kJournalCrcSize;
  // Kept for DecodeJournalImage, which needs it as the seed. It is set before the check, so `s` is
  // partly filled even when this returns false.
  s.crc = Get32Le(&j[body]);
  if (Crc32(0, j, body) != s.crc) return false;
  s.strength = j[8] ? JournalStrength::PowerLoss : JournalStrength::KilledProcess;
  // Any other value in byte 10 decodes as a start without a fingerprint, not as a failure.
  s.hasFingerprint = j[10] == 1 || j[10] == 2;
  s.wholeFiles = j[10] == 2;
  s.fingerprint = Get32Le(&j[12]);
  s.dev = Get64Le(&j[16]);
  s.ino = Get64Le(&j[24]);
  s.indexLength = Get64Le(&j[32]);
  s.dataLengths.clear();
  for (size_t i = 0; i < n; ++i) s.dataLengths.push_back(Get64Le(&j[40 + 8 * i]));
  return true;
}

namespace {

void FrameHead(int file, uint64_t pos, size_t len, unsigned char* r) {
  if (file < 0) {
    std::memcpy(r, kImageTag, 4);
  } else {
    std::memcpy(r, kDataImageTag, 3);
    // One digit is enough while kMaxJournalDataFiles is 8: '0' to '7'.
    r[3] = uint8_t('0' + file);
  }
  Put64Le(r + 4, pos);
  Put32Le(r + 12, uint32_t(len));
}

}  // namespace

void FrameJournalImage(uint32_t startCrc, int file, uint64_t pos, const unsigned char* bytes,
                       size_t len, JournalImageFrame& frame) {
  FrameHead(file, pos, len, frame.head);
  Put32Le(frame.tail, Crc32(Crc32(startCrc, frame.head, kJournalImageFixed), bytes, len));
}

void FrameJournalImageOfCrc(uint32_t startCrc, int file, uint64_t pos, uint32_t bytesCrc, size_t len,
                            JournalImageFrame& frame) {
  FrameHead(file, pos, len, frame.head);
  // Gives the same tail as FrameJournalImage without going over the bytes again; this holds only
  // if `bytesCrc` was started from 0.
  Put32Le(frame.tail, Crc32Combine(Crc32(startCrc, frame.head, kJournalImageFixed), bytesCrc, len));
}

void AppendJournalImage(std::vector<unsigned char>& out, uint32_t startCrc, int file, uint64_t pos,
                        const unsigned char* bytes, size_t len) {
  JournalImageFrame frame;
  FrameJournalImage(startCrc, file, pos, bytes, len, frame);
  out.insert(out.end(), frame.head, frame.head + kJournalImageFixed);
  out.insert(out.end(), bytes, bytes + len);
  out.insert(out.end(), frame.tail, frame.tail + kJournalCrcSize);
}

size_t DecodeJournalImage(const unsigned char* r, size_t avail, const JournalStart& s,
                          JournalImage& image) {
  if (avail < kJournalImageFixed) return 0;
  int file = -1;
  if (std::memcmp(r, kDataImageTag, 3) == 0 && r[3] >= '0' && r[3] < '0' + s.dataLengths.size())
    file = r[3] - '0';
  else if (std::memcmp(r, kImageTag, 4) != 0)
    return 0;
  const uint64_t pos = Get64Le(r + 4);
  const size_t l = Get32Le(r + 12);
  const uint64_t limit = file < 0 ? s.indexLength : s.dataLengths[size_t(file)];
  // The first test ensured `avail` is at least 16, so the subtraction cannot wrap. An image of 100
  // bytes needs 104 more after the head, 120 in all.
  if (l == 0 || l > kJournalMaxImage || avail - kJournalImageFixed < l + kJournalCrcSize) return 0;
  // Testing `pos` first keeps `limit - pos` from wrapping. An accepted image thus lies wholly
  // below the file's recorded length.
  if (pos > limit || limit - pos < l) return 0;
  if (Crc32(s.crc, r, kJournalImageFixed + l) != Get32Le(r + kJournalImageFixed + l)) return 0;
  image = {kJournalImageFixed, pos, uint32_t(l), file};
  return kJournalImageFixed + l + kJournalCrcSize;
}

bool JournalFingerprint(int indexFd, const std::string& indexPath, const JournalStart& s,
                        const std::vector<std::string>& dataPaths, const JournalOverlay& overlay,
                        uint32_t& out, bool* fromFiles) {
  if (dataPaths.size() != s.dataLengths.size()) return false;
  uint32_t crc = 0;
  bool fromFile = false;
  const std::vector<Span> indexSpans =
      s.wholeFiles ? std::vector<Span>{{0, s.indexLength}} : IndexSpans(s.indexLength);
  for (Span sp : indexSpans)
    if (!CrcOfSpan(indexFd, indexPath, -1, sp, overlay, crc, fromFile)) return false;
  for (size_t i = 0; i < dataPaths.size(); ++i) {
    // An empty data file adds nothing to the CRC, so it is not even opened.
    if (s.dataLengths[i] == 0) continue;
    int fd = btree_io::Open(dataPaths[i], O_RDONLY);
    if (fd < 0 && errno != ENOENT) return false;
    // A missing data file has no bytes of its own: images alone may give them.
    const Span sp = s.wholeFiles ? Span{0, s.dataLengths[i]} : DataSpan(s.dataLengths[i]);
    bool ok = CrcOfSpan(fd, dataPaths[i], int(i), sp, overlay, crc, fromFile);
    if (fd >= 0) close(fd);
    if (!ok) return false;
  }
  // The outputs are written only on success; after a failure the caller's values are unchanged.
  out = crc;
  if (fromFiles) *fromFiles = fromFile;
  return true;
}
