// Read-only random access to the bytes of one archive: a file opened through
// the DOS file layer (read-only, never created, optionally without following
// a symbolic link) or a caller's buffer. The archive reader, the
// self-extracting scan and the end search use it: they ask for a range and
// get a pointer only when all of it is there, so no caller ever touches a
// byte past the end. File bytes come through one large read window, so a run
// of small members costs no system call each, and skipped packed data is
// never read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "dos/dos_file.h"

class ByteSource {
 public:
  ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // Opens the file for reading only (denying writers from DOS 3 on, as far
  // as the host enforces that). 0 when done, else a DOS error code: 2 file
  // not found, 3 path not found (also, with noFollow, a symbolic link), 4
  // too many open files, 5 access denied (also a directory).
  [[nodiscard]] int16_t OpenFile(std::string_view dosName, bool noFollow);
  // Reads from `bytes`, which must outlive the source.
  void OpenBuffer(std::span<const unsigned char> bytes);
  void Close();
  bool IsOpen() const { return open_; }
  uint64_t Size() const { return size_; }

  // The `len` bytes at `pos`, or nullptr when fewer than `len` bytes exist
  // there (or a read failed). The pointer stays valid until the next call.
  const unsigned char* Get(uint64_t pos, size_t len);

 private:
  bool open_ = false;
  DosFile file_;
  const unsigned char* data_ = nullptr;  // a caller's buffer
  uint64_t size_ = 0;
  std::vector<unsigned char> window_;
  uint64_t windowPos_ = 0;
  size_t windowLen_ = 0;
};
