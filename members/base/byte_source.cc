// See byte_source.h.
#include "members/base/byte_source.h"

#include <algorithm>

#include "dos/services.h"

namespace {

// Each file read takes at least this much, so that the headers of a run of
// small members come from one call, while a member with large packed data
// costs one such read and never the data itself.
constexpr size_t kWindow = 64 * 1024;

}  // namespace

int16_t ByteSource::OpenFile(std::string_view dosName, bool noFollow) {
  Close();
  file_.SetNoFollow(noFollow);
  // Input mode never creates a missing file; the bytes are read by position.
  FileError e = DosVersion() >= 300
                    ? file_.Open(dosName, OpenMode::Input, Access::Read, Sharing::LockWrite)
                    : file_.Open(dosName, OpenMode::Input);
  if (e != FileError::None) return DosOpenErrorCode(e);
  int64_t len = file_.Length();
  if (len < 0) {
    file_.Close();
    return DosOpenErrorCode(FileError::AccessError);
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
  // A failure or a file that shrank ends the window short.
  const size_t got = file_.ReadAt(int64_t(start) + 1, window_.data(), want);
  windowPos_ = start;
  windowLen_ = got;
  const size_t at = size_t(pos - start);
  if (got < at || got - at < len) return nullptr;
  return window_.data() + at;
}
