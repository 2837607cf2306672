// The file layer: every file that the driver and the collectors open goes
// through DosFile, in one of the DOS opening modes:
//   input   - text read from the start; LF ends a line (a CR before it is
//             dropped) and a byte 1Ah ends the file for reading;
//   output  - text written from the start; an existing file is emptied at the
//             first write-out or at Close, so one closed unwritten is empty;
//   append  - text written after the old content, from the first 1Ah among
//             the last 128 bytes when there is one (that byte is overwritten);
//   random  - fixed-length records by number (from 1);
//   binary  - bytes at any position (from 1).
// A missing file is created by every mode but input. Only a regular file or a
// character device (such as /dev/null) is opened; anything else (a FIFO, a
// directory, a socket) gives "Path/File access error" at once, never a wait
// in open(), read() or write(). Failures come back as a
// FileError whose text is the DOS one ("File not found", ...). Text lines are
// written with CR LF and buffered until Flush or Close; random and binary
// writes reach the file at once. Sharing clauses are accepted and not
// enforced: on POSIX several processes may always hold a file open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dos/gathered_writes.h"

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
  BadFileName,       // "Bad file name": an empty name or one with a NUL byte
  BadFileMode,       // "Bad file mode": an operation the mode does not allow
  BadRecordNumber,   // "Bad record number": a position or record below 1
  FieldOverflow,     // "Field overflow": a record longer than the record length
  DiskFull,          // "Disk full"
};

const char* FileErrorText(FileError e);

// The DOS error code (INT 21h) of a failed open: 2 file not found, 3 path
// not found (also a bad name), 4 too many open files, 5 access denied (any
// other failure); 0 for None.
[[nodiscard]] int16_t DosOpenErrorCode(FileError e);

// Writes out what standard output (the console) holds buffered. Gives the
// failure of that or of any earlier console write (DiskFull for a full
// device such as /dev/full, DeviceIo otherwise), None when all went out.
[[nodiscard]] FileError FlushConsole();

class DosFile {
 public:
  DosFile() = default;
  ~DosFile();
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;

  // Opens `dosName` in `mode` (closing what this object had open first).
  // recordLength is for random files (128 when 0 or less). Output and append
  // fail with FileAlreadyOpen when this process has the same file open in
  // any DosFile; other modes may open a file more than once.
  [[nodiscard]] FileError Open(std::string_view dosName, OpenMode mode,
                               Access access = Access::Default,
                               Sharing sharing = Sharing::Default, int recordLength = 0);
  bool IsOpen() const { return fd_ >= 0; }
  // Writes out what is buffered and closes. A caller that must know whether
  // the last output reached the file calls Flush first.
  void Close();
  // Open the last component without following a symbolic link (a link gives
  // "Path not found"); for files of the work directory. Set before Open.
  void SetNoFollow(bool on) { noFollow_ = on; }
  int Fd() const { return fd_; }
  const std::string& Name() const { return dosName_; }

  // Input: the next line without its end; false at the end of the file
  // (a 1Ah byte or the real end). A last line without an end is returned.
  [[nodiscard]] bool ReadLine(std::string& line);
  // Input: true when no byte is left before the end of the file.
  [[nodiscard]] bool AtEnd();
  // Input: the next byte, or -1 at the end of the file.
  int ReadByte();
  // The first read failure since Open (DeviceIo), None when reads went well:
  // ReadLine, ReadAt and ReadRecord stop early on a failure as at the end.
  FileError ReadError() const { return readError_; }

  // Output and append: the text, then CR LF (WriteLine) or nothing (Write).
  [[nodiscard]] FileError WriteLine(std::string_view text);
  [[nodiscard]] FileError Write(std::string_view text);
  // Writes out what is buffered (an output file is emptied first).
  [[nodiscard]] FileError Flush();

  // Random and binary: the file's length in bytes.
  [[nodiscard]] int64_t Length() const;
  // Binary, random and input: reads up to len bytes at 1-based `position`;
  // gives the count read (short at the end of the file or on a failure,
  // which ReadError then gives; 0 for an output or append file). An input
  // file's line position is not moved.
  size_t ReadAt(int64_t position, void* buf, size_t len);
  // Binary and random: writes the bytes at 1-based `position`.
  [[nodiscard]] FileError WriteAt(int64_t position, const void* buf, size_t len);
  // Random: record n (from 1). ReadRecord gives the bytes that exist (fewer
  // than the record length at the end of the file). WriteRecord pads a
  // shorter record with NUL bytes to the record length.
  size_t ReadRecord(int64_t n, std::string& record);
  [[nodiscard]] FileError WriteRecord(int64_t n, std::string_view record);
  int RecordLength() const { return recordLength_; }

  // Binary and random: from here on, writes that continue one another are
  // held back in memory (up to kGatherBytes, then written) and Length,
  // ReadAt and ReadRecord see them as written; the length is taken once,
  // here, so no other process may change the file meanwhile (the index
  // update holds its lock). FlushGathered writes what is held back with one
  // write and ends gathering; DiscardGathered drops it (the update is being
  // undone). Close writes what is still held back.
  void GatherWrites();
  [[nodiscard]] FileError FlushGathered();
  void DiscardGathered();
  static constexpr size_t kGatherBytes = size_t(1) << 20;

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
  bool noFollow_ = false;
  FileError readError_ = FileError::None;
  uint64_t dev_ = 0;  // identity of the open file, for FileAlreadyOpen
  uint64_t ino_ = 0;
  std::unique_ptr<GatheredWrites> gathered_;
  [[nodiscard]] bool Fill();
  [[nodiscard]] FileError WriteRun();
  bool IsWriter() const { return mode_ == OpenMode::Output || mode_ == OpenMode::Append; }
  bool IsPositional() const { return mode_ == OpenMode::Random || mode_ == OpenMode::Binary; }
};
