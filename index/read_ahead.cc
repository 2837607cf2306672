// See read_ahead.h.
#include "index/read_ahead.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/uio.h>

namespace btree_io {

bool ReadIfCached(int fd, void* buf, size_t len, uint64_t pos) {
  iovec v{buf, len};
  ssize_t n;
  do {
    n = preadv2(fd, &v, 1, off_t(pos), RWF_NOWAIT);
  } while (n < 0 && errno == EINTR);
  return n >= 0 && size_t(n) == len;
}

void ReadAhead(int fd, uint64_t pos, size_t len) {
  (void)posix_fadvise(fd, off_t(pos), off_t(len), POSIX_FADV_WILLNEED);
}

}  // namespace btree_io
