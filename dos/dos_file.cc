// See dos_file.h.
#include "dos/dos_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "dos/dos_error.h"
#include "dos/host_path.h"

namespace {

constexpr size_t kBufSize = 16384;
constexpr char kCtrlZ = '\x1a';
constexpr int64_t kAppendScan = 128;  // append looks for 1Ah this far back

// Identities (device, inode) of the files this process holds open through
// DosFile, one entry per open object.
std::vector<std::pair<uint64_t, uint64_t>>& OpenFiles() {
  static std::vector<std::pair<uint64_t, uint64_t>> files;
  return files;
}

bool SameFileOpen(uint64_t dev, uint64_t ino) {
  const auto& v = OpenFiles();
  return std::find(v.begin(), v.end(), std::make_pair(dev, ino)) != v.end();
}

// read/pread until `len` bytes, the end of the file or a failure; EINTR is
// retried. `offset` < 0 reads at the descriptor's position. Returns the count
// read; `err` is 0 unless a failure stopped it.
size_t ReadFull(int fd, void* buf, size_t len, int64_t offset, int& err) {
  err = 0;
  size_t done = 0;
  auto* p = static_cast<char*>(buf);
  while (done < len) {
    ssize_t n = offset < 0 ? read(fd, p + done, len - done)
                           : pread(fd, p + done, len - done, off_t(offset + int64_t(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    done += size_t(n);
  }
  return done;
}

// write/pwrite all `len` bytes; EINTR is retried. Returns 0 or the errno.
int WriteFull(int fd, const void* buf, size_t len, int64_t offset) {
  size_t done = 0;
  const auto* p = static_cast<const char*>(buf);
  while (done < len) {
    ssize_t n = offset < 0 ? write(fd, p + done, len - done)
                           : pwrite(fd, p + done, len - done, off_t(offset + int64_t(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += size_t(n);
  }
  return 0;
}

bool ParentIsDirectory(const std::string& hostPath) {
  size_t cut = hostPath.rfind('/');
  std::string parent = cut == std::string::npos ? "." : cut == 0 ? "/" : hostPath.substr(0, cut);
  struct stat st;
  return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An access refusal after which plain random and binary try a weaker access.
bool IsAccessRefusal(int16_t dosError) {
  return dosError == kDosAccessDenied || dosError == kDosWriteProtect ||
         dosError == kDosSharingViolation || dosError == kDosLockViolation;
}

// The failure text of an opening that failed with DOS error `dosError`.
FileError OpenFailure(int16_t dosError, OpenMode mode, const std::string& hostPath) {
  switch (dosError) {
    case kDosFileNotFound:
      // With O_CREAT, "no such file" can only mean a missing directory.
      if (mode == OpenMode::Input && ParentIsDirectory(hostPath)) return FileError::FileNotFound;
      return FileError::PathNotFound;
    case kDosPathNotFound:
      return FileError::PathNotFound;
    case kDosSharingViolation:
    case kDosLockViolation:
      return FileError::PermissionDenied;
    case kDosAccessDenied:
    case kDosWriteProtect:
      return FileError::AccessError;
    case kDosTooManyOpen:
    case kDosDiskFull:  // no room for a new directory entry
      return FileError::TooManyFiles;
    default:
      if (mode == OpenMode::Input) return FileError::FileNotFound;
      if (mode == OpenMode::Output) return FileError::TooManyFiles;
      return FileError::AccessError;
  }
}

// The failure text of a read or write that failed with DOS error `dosError`.
FileError IoFailure(int16_t dosError) {
  if (dosError == kDosDiskFull) return FileError::DiskFull;
  if (dosError == kDosInvalidHandle) return FileError::BadFileMode;
  return FileError::DeviceIo;
}

int16_t DosErrorOfErrno(int err) { return DosErrorOf(DosFailureCode(err)); }

// Host access flags to try, strongest first, for a mode and access clause.
std::vector<int> AccessFlags(OpenMode mode, Access access) {
  switch (mode) {
    case OpenMode::Input:
      return {O_RDONLY};
    case OpenMode::Output:
      return {access == Access::ReadWrite ? O_RDWR : O_WRONLY};
    case OpenMode::Append:
      // Read-write is needed to find the 1Ah; a write-only clause settles for
      // writing at the end when reading is refused.
      if (access == Access::Write) return {O_RDWR, O_WRONLY};
      return {O_RDWR};
    case OpenMode::Random:
    case OpenMode::Binary:
      switch (access) {
        case Access::Read: return {O_RDONLY};
        case Access::Write: return {O_WRONLY};
        case Access::ReadWrite: return {O_RDWR};
        case Access::Default: return {O_RDWR, O_WRONLY, O_RDONLY};
      }
  }
  return {O_RDONLY};
}

}  // namespace

int16_t DosOpenErrorCode(FileError e) {
  switch (e) {
    case FileError::None: return 0;
    case FileError::FileNotFound: return kDosFileNotFound;
    case FileError::PathNotFound:
    case FileError::BadFileName: return kDosPathNotFound;
    case FileError::TooManyFiles: return kDosTooManyOpen;
    default: return kDosAccessDenied;
  }
}

const char* FileErrorText(FileError e) {
  switch (e) {
    case FileError::None: return "";
    case FileError::FileNotFound: return "File not found";
    case FileError::PathNotFound: return "Path not found";
    case FileError::PermissionDenied: return "Permission denied";
    case FileError::AccessError: return "Path/File access error";
    case FileError::TooManyFiles: return "Too many files";
    case FileError::FileAlreadyOpen: return "File already open";
    case FileError::DeviceIo: return "Device I/O error";
    case FileError::BadFileName: return "Bad file name";
    case FileError::BadFileMode: return "Bad file mode";
    case FileError::BadRecordNumber: return "Bad record number";
    case FileError::FieldOverflow: return "Field overflow";
    case FileError::DiskFull: return "Disk full";
  }
  return "Unknown error";
}

FileError FlushConsole() {
  errno = 0;
  const bool flushFailed = std::fflush(stdout) != 0;
  const int err = errno;
  if (!flushFailed && !std::ferror(stdout)) return FileError::None;
  return err != 0 ? IoFailure(DosErrorOfErrno(err)) : FileError::DeviceIo;
}

DosFile::~DosFile() { Close(); }

FileError DosFile::Open(std::string_view dosName, OpenMode mode, Access access,
                        Sharing sharing, int recordLength) {
  (void)sharing;  // accepted; POSIX lets every process open the file
  Close();
  std::string host;
  if (dosName.empty() || dosName.find('\0') != std::string_view::npos)
    return FileError::BadFileName;
  if (!HostPath(dosName, host)) return FileError::PathNotFound;  // unmapped drive

  const bool writer = mode == OpenMode::Output || mode == OpenMode::Append;
  if (writer) {
    struct stat st;
    if (stat(host.c_str(), &st) == 0 && SameFileOpen(uint64_t(st.st_dev), uint64_t(st.st_ino)))
      return FileError::FileAlreadyOpen;
  }

  // Opened without blocking, so that a FIFO (or a device that waits for a
  // partner) cannot stop the run in open(); such files are refused below.
  int extra = O_CLOEXEC | O_NONBLOCK | (noFollow_ ? O_NOFOLLOW : 0) |
              (mode == OpenMode::Input ? 0 : O_CREAT);
  int fd = -1;
  int access_used = O_RDONLY;
  int16_t dosError = 0;
  for (int flags : AccessFlags(mode, access)) {
    fd = open(host.c_str(), flags | extra, 0666);
    if (fd >= 0) {
      access_used = flags;
      break;
    }
    // A FIFO without a reader (or a socket) refuses a non-blocking writer.
    if (errno == ENXIO) return FileError::AccessError;
    dosError = DosErrorOfErrno(errno);
    if (!IsAccessRefusal(dosError)) break;
  }
  if (fd < 0) return OpenFailure(dosError, mode, host);

  // Only a regular file or a character device (/dev/null) is read or
  // written: a FIFO would block or lose what is written to it, a directory or
  // a block device is no file of the run.
  struct stat st;
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) {
    close(fd);
    return FileError::AccessError;
  }
  if (int fl = fcntl(fd, F_GETFL); fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    close(fd);
    return FileError::AccessError;
  }

  if (mode == OpenMode::Append) {
    // Writing starts at the first 1Ah among the last 128 bytes, else at the
    // end; without a 1Ah the descriptor appends, so that runs appending to
    // the same log at once never overwrite each other's lines.
    int64_t start = -1;
    if (S_ISREG(st.st_mode) && access_used == O_RDWR && st.st_size > 0) {
      int64_t n = std::min<int64_t>(kAppendScan, st.st_size);
      char tail[kAppendScan];
      int err = 0;
      size_t got = ReadFull(fd, tail, size_t(n), st.st_size - n, err);
      if (err != 0) {
        close(fd);
        return IoFailure(DosErrorOfErrno(err));
      }
      if (const void* z = std::memchr(tail, kCtrlZ, got))
        start = st.st_size - n + (static_cast<const char*>(z) - tail);
    }
    if (start >= 0) {
      if (lseek(fd, off_t(start), SEEK_SET) < 0) {
        close(fd);
        return FileError::AccessError;
      }
    } else {
      int fl = fcntl(fd, F_GETFL);
      if (fl >= 0) (void)fcntl(fd, F_SETFL, fl | O_APPEND);
    }
  }

  fd_ = fd;
  mode_ = mode;
  recordLength_ = recordLength > 0 ? recordLength : 128;
  dosName_.assign(dosName);
  hostPath_ = std::move(host);
  buf_.clear();
  bufPos_ = 0;
  eof_ = false;
  readError_ = FileError::None;
  truncatePending_ = mode == OpenMode::Output && S_ISREG(st.st_mode);
  dev_ = uint64_t(st.st_dev);
  ino_ = uint64_t(st.st_ino);
  OpenFiles().emplace_back(dev_, ino_);
  return FileError::None;
}

void DosFile::Close() {
  if (fd_ < 0) return;
  if (IsWriter()) (void)Flush();
  if (gathered_) (void)FlushGathered();
  close(fd_);  // not retried on EINTR: the descriptor is gone either way
  fd_ = -1;
  auto& v = OpenFiles();
  auto it = std::find(v.begin(), v.end(), std::make_pair(dev_, ino_));
  if (it != v.end()) v.erase(it);
  buf_.clear();
  bufPos_ = 0;
  eof_ = false;
  truncatePending_ = false;
}

// Input: reads the next block behind the unread bytes; cuts it at a 1Ah,
// which ends the file for reading. True when unread bytes were added.
bool DosFile::Fill() {
  if (eof_ || fd_ < 0) return false;
  buf_.erase(0, bufPos_);
  bufPos_ = 0;
  size_t old = buf_.size();
  buf_.resize(old + kBufSize);
  int err = 0;
  size_t n = ReadFull(fd_, buf_.data() + old, kBufSize, -1, err);
  if (err != 0 && readError_ == FileError::None) readError_ = IoFailure(DosErrorOfErrno(err));
  if (const void* z = std::memchr(buf_.data() + old, kCtrlZ, n)) {
    n = size_t(static_cast<const char*>(z) - (buf_.data() + old));
    eof_ = true;
  }
  if (n < kBufSize) eof_ = true;  // a short read is the end (or a failure)
  buf_.resize(old + n);
  return n > 0;
}

bool DosFile::ReadLine(std::string& line) {
  line.clear();
  if (fd_ < 0 || mode_ != OpenMode::Input) return false;
  bool any = false;
  for (;;) {
    if (bufPos_ >= buf_.size() && !Fill()) break;
    any = true;
    size_t nl = buf_.find('\n', bufPos_);
    if (nl != std::string::npos) {
      line.append(buf_, bufPos_, nl - bufPos_);
      bufPos_ = nl + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    line.append(buf_, bufPos_, std::string::npos);
    bufPos_ = buf_.size();
  }
  // A last line without LF; a CR right before the end is its line end too.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

bool DosFile::AtEnd() {
  if (fd_ < 0 || mode_ != OpenMode::Input) return true;
  return bufPos_ >= buf_.size() && !Fill();
}

int DosFile::ReadByte() {
  if (AtEnd()) return -1;
  return static_cast<unsigned char>(buf_[bufPos_++]);
}

FileError DosFile::Write(std::string_view text) {
  if (fd_ < 0 || !IsWriter()) return FileError::BadFileMode;
  buf_.append(text);
  return buf_.size() >= kBufSize ? Flush() : FileError::None;
}

FileError DosFile::WriteLine(std::string_view text) {
  if (fd_ < 0 || !IsWriter()) return FileError::BadFileMode;
  buf_.append(text);
  buf_.append("\r\n");
  return buf_.size() >= kBufSize ? Flush() : FileError::None;
}

FileError DosFile::Flush() {
  if (fd_ < 0 || !IsWriter()) return FileError::None;
  if (truncatePending_) {
    truncatePending_ = false;
    if (ftruncate(fd_, 0) != 0) {
      buf_.clear();
      return IoFailure(DosErrorOfErrno(errno));
    }
  }
  int err = WriteFull(fd_, buf_.data(), buf_.size(), -1);
  buf_.clear();  // not offered again: a failed write-out is reported once
  return err == 0 ? FileError::None : IoFailure(DosErrorOfErrno(err));
}

int64_t DosFile::Length() const {
  if (gathered_) return int64_t(gathered_->Length());
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
  return int64_t(st.st_size);
}

size_t DosFile::ReadAt(int64_t position, void* buf, size_t len) {
  if (fd_ < 0 || IsWriter() || position < 1) return 0;
  int err = 0;
  size_t n = ReadFull(fd_, buf, len, position - 1, err);
  if (err != 0 && readError_ == FileError::None) readError_ = IoFailure(DosErrorOfErrno(err));
  if (gathered_ && err == 0) n = gathered_->Overlay(uint64_t(position - 1), buf, len, n);
  return n;
}

FileError DosFile::WriteAt(int64_t position, const void* buf, size_t len) {
  if (fd_ < 0 || !IsPositional()) return FileError::BadFileMode;
  if (position < 1 || uint64_t(position - 1) > uint64_t(std::numeric_limits<off_t>::max()) - len)
    return FileError::BadRecordNumber;
  if (gathered_) {
    if (gathered_->Add(uint64_t(position - 1), buf, len))
      return gathered_->Run().size() >= kGatherBytes ? WriteRun() : FileError::None;
    // Elsewhere than where the held-back bytes end: those go first.
    if (FileError e = WriteRun(); e != FileError::None) return e;
    gathered_->NoteWrite(uint64_t(position - 1), len);
  }
  int err = WriteFull(fd_, buf, len, position - 1);
  return err == 0 ? FileError::None : IoFailure(DosErrorOfErrno(err));
}

void DosFile::GatherWrites() {
  if (fd_ < 0 || !IsPositional() || gathered_) return;
  struct stat st;
  if (fstat(fd_, &st) != 0) return;  // then every write goes straight out
  gathered_ = std::make_unique<GatheredWrites>();
  gathered_->Begin(uint64_t(st.st_size));
}

FileError DosFile::WriteRun() {
  const std::string& run = gathered_->Run();
  if (run.empty()) return FileError::None;
  int err = WriteFull(fd_, run.data(), run.size(), int64_t(gathered_->RunOffset()));
  gathered_->Written();
  return err == 0 ? FileError::None : IoFailure(DosErrorOfErrno(err));
}

FileError DosFile::FlushGathered() {
  if (!gathered_) return FileError::None;
  FileError e = WriteRun();
  gathered_.reset();
  return e;
}

void DosFile::DiscardGathered() { gathered_.reset(); }

size_t DosFile::ReadRecord(int64_t n, std::string& record) {
  record.clear();
  if (fd_ < 0 || !IsPositional() || n < 1 ||
      n - 1 > std::numeric_limits<int64_t>::max() / recordLength_ - 1)
    return 0;
  record.resize(size_t(recordLength_));
  size_t got = ReadAt((n - 1) * recordLength_ + 1, record.data(), record.size());
  record.resize(got);
  return got;
}

FileError DosFile::WriteRecord(int64_t n, std::string_view record) {
  if (fd_ < 0 || !IsPositional()) return FileError::BadFileMode;
  if (n < 1 || n - 1 > std::numeric_limits<int64_t>::max() / recordLength_ - 1)
    return FileError::BadRecordNumber;
  if (record.size() > size_t(recordLength_)) return FileError::FieldOverflow;
  std::string full(record);
  full.resize(size_t(recordLength_), '\0');
  return WriteAt((n - 1) * recordLength_ + 1, full.data(), full.size());
}
