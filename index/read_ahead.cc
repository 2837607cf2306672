// See read_ahead.h.
#include "index/read_ahead.h"

#include <errno.h>
#include <fcntl.h>
#include <liburing.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace btree_io {

bool ReadIfCached(int fd, void* buf, size_t len, uint64_t pos) {
  iovec v{buf, len};
  ssize_t n;
  do {
    n = preadv2(fd, &v, 1, off_t(pos), RWF_NOWAIT);
  } while (n < 0 && errno == EINTR);
  return n >= 0 && size_t(n) == len;
}

namespace {

// One ring for the process, made on first use, and the block the reads land
// in. A child forked after the ring was made shares its memory with the
// parent, so the child makes one of its own (the parent's stays untouched).
// Never torn down: the process's end frees it.
struct Ring {
  io_uring ring{};
  pid_t owner = 0;
  bool failed = false;
  std::unique_ptr<unsigned char[]> block;
  size_t blockSize = 0;
  // The block is registered with this ring (reads into it are "fixed").
  bool blockFixed = false;
  // The ring has a table of one file; the descriptor in it, or -1.
  bool fileTable = false;
  int tableFd = -1;
};

Ring& TheRing() {
  static Ring r;
  return r;
}

bool g_ringReads = true;

io_uring* UsableRing() {
  if (!g_ringReads) return nullptr;
  Ring& r = TheRing();
  const pid_t self = getpid();
  if (r.failed && r.owner == self) return nullptr;
  if (r.owner != self) {
    r.ring = io_uring{};
    r.failed = io_uring_queue_init(unsigned(kCachedReadsAtOnce), &r.ring, 0) != 0;
    r.owner = self;
    r.blockFixed = false;  // a parent's registrations are its ring's
    r.tableFd = -1;
    // An empty table of one file (older kernels have none: the reads
    // then name the descriptor).
    r.fileTable = !r.failed && io_uring_register_files_sparse(&r.ring, 1) == 0;
    if (r.failed) return nullptr;
  }
  return &r.ring;
}

// After a failure nothing is known of what the kernel still does with the
// block: it is left to it, and the ring is not used again by this process.
// A file in its table is taken out, or else the ring is closed, which lets
// go of the file (and its lock) once the kernel is done with it.
bool Fail() {
  Ring& r = TheRing();
  r.failed = true;
  (void)r.block.release();
  r.blockSize = 0;
  r.blockFixed = false;
  if (r.tableFd >= 0) {
    const int none = -1;
    if (io_uring_register_files_update(&r.ring, 0, &none, 1) != 1) io_uring_queue_exit(&r.ring);
    r.tableFd = -1;
  }
  return false;
}

// A block of at least `total` bytes, registered with the ring where the
// system allows it (a limit on locked memory may refuse: the reads then
// name the block's address each).
bool MakeRoom(Ring& r, size_t total) {
  if (total <= r.blockSize) return true;
  if (r.blockFixed && io_uring_unregister_buffers(&r.ring) != 0) return Fail();
  r.blockFixed = false;
  r.block.reset(new unsigned char[total]);
  r.blockSize = total;
  const iovec v{r.block.get(), total};
  r.blockFixed = io_uring_register_buffers(&r.ring, &v, 1) == 0;
  return true;
}

// The ring's name for `fd`: its place in the table once it is put there,
// else the descriptor.
int RingFile(Ring& r, int fd, bool& fixed) {
  if (r.fileTable && r.tableFd != fd) {
    r.tableFd = io_uring_register_files_update(&r.ring, 0, &fd, 1) == 1 ? fd : -1;
  }
  fixed = r.fileTable && r.tableFd == fd;
  return fixed ? 0 : fd;
}

}  // namespace

bool ReadManyIfCached(int fd, std::span<CachedRead> reads) {
  if (reads.size() > kCachedReadsAtOnce) return false;
  if (reads.empty()) return true;
  io_uring* ring = UsableRing();
  if (ring == nullptr) return false;
  Ring& r = TheRing();
  size_t total = 0;
  for (const CachedRead& c : reads) total += c.len;
  if (!MakeRoom(r, total)) return false;
  bool fileFixed = false;
  const int file = RingFile(r, fd, fileFixed);
  size_t queued = 0, at = 0;
  for (CachedRead& c : reads) {
    c.got = 0;
    c.data = r.block.get() + at;
    io_uring_sqe* sqe = io_uring_get_sqe(ring);
    if (sqe == nullptr) break;
    if (r.blockFixed)
      io_uring_prep_read_fixed(sqe, file, r.block.get() + at, c.len, c.pos, 0);
    else
      io_uring_prep_read(sqe, file, r.block.get() + at, c.len, c.pos);
    if (fileFixed) sqe->flags |= IOSQE_FIXED_FILE;
    sqe->rw_flags = RWF_NOWAIT;  // from the page cache, or not at all
    io_uring_sqe_set_data64(sqe, queued);
    at += c.len;
    ++queued;
  }
  if (queued == 0) return true;
  int submitted;
  do {
    submitted = io_uring_submit_and_wait(ring, unsigned(queued));
  } while (submitted == -EINTR);
  if (submitted != int(queued)) return Fail();
  for (size_t reaped = 0; reaped < queued;) {
    io_uring_cqe* cqe = nullptr;
    const int rc = io_uring_wait_cqe(ring, &cqe);
    if (rc == -EINTR) continue;
    if (rc != 0 || cqe == nullptr) return Fail();
    const uint64_t i = io_uring_cqe_get_data64(cqe);
    if (i < queued && cqe->res > 0) reads[i].got = std::min(uint32_t(cqe->res), reads[i].len);
    io_uring_cqe_seen(ring, cqe);
    ++reaped;
  }
  return true;
}

void ReleaseRingFile() {
  Ring& r = TheRing();
  if (r.tableFd < 0 || r.owner != getpid() || r.failed) return;
  const int none = -1;
  if (io_uring_register_files_update(&r.ring, 0, &none, 1) == 1)
    r.tableFd = -1;
  else
    (void)Fail();  // which closes the ring
}

void SetRingReads(bool on) { g_ringReads = on; }

void ReadAhead(int fd, uint64_t pos, size_t len) {
  (void)posix_fadvise(fd, off_t(pos), off_t(len), POSIX_FADV_WILLNEED);
}

}  // namespace btree_io
