// The file layer: every file that the driver and the collectors open goes
// through DosFile, in one of the DOS opening modes:
//   input   - text read from the start; LF ends a line (a CR before it is
//             dropped) and a byte 1Ah ends the file for reading;
//   output  - text written from the start; an existing file is emptied;
//   append  - text written after the old content, from the first 1Ah among
//             the last 128 bytes when there is one;
//   random  - fixed-length records by number (from 1);
//   binary  - bytes at any position (from 1).
// A missing file is created by every mode but input. Failures come back as a
// FileError whose text is the DOS one ("File not found", ...). Text lines are
// written with CR LF. Sharing clauses are accepted and not enforced: on POSIX
// several processes may always hold a file open (see the README).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class OpenMode { Input, Output, Append, Random, Binary };
enum class Access { Default, Read, Write, ReadWrite };
enum class Sharing { Default, Shared, LockWrite };

enum class FileError {
  None = 0,
  FileNotFound,      // "File not found"
  PathNotFound,      // "Path not found"
  PermissionDenied,  // "Permission denied"
  AccessError,       // "Path/File access error"
  TooManyFiles,      // "Too many files"
  FileAlreadyOpen,   // "File already open"
  DeviceIo,          // "Device I/O error": a read or write failed
};

const char* FileErrorText(FileError e);

class DosFile {
 public:
  DosFile() = default;
  ~DosFile();
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;

  // Opens `dosName` in `mode`. recordLength is for random files (128 when 0).
  [[nodiscard]] FileError Open(std::string_view dosName, OpenMode mode,
                               Access access = Access::Default,
                               Sharing sharing = Sharing::Default, int recordLength = 0);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();
  int Fd() const { return fd_; }
  const std::string& Name() const { return dosName_; }

  // Input: the next line without its end; false at the end of the file
  // (a 1Ah byte or the real end). A last line without an end is returned.
  [[nodiscard]] bool ReadLine(std::string& line);
  // Input: true when no byte is left before the end of the file.
  [[nodiscard]] bool AtEnd();
  // Input: the next byte, or -1 at the end of the file.
  int ReadByte();

  // Output and append: the text, then CR LF (WriteLine) or nothing (Write).
  [[nodiscard]] FileError WriteLine(std::string_view text);
  [[nodiscard]] FileError Write(std::string_view text);
  // Writes out what is buffered.
  [[nodiscard]] FileError Flush();

  // Random and binary: the file's length in bytes.
  [[nodiscard]] int64_t Length() const;
  // Binary: reads up to len bytes at 1-based `position`; gives the count read
  // (short at the end of the file, 0 on failure).
  size_t ReadAt(int64_t position, void* buf, size_t len);
  [[nodiscard]] FileError WriteAt(int64_t position, const void* buf, size_t len);
  // Random: record n (from 1). ReadRecord gives the bytes that exist (fewer
  // than the record length at the end of the file).
  size_t ReadRecord(int64_t n, std::string& record);
  [[nodiscard]] FileError WriteRecord(int64_t n, std::string_view record);
  int RecordLength() const { return recordLength_; }

 private:
  int fd_ = -1;
  OpenMode mode_ = OpenMode::Input;
  int recordLength_ = 128;
  std::string dosName_;
  std::string hostPath_;
  std::string buf_;  // input: read-ahead; output/append: pending bytes
  size_t bufPos_ = 0;
  bool eof_ = false;
  bool truncatePending_ = false;
  bool Fill();
};
