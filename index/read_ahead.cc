// See read_ahead.h.
#include "index/read_ahead.h"

#include <errno.h>
#include <fcntl.h>
#include <liburing.h>
#include <sys/uio.h>
#include <unistd.h>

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
    if (r.failed) return nullptr;
  }
  return &r.ring;
}

// After a failure nothing is known of what the kernel still does with the
// block: it is left to it, and the ring is not used again by this process.
bool Fail() {
  Ring& r = TheRing();
  r.failed = true;
  (void)r.block.release();
  r.blockSize = 0;
  return false;
}

}  // namespace

bool ReadManyIfCached(int fd, std::span<CachedRead> reads) {
  if (reads.size() > kCachedReadsAtOnce) return false;
  io_uring* ring = UsableRing();
  if (ring == nullptr) return false;
  Ring& r = TheRing();
  size_t total = 0;
  for (const CachedRead& c : reads) total += c.len;
  if (total > r.blockSize) {
    r.block.reset(new unsigned char[total]);
    r.blockSize = total;
  }
  size_t queued = 0, at = 0;
  for (CachedRead& c : reads) {
    c.ok = false;
    c.data = r.block.get() + at;
    io_uring_sqe* sqe = io_uring_get_sqe(ring);
    if (sqe == nullptr) break;
    io_uring_prep_read(sqe, fd, r.block.get() + at, c.len, c.pos);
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
    if (i < queued) reads[i].ok = cqe->res >= 0 && uint32_t(cqe->res) == reads[i].len;
    io_uring_cqe_seen(ring, cqe);
    ++reaped;
  }
  return true;
}

void SetRingReads(bool on) { g_ringReads = on; }

void ReadAhead(int fd, uint64_t pos, size_t len) {
  (void)posix_fadvise(fd, off_t(pos), off_t(len), POSIX_FADV_WILLNEED);
}

}  // namespace btree_io
