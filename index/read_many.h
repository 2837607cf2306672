// Many positioned reads of one file made together: what the page cache holds
// is read at once, one read each; the rest goes to io_uring in one submission
// (a cold disk serves them at once instead of one after another); without
// io_uring, or while a test's fault hook watches, one ReadExact each, so that
// the hook sees every read as before. Each request ends whole or failed.
// Used by the batched lookups through the index file table. Internal to index/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace btree_io {

struct ReadRequest {
  void* buf = nullptr;
  size_t len = 0;
  uint64_t pos = 0;
  bool ok = false;  // out: all len bytes read
};

void ReadMany(int fd, std::string_view path, std::span<ReadRequest> requests);

}  // namespace btree_io
