// The journal's bytes (layout in index/journal.h): the start record with the
// files' lengths and fingerprint, the image records, and the fingerprint
// itself, computed over the files as they are with the bytes of any images
// laid over them. What the writers (index/journal.cc, index/rewrite.cc) and
// recovery (index/recovery.cc) share, so that both read and write one
// layout. Internal to index/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "index/journal_strength.h"

inline constexpr size_t kMaxJournalDataFiles = 8;  // data files one journal covers
inline constexpr size_t kJournalStartFixed = 40;
inline constexpr size_t kJournalImageFixed = 16;
inline constexpr size_t kJournalCrcSize = 4;
inline constexpr size_t kJournalMaxImage = 0xFFFF;

struct JournalStart {
  JournalStrength strength = JournalStrength::KilledProcess;
  bool hasFingerprint = false;
  // The fingerprint covers every byte of the files below their recorded
  // lengths (start byte 10 is 2), not only the header and the tails (1):
  // the in-place rewrite saves images of whole regions, which could cover
  // every byte of the tails and leave those nothing to tell files apart by.
  bool wholeFiles = false;
  uint32_t fingerprint = 0;
  uint64_t dev = 0, ino = 0, indexLength = 0;
  std::vector<uint64_t> dataLengths;
  uint32_t crc = 0;  // the start's own CRC, which seeds every image's
  size_t size = 0;   // bytes of the start record
};

// One image record: where its saved bytes lie in the journal, and the place
// of the file (-1 the index, else the data file's number) they came from.
struct JournalImage {
  uint64_t offset;
  uint64_t position;
  uint32_t length;
  int32_t file;
};

size_t JournalStartSize(size_t dataFiles);
// The start of a journal for the files as they stand now (nothing changed
// yet): the lengths given, the index's identity and the fingerprint of
// the header and the tails.
[[nodiscard]] bool MakeJournalStart(JournalStrength strength, int indexFd, const std::string& indexPath,
                                    uint64_t indexLength, const std::vector<std::string>& dataPaths,
                                    const std::vector<uint64_t>& dataLengths, JournalStart& s);
// The start of the in-place rewrite's journal (the whole files'
// fingerprint, start byte 10 is 2) from a fingerprint the writer computed
// over the files' bytes as JournalFingerprint does: the index below its
// length, then each data file below its length, as one CRC-32.
[[nodiscard]] bool MakeWholeJournalStart(JournalStrength strength, int indexFd, uint64_t indexLength,
                                         const std::vector<uint64_t>& dataLengths, uint32_t fingerprint,
                                         JournalStart& s);
std::vector<unsigned char> EncodeJournalStart(const JournalStart& s);
// False when the bytes are no whole start record (cut short, damaged).
[[nodiscard]] bool DecodeJournalStart(const unsigned char* bytes, size_t size, JournalStart& s);

// The frame of one image record of `len` (1 to 65535) bytes: the record is
// head, the bytes, tail, so that a writer can write the bytes from where
// they lie (btree_io::WriteGathered) instead of copying them.
struct JournalImageFrame {
  unsigned char head[kJournalImageFixed];
  unsigned char tail[kJournalCrcSize];
};
void FrameJournalImage(uint32_t startCrc, int file, uint64_t pos, const unsigned char* bytes,
                       size_t len, JournalImageFrame& frame);
// The same frame from the bytes' own CRC-32 (Crc32 from 0), for a writer
// that has it already (the whole-file fingerprint runs over the same bytes).
void FrameJournalImageOfCrc(uint32_t startCrc, int file, uint64_t pos, uint32_t bytesCrc, size_t len,
                            JournalImageFrame& frame);
// Appends one whole image record of `len` (1 to 65535) bytes.
void AppendJournalImage(std::vector<unsigned char>& out, uint32_t startCrc, int file, uint64_t pos,
                        const unsigned char* bytes, size_t len);
// The record at `r` (at least kJournalImageFixed bytes there, `avail` in
// all): 0 when it is no complete, sound image of the start's files, else its
// size, with `image` filled (its offset relative to `r`).
size_t DecodeJournalImage(const unsigned char* r, size_t avail, const JournalStart& s,
                          JournalImage& image);

// Gives the bytes [pos, pos + len) of file `file` (-1 the index) as they
// stood at the start, as far as the journal's images know them: `into`
// gets them where an image covers the place, `known` marks each such byte.
using JournalOverlay = std::function<bool(int file, uint64_t pos, size_t len, unsigned char* into,
                                          std::vector<bool>& known)>;

// The fingerprint of the files as they stood at the start described by `s`:
// the CRC-32 of the index's header and last 4 KiB below its recorded length
// and of each data file's last 4 KiB below its recorded length. The bytes
// come from `overlay` where it knows them and from the file otherwise; a
// byte that neither gives (past the file's end, no image) makes it fail.
// With `wholeFiles` in the start, every byte below the recorded lengths.
// `fromFiles` (when given) tells whether any byte came from the files: when
// none did, the images alone made the fingerprint and it tells nothing of
// the files. `indexFd` is the index, open for reading; data files are
// opened by path. Read in pieces of at most 1 MiB.
[[nodiscard]] bool JournalFingerprint(int indexFd, const std::string& indexPath, const JournalStart& s,
                                      const std::vector<std::string>& dataPaths,
                                      const JournalOverlay& overlay, uint32_t& out,
                                      bool* fromFiles = nullptr);
