// A libarchive reader over a range of a ByteSource, shared by the member
// walk and the header checks: the formats a walk enables, a reader made with
// exactly those formats and filters (never "all"), the read, skip and seek
// callbacks over bytes [Start, End) of the source, names in UTF-8 for the
// duration of a walk, and libarchive's error text.
#pragma once

#include <locale.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "members/base/byte_source.h"

struct archive;

// The libarchive formats a walk enables, one bit each.
enum LaFormat : unsigned {
  kLa7z = 1u << 0,
  kLaLzh = 1u << 1,
  kLaTar = 1u << 2,  // with the gzip, bzip2, xz, lzma, lzip, compress, zstd and lz4 filters
  kLaCab = 1u << 3,
  kLaIso = 1u << 4,
};

struct LaArchiveFree {
  void operator()(struct archive* a) const;
};
using LaArchivePtr = std::unique_ptr<struct archive, LaArchiveFree>;

// A reader with the formats (and, for tar, the filters) of `formats`; null
// when libarchive has no memory for one.
LaArchivePtr NewLaReader(unsigned formats);

// libarchive keeps the last block it was given until it asks for the next,
// while other readers (the LZH fallback) use the same source: each block is
// copied out of the source's window.
struct LaRange {
  ByteSource* Src;
  uint64_t Start, End, Pos;
  std::vector<unsigned char> Block;
};

// Opens `a` over `range` with the read and skip callbacks, and the seek
// callback when `seekable`. Returns libarchive's status (ARCHIVE_OK: open).
int OpenLaRange(struct archive* a, LaRange& range, bool seekable);

// Names come out of libarchive converted to the thread's locale: UTF-8 for
// the duration of a walk, without touching the program's own locale.
class Utf8Locale {
 public:
  Utf8Locale() {
    loc_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (loc_ != nullptr) old_ = uselocale(loc_);
  }
  ~Utf8Locale() {
    if (loc_ == nullptr) return;
    uselocale(old_);
    freelocale(loc_);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t loc_ = nullptr;
  locale_t old_ = nullptr;
};

// libarchive's text for its last error ("unknown error" when it has none).
std::string LaErrorText(struct archive* a);
