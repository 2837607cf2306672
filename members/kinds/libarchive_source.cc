// See libarchive_source.h.
#include "members/kinds/libarchive_source.h"

#include <archive.h>
#include <stdio.h>

#include <algorithm>

namespace {

// Bytes handed to libarchive per read.
constexpr size_t kReadChunk = 256 * 1024;

// Returns 0 once Pos reaches End, which libarchive takes as the end of the data, and -1 when the
// source cannot give the bytes. With 300 KiB left, one call gives 256 KiB and the next 44 KiB.
la_ssize_t ReadRange(struct archive*, void* data, const void** buf) {
  auto* r = static_cast<LaRange*>(data);
  if (r->Pos >= r->End) return 0;
  size_t len = size_t(std::min<uint64_t>(kReadChunk, r->End - r->Pos));
  const unsigned char* p = r->Src->Get(r->Pos, len);
  if (p == nullptr) return -1;
  r->Block.assign(p, p + len);
  *buf = r->Block.data();
  r->Pos += len;
  return la_ssize_t(len);
}

// Moves Pos without reading. A request past End is cut to what is left, and the distance really
// moved is returned.
la_int64_t SkipRange(struct archive*, void* data, la_int64_t request) {
  auto* r = static_cast<LaRange*>(data);
  if (request <= 0) return 0;
  uint64_t n = std::min<uint64_t>(uint64_t(request), r->End - r->Pos);
  r->Pos += n;
  return la_int64_t(n);
}

// Offsets count from Start, so an archive behind a stub sees itself at 0. With Start 1000 and End
// 1500, SEEK_END and -100 return 400 and set Pos to 1400.
la_int64_t SeekRange(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* r = static_cast<LaRange*>(data);
  const int64_t size = int64_t(r->End - r->Start);
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(r->Pos - r->Start) : size;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return ARCHIVE_FATAL;
  int64_t to = base + offset;
  if (to < 0 || to > size) return ARCHIVE_FATAL;
  r->Pos = r->Start + uint64_t(to);
  return to;
}

}  // namespace

void LaArchiveFree::operator()(struct archive* a) const { archive_read_free(a); }

LaArchivePtr NewLaReader(unsigned formats) {
  LaArchivePtr a(archive_read_new());
  if (!a) return a;
  struct archive* p = a.get();
  if (formats & kLa7z) archive_read_support_format_7zip(p);
  if (formats & kLaLzh) {
    archive_read_support_format_lha(p);
    archive_read_set_format_option(p, "lha", "hdrcharset", "CP437");
  }
  if (formats & kLaCab) {
    archive_read_support_format_cab(p);
    archive_read_set_format_option(p, "cab", "hdrcharset", "CP437");
  }
  if (formats & kLaIso) archive_read_support_format_iso9660(p);
  // Filters belong to the whole reader, not to one format, so they are enabled only when tar is
  // asked for.
  if (formats & kLaTar) {
    archive_read_support_format_tar(p);
    archive_read_support_filter_gzip(p);
    archive_read_support_filter_bzip2(p);
    archive_read_support_filter_xz(p);
    archive_read_support_filter_lzma(p);
    archive_read_support_filter_lzip(p);
    archive_read_support_filter_compress(p);
    archive_read_support_filter_zstd(p);
    archive_read_support_filter_lz4(p);
  }
  return a;
}

// Only the address of `range` is stored, so it must stay in place as long as `a` reads. Reading
// begins at the Pos the caller has set.
int OpenLaRange(struct archive* a, LaRange& range, bool seekable) {
  archive_read_set_callback_data(a, &range);
  archive_read_set_read_callback(a, ReadRange);
  archive_read_set_skip_callback(a, SkipRange);
  if (seekable) archive_read_set_seek_callback(a, SeekRange);
  return archive_read_open1(a);
}

std::string LaErrorText(struct archive* a) {
  const char* s = archive_error_string(a);
  return s != nullptr ? s : "unknown error";
}
