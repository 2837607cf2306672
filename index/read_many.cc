// See read_many.h.
#include "index/read_many.h"

#include <errno.h>
#include <liburing.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "index/btree_io.h"

namespace btree_io {

namespace {

constexpr unsigned kRingEntries = 256;

// Fewer refused reads than this are read one by one: a refusal often means
// only that the page carries a read-ahead mark, not that it must come from
// the disk, and making a ring costs more than a dozen cached reads.
constexpr size_t kRingAtLeast = 16;
constexpr size_t kProbeReads = 16;

// One ring for the process, made on first use; null when the system refuses
// io_uring or a wait on it failed (then every read is a pread).
struct RingState {
  io_uring ring;
  int state = 0;  // 0 not tried, 1 ready, -1 not used
};
RingState& State() {
  static RingState s;
  return s;
}
io_uring* Ring() {
  RingState& s = State();
  if (s.state == 0) s.state = io_uring_queue_init(kRingEntries, &s.ring, 0) == 0 ? 1 : -1;
  return s.state == 1 ? &s.ring : nullptr;
}

// Up to kRingEntries requests through the ring into a staging block, then
// copied out. False when the ring failed and must not be used again; the
// block is then left to the kernel (a read still in flight may land in it).
bool ReadChunk(io_uring* ring, int fd, std::span<ReadRequest> chunk) {
  size_t total = 0;
  for (const ReadRequest& r : chunk) total += r.len;
  std::unique_ptr<unsigned char[]> staging(new unsigned char[total]);
  size_t off = 0, queued = 0;
  for (ReadRequest& r : chunk) {
    r.ok = false;
    io_uring_sqe* sqe = io_uring_get_sqe(ring);
    if (!sqe) break;
    io_uring_prep_read(sqe, fd, staging.get() + off, unsigned(r.len), r.pos);
    io_uring_sqe_set_data64(sqe, queued);
    off += r.len;
    ++queued;
  }
  if (queued == 0) return true;
  int submitted = io_uring_submit(ring);
  if (submitted <= 0) {
    staging.release();  // nothing may be in flight, but nothing is known
    return false;
  }
  std::vector<int> result(queued, -1);
  for (int reaped = 0; reaped < submitted;) {
    io_uring_cqe* cqe = nullptr;
    int rc = io_uring_wait_cqe(ring, &cqe);
    if (rc == -EINTR) continue;
    if (rc != 0 || !cqe) {
      staging.release();
      return false;
    }
    const uint64_t i = io_uring_cqe_get_data64(cqe);
    if (i < queued) result[i] = cqe->res;
    io_uring_cqe_seen(ring, cqe);
    ++reaped;
  }
  if (size_t(submitted) < queued) {  // the rest stays queued: the ring is out of step
    staging.release();
    return false;
  }
  off = 0;
  for (size_t i = 0; i < queued; ++i) {
    ReadRequest& r = chunk[i];
    if (result[i] >= 0 && size_t(result[i]) == r.len) {
      std::memcpy(r.buf, staging.get() + off, r.len);
      r.ok = true;
    }
    off += r.len;
  }
  return true;
}

}  // namespace

void ReadMany(int fd, std::string_view path, std::span<ReadRequest> requests) {
  const bool watched = HookSet();
  // What the page cache holds is read at once (a read that would wait for
  // the disk is refused instead); only the rest goes to the ring together.
  // A warm index so costs what one read per node costs, and a cold one a
  // few round trips to the disk instead of one per node.
  // Once a quarter of the reads tried so far were refused (after the
  // first kProbeReads), the file is taken to be cold and the rest go to the
  // ring without being tried: a refused read costs nearly what a read does.
  std::vector<size_t> cold;
  for (size_t i = 0; i < requests.size(); ++i) {
    ReadRequest& r = requests[i];
    r.ok = false;
    if (watched) continue;
    if (i >= kProbeReads && cold.size() * 4 >= i) {
      cold.push_back(i);
      continue;
    }
    iovec v{r.buf, r.len};
    ssize_t n;
    do {
      n = preadv2(fd, &v, 1, off_t(r.pos), RWF_NOWAIT);
    } while (n < 0 && errno == EINTR);
    if (n >= 0 && size_t(n) == r.len)
      r.ok = true;
    else
      cold.push_back(i);
  }
  io_uring* ring = watched || cold.size() < kRingAtLeast ? nullptr : Ring();
  if (ring) {
    std::vector<ReadRequest> batch;
    for (size_t i : cold) batch.push_back(requests[i]);
    for (size_t done = 0; done < batch.size(); done += kRingEntries) {
      std::span<ReadRequest> chunk =
          std::span(batch).subspan(done, std::min<size_t>(kRingEntries, batch.size() - done));
      if (!ReadChunk(ring, fd, chunk)) {
        State().state = -1;
        break;
      }
    }
    for (size_t j = 0; j < cold.size(); ++j) requests[cold[j]].ok = batch[j].ok;
  }
  // Whatever was not read whole (a short read, a refusal, no ring, a fault
  // hook watching) is read the ordinary way, so that each request ends whole
  // or with its failure noted.
  for (ReadRequest& r : requests) {
    if (!r.ok) r.ok = ReadExact(fd, path, r.buf, r.len, r.pos);
  }
}

}  // namespace btree_io
