// See crc32.h. Reading a file into the CRC: one buffer for small files, a
// reader thread and a ring of buffers for large ones.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "dos/crc32.h"
#include "dos/host_path.h"

namespace {

struct Free {
  void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<unsigned char, Free>;

Buffer AlignedBuffer(size_t bytes) {
  return Buffer(static_cast<unsigned char*>(std::aligned_alloc(4096, bytes)));
}

ssize_t ReadSome(int fd, unsigned char* to, size_t n) {
  ssize_t got;
  do got = read(fd, to, n);
  while (got < 0 && errno == EINTR);
  return got;
}

// What a file read gave: the CRC of the bytes read, how many, and whether a
// read failed.
struct Summed {
  uint32_t crc = 0;
  uint64_t total = 0;
  bool failed = false;
};

// One part of a large file, read by one thread with a buffer of its own
// (kFileCrc32PartReadSize bytes): bytes [Begin, End), or to the end of the
// file for the last part.
struct Part {
  int fd = -1;
  uint64_t Begin = 0, End = 0;
  bool Last = false;
  Summed Sum;
  bool Short = false;  // the file ended before End
};

// A part's buffer: pages of its own, mapped by the thread that reads into
// it. Measured, this is as fast as the thread's own heap block without the
// heap (an arena per thread), and faster than one block for every part
// taken by the calling thread.
class PartBuffer {
 public:
  PartBuffer() {
    void* p = mmap(nullptr, kFileCrc32PartReadSize, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    bytes_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
  }
  ~PartBuffer() {
    if (bytes_) munmap(bytes_, kFileCrc32PartReadSize);
  }
  PartBuffer(const PartBuffer&) = delete;
  PartBuffer& operator=(const PartBuffer&) = delete;
  unsigned char* get() const { return bytes_; }

 private:
  unsigned char* bytes_;
};

void* SumPart(void* arg) {
  Part& p = *static_cast<Part*>(arg);
  constexpr size_t kRead = kFileCrc32PartReadSize;
  const PartBuffer buf;
  if (!buf.get()) {
    p.Sum.failed = true;
    return nullptr;
  }
  for (uint64_t at = p.Begin; p.Last || at < p.End;) {
    const size_t want = p.Last ? kRead : size_t(std::min<uint64_t>(kRead, p.End - at));
    ssize_t n;
    do n = pread(p.fd, buf.get(), want, off_t(at));
    while (n < 0 && errno == EINTR);
    if (n < 0) {
      p.Sum.failed = true;
      return nullptr;
    }
    if (n == 0) {
      p.Short = !p.Last;
      return nullptr;
    }
    p.Sum.crc = Crc32(p.Sum.crc, buf.get(), size_t(n));
    p.Sum.total += uint64_t(n);
    at += uint64_t(n);
  }
  return nullptr;
}

// Starts a thread for `part` with every signal blocked, so that signals keep
// going to the threads that expect them. False when no thread could be made.
bool StartPart(pthread_t& thread, Part& part) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  (void)pthread_attr_setstacksize(&attr, size_t(256) << 10);
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const bool started = pthread_create(&thread, &attr, SumPart, &part) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  return started;
}

// Reads the file in kFileCrc32Parts parts at once, each on a thread of its
// own (this one reads the first), and joins their CRCs in order. A part that
// met the end of the file early ends the file there: the bytes read beyond
// it belonged to a length it no longer has. False when the threads cannot be
// had: what a started part read is dropped, and the file's offset, which
// pread leaves alone, is still at its start for the plain read.
bool SumInParts(int fd, uint64_t size, Summed& out) {
  Part parts[kFileCrc32Parts];
  constexpr size_t kRead = kFileCrc32PartReadSize;
  const uint64_t step = (size / kFileCrc32Parts + kRead - 1) / kRead * kRead;
  for (size_t i = 0; i < kFileCrc32Parts; ++i) {
    parts[i].fd = fd;
    parts[i].Begin = step * i;
    parts[i].End = step * (i + 1);
    parts[i].Last = i + 1 == kFileCrc32Parts;
  }
  pthread_t threads[kFileCrc32Parts];
  size_t started = 1;
  while (started < kFileCrc32Parts && StartPart(threads[started], parts[started])) ++started;
  if (started < kFileCrc32Parts) {
    for (size_t i = 1; i < started; ++i) pthread_join(threads[i], nullptr);
    return false;
  }
  SumPart(&parts[0]);
  for (size_t i = 1; i < kFileCrc32Parts; ++i) pthread_join(threads[i], nullptr);
  out = parts[0].Sum;
  for (size_t i = 1; i < kFileCrc32Parts && !out.failed && !parts[i - 1].Short; ++i) {
    out.failed = parts[i].Sum.failed;
    out.crc = Crc32Combine(out.crc, parts[i].Sum.crc, parts[i].Sum.total);
    out.total += parts[i].Sum.total;
  }
  return true;
}

// Reads the regular file open as `fd` (of `size` bytes by its fstat) to its
// end from its start.
Summed SumOpenFile(int fd, uint64_t size) {
  Summed out;
  if (size >= kFileCrc32ThreadFrom) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (SumInParts(fd, size, out)) return out;
  }
  // One buffer serves every call of the thread: a program that reads many
  // small files (the sysop's import) would otherwise map and unmap it each time.
  thread_local Buffer buf = AlignedBuffer(kFileCrc32ReadSize);
  if (!buf) return {0, 0, true};
  if (size > kFileCrc32ReadSize) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  for (;;) {
    const ssize_t n = ReadSome(fd, buf.get(), kFileCrc32ReadSize);
    if (n <= 0) {
      out.failed = n < 0;
      return out;
    }
    out.crc = Crc32(out.crc, buf.get(), size_t(n));
    out.total += uint64_t(n);
    // A read that gave less than it asked for, and exactly what the file
    // held when it was opened, ended at the end of the file: the read that
    // would give 0 bytes is left out. A file that grew or shrank since is
    // read on until a read gives nothing.
    if (size_t(n) < kFileCrc32ReadSize && out.total == size) return out;
  }
}

}  // namespace

std::string FileCrc32(std::string_view dosName) {
  std::string host;
  if (dosName.empty() || !HostPath(dosName, host)) return {};
  // Sharing modes do not exist here: a plain read-only open lets others go
  // on reading and writing the file, as deny-none does.
  // Without blocking, and only a regular file: a FIFO or a device would hang
  // the run or never end.
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return {};
  }
  const Summed sum = SumOpenFile(fd, uint64_t(st.st_size));
  close(fd);
  if (sum.failed || sum.total == 0) return {};
  std::string out(4, '\0');
  for (size_t i = 0; i < 4; ++i) out[i] = char((sum.crc >> (8 * i)) & 0xFF);
  return out;
}

FileCrcResult FileCrc32At(int dirFd, const char* name) {
  FileCrcResult r;
  const int fd = openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  struct stat st;
  if (fd < 0) {
    // Told apart by the entry itself: a symbolic link (O_NOFOLLOW refuses
    // it) or a special file is no file to read; a regular file that could
    // not be opened is.
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISREG(st.st_mode)) r.Status = FileCrcStatus::NotRegular;
      else r.Size = uint64_t(st.st_size);
    }
    return r;
  }
  if (fstat(fd, &st) != 0) {
    close(fd);
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    r.Status = FileCrcStatus::NotRegular;
    return r;
  }
  const Summed sum = SumOpenFile(fd, uint64_t(st.st_size));
  close(fd);
  if (sum.failed) {
    r.Size = uint64_t(st.st_size);
    return r;
  }
  r.Status = sum.total == 0 ? FileCrcStatus::Empty : FileCrcStatus::Summed;
  r.Crc = sum.crc;
  r.Size = sum.total;
  return r;
}
