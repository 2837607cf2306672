// See gathered_writes.h.
#include "dos/gathered_writes.h"

#include <algorithm>
#include <cstring>

bool GatheredWrites::Add(uint64_t offset, const void* buf, size_t len) {
  if (bytes_.empty()) {
    start_ = offset;
  } else if (offset != start_ + bytes_.size()) {
    return false;
  }
  bytes_.append(static_cast<const char*>(buf), len);
  // A run inside the file leaves the length alone; only one reaching past the end raises it.
  length_ = std::max(length_, start_ + bytes_.size());
  return true;
}

// The length stays, as Add already counted the run; with the run empty, the next Add may start at
// any offset.
void GatheredWrites::Written() {
  bytes_.clear();
  start_ = 0;
}

void GatheredWrites::NoteWrite(uint64_t offset, size_t len) {
  length_ = std::max(length_, offset + len);
}

size_t GatheredWrites::Overlay(uint64_t offset, void* buf, size_t len, size_t got) const {
  if (bytes_.empty() || len == 0) return got;
  auto* out = static_cast<char*>(buf);
  const uint64_t end = offset + len;
  const uint64_t runEnd = start_ + bytes_.size();
  // Past the file's own end, what the run will make: zeros up to the run
  // (a hole), then the run itself.
  if (got < len && runEnd > offset + got) {
    // With offset 8, len 20, got 2 and a 4-byte run at 15, bytes 10 to 14 are zeroed, the run
    // fills 15 to 18, and 11 is returned.
    const uint64_t holeEnd = std::min(end, std::max(start_, offset + got));
    std::memset(out + got, 0, size_t(holeEnd - (offset + got)));
  }
  const uint64_t from = std::max(offset, start_), to = std::min(end, runEnd);
  if (from < to) std::memcpy(out + (from - offset), bytes_.data() + (from - start_), size_t(to - from));
  // The max keeps `got` when the run ends earlier, even before `offset`, where the subtraction
  // would wrap.
  return size_t(std::max<uint64_t>(offset + got, std::min(end, runEnd)) - offset);
}
