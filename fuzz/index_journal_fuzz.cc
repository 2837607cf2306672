// Any bytes as a journal beside a small board, and as the board's files:
// recovery reads the journal in pieces, decides by the files' content and
// applies, discards or moves it aside, and must give a result, never read
// outside its buffers, and leave the files as they were whenever it did not
// apply the journal.
//
// Input: two bytes n, the first n*8 bytes as MORQ.NDX, two bytes m, the next
// m*8 bytes as MORQ.DAT, the rest as MORQ.JNL (MORQ.PTH stays empty).
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "index/recovery.h"

namespace {

void Put(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

uint64_t SizeOf(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/journal-fuzz-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    return std::string(tmpl);
  }();
  const std::string ndx = dir + "/MORQ.NDX", dat = dir + "/MORQ.DAT", pth = dir + "/MORQ.PTH",
                    jnl = dir + "/MORQ.JNL";
  size_t at = 0;
  auto part = [&](const std::string& path) {
    size_t n = at + 2 <= size ? size_t(data[at] | data[at + 1] << 8) * 8 : 0;
    at = std::min(size, at + 2);
    n = std::min(n, size - at);
    Put(path, data + at, n);
    at += n;
    return uint64_t(n);
  };
  const uint64_t ndxSize = part(ndx), datSize = part(dat);
  Put(pth, nullptr, 0);
  Put(jnl, data + at, size - at);
  for (const char* aside : {"/MORQ.JNL.foreign", "/MORQ.JNL.foreign2"}) unlink((dir + aside).c_str());
  std::string movedTo;
  const RecoveryResult r = BtreeRecover(jnl, ndx, {dat, pth}, &movedTo);
  if (r == RecoveryResult::NoJournal || r == RecoveryResult::DiscardedIncomplete ||
      r == RecoveryResult::ForeignMovedAside) {
    // Not applied: the files are as they were.
    if (SizeOf(ndx) != ndxSize || SizeOf(dat) != datSize) std::abort();
  }
  (void)RecoveryResultText(r);
  return 0;
}
