// Every system call that the index library makes on its files (the index, the
// journal, the data files it cuts back) goes through these wrappers, so that a
// test can watch each one and fail or stop the process at any of them: the
// fault seam. Node reads served from the memory map are reported as reads too.
// The wrappers retry EINTR and treat a short read or write as a failure.
// Used by the index library and, through BtreeSetFaultHook, by its tests.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

enum class BtreeIoKind : uint8_t {
  Read,      // bytes read from a file (position, length)
  Write,     // bytes written at a position (data, length)
  Sync,      // fsync of a file
  SyncDir,   // fsync of a directory (path is the directory)
  Truncate,  // a file cut to `position` bytes
  Create,    // a file made (journal, or the temporary name of a new index)
  Remove,    // a name removed
  Link,      // a name made for an existing file (path is the new name)
  Lock,      // flock of the index (position: the operation, LOCK_SH, LOCK_EX or LOCK_UN)
};

struct BtreeIoEvent {
  BtreeIoKind kind;
  std::string_view path;  // host path of the file (or directory)
  uint64_t position = 0;
  const void* data = nullptr;  // Write: the bytes about to be written
  size_t length = 0;
};

enum class BtreeFaultAction : uint8_t {
  Proceed,      // do the call
  Fail,         // do nothing and report failure
  Partial,      // Read/Write: move only the first half of the bytes, then report failure
  Exit,         // end the process at once (_exit) before the call
  PartialExit,  // Write: move the first half of the bytes, then _exit
};

// The exit code of a process ended by Exit or PartialExit.
inline constexpr int kBtreeFaultExitCode = 77;

// Test-only: `hook` is asked before every call; an empty function removes it.
// Not thread-safe, like the rest of the library.
using BtreeFaultHook = std::function<BtreeFaultAction(const BtreeIoEvent&)>;
void BtreeSetFaultHook(BtreeFaultHook hook);

namespace btree_io {

// True while a test's fault hook is set.
[[nodiscard]] bool HookSet();
// Asks the hook about a read served without a system call (the memory map).
[[nodiscard]] bool NoteMappedRead(std::string_view path, uint64_t position, size_t length);
// All `len` bytes at `pos`, or false.
[[nodiscard]] bool ReadExact(int fd, std::string_view path, void* buf, size_t len, uint64_t pos);
// Up to `len` bytes at `pos`: the count read, -1 on failure.
[[nodiscard]] ssize_t ReadUpTo(int fd, std::string_view path, void* buf, size_t len, uint64_t pos);
[[nodiscard]] bool WriteExact(int fd, std::string_view path, const void* buf, size_t len,
                              uint64_t pos);
// The pieces one after another from `pos`, as one WriteExact of their bytes
// laid end to end would write them, but straight from where they lie
// (pwritev, no copy). While a test's fault hook watches, they are laid end
// to end and written with one WriteExact, so that the hook sees the one
// write it saw before.
struct WritePiece {
  const void* data;
  size_t len;
};
[[nodiscard]] bool WriteGathered(int fd, std::string_view path, std::span<const WritePiece> pieces,
                                 uint64_t pos);
[[nodiscard]] bool Sync(int fd, std::string_view path);
// fsync of the directory that holds `path`.
[[nodiscard]] bool SyncParentDir(std::string_view path);
[[nodiscard]] bool Truncate(int fd, std::string_view path, uint64_t length);
// open(path, flags | O_CLOEXEC) of an existing file, retried on EINTR: the
// descriptor or -1 (errno kept). Only a regular file is opened: the open does
// not block (a FIFO in the index directory cannot hang a run that holds the
// index lock) and anything else is refused with EINVAL.
[[nodiscard]] int Open(std::string_view path, int flags);
// open(path, O_CREAT | O_EXCL | flags, 0666): the descriptor or -1 (errno kept).
[[nodiscard]] int CreateExclusive(std::string_view path, int flags);
// unlink; a name that is not there is a failure (ENOENT).
[[nodiscard]] bool Remove(std::string_view path);
// link(from, to); errno kept on failure (EEXIST when `to` exists).
[[nodiscard]] bool Link(std::string_view from, std::string_view to);

// flock(fd, operation); false when it is refused. A shared or exclusive
// lock is waited for at most the bound that SetLockWait gave (none by
// default), blocking in the kernel with a timer that ends the wait, then
// refused with `timedOut` set. A writer holds a gate (an open-file-
// description lock on one byte far past the file's end) while it waits,
// and readers pass the gate first, so readers cannot starve a writer.
[[nodiscard]] bool Lock(int fd, std::string_view path, int operation, bool* timedOut = nullptr);
void SetLockWait(uint32_t seconds);
// Called with the path once each time a lock without a bound is not granted
// at once, before the wait begins.
void SetLockWaitNotice(std::function<void(const std::string&)> notice);
uint32_t LockWait();

// Every wrapper records its failure here: the path and the errno (or, for
// a failure that is no system error, the reason in words).
void NoteFailure(std::string_view path, int err);
void NoteFailureText(std::string_view path, std::string_view why);
// "path: reason" of the last failure, empty when none.
std::string LastFailure();
// The last failure kept across steps that may fail too (an undo after a
// failed commit), so that the first cause is the one told.
struct FailureNote {
  std::string path;
  int err = 0;
  std::string text;
};
FailureNote SavedFailure();
void RestoreFailure(const FailureNote& note);

// Whether `path` names (following links) the file open at `fd`.
[[nodiscard]] bool NamesFile(const std::string& path, int fd);

// The directory part of a host path ("." when it has none).
std::string_view ParentDir(std::string_view path);

}  // namespace btree_io
