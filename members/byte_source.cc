// See byte_source.h.
#include "members/byte_source.h"

#include <unistd.h>

#include <algorithm>

#include "dos/services.h"

namespace {

// Each file read takes at least this much, so that the headers of a run of
// small members come from one call, while a member with large packed data
// costs one such read and never the data itself.
constexpr size_t kWindow = 64 * 1024;

int16_t DosCodeOf(FileError e) {
  switch (e) {
    case FileError::None: return 0;
    case FileError::FileNotFound: return 2;
    case FileError::PathNotFound:
    case FileError::BadFileName: return 3;
    case FileError::TooManyFiles: return 4;
    default: return 5;
  }
}

}  // namespace

int16_t ByteSource::OpenFile(std::string_view dosName, bool noFollow) {
  Close();
  file_.SetNoFollow(noFollow);
  // Input mode never creates a missing file; the bytes are read by position.
  FileError e = DosVersion() >= 300
                    ? file_.Open(dosName, OpenMode::Input, Access::Read, Sharing::LockWrite)
                    : file_.Open(dosName, OpenMode::Input);
  if (e != FileError::None) return DosCodeOf(e);
  int64_t len = file_.Length();
  if (len < 0) {
    file_.Close();
    return 5;
  }
  size_ = uint64_t(len);
  windowLen_ = 0;
  open_ = true;
  return 0;
}

void ByteSource::OpenBuffer(std::span<const unsigned char> bytes) {
  Close();
  data_ = bytes.data();
  size_ = bytes.size();
  open_ = true;
}

void ByteSource::Close() {
  file_.Close();
  data_ = nullptr;
  open_ = false;
  size_ = 0;
  windowLen_ = 0;
}

const unsigned char* ByteSource::Get(uint64_t pos, size_t len) {
  static const unsigned char kNothing = 0;
  if (!open_ || pos > size_ || len > size_ - pos) return nullptr;
  if (len == 0) return &kNothing;
  if (data_ != nullptr) return data_ + pos;
  if (pos >= windowPos_ && pos - windowPos_ <= windowLen_ && len <= windowLen_ - (pos - windowPos_))
    return window_.data() + (pos - windowPos_);
  // A window starts at the range asked for, or ends with it when the reader
  // moves backwards (the end-signature search), so that neither direction
  // reads a byte twice.
  const uint64_t span = std::max<uint64_t>(len, kWindow);
  uint64_t start = pos;
  if (windowLen_ > 0 && pos < windowPos_) start = pos + len > span ? pos + len - span : 0;
  size_t want = size_t(std::min<uint64_t>(span, size_ - start));
  if (window_.size() < want) window_.resize(want);
  size_t got = 0;
  while (got < want) {
    // A regular file's read is not interrupted by a signal; any failure or
    // a file that shrank ends the window short.
    ssize_t n = pread(file_.Fd(), window_.data() + got, want - got, off_t(start + got));
    if (n <= 0) break;
    got += size_t(n);
  }
  windowPos_ = start;
  windowLen_ = got;
  const size_t at = size_t(pos - start);
  if (got < at || got - at < len) return nullptr;
  return window_.data() + at;
}
