// Any bytes as an index file (K 4, d 2, so that small inputs hold whole
// trees): opening, finds (one by one and batched, through the map or read
// from the file), inserts, deletions, the key walk and the structure
// check must give statuses and reports, never read outside their buffers; a
// sound check has walked every key in order.
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "index/btree.h"
#include "index/btree_delete.h"
#include "index/btree_find_batch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    char tmpl[] = "/tmp/btree-fuzz-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) std::abort();
    close(fd);
    return std::string(tmpl);
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  // A sound report stands for every key of the tree handed over, ascending.
  std::string last;
  uint64_t walked = 0;
  bool ascending = true;
  BtreeCheckReport report = BtreeCheck(path, [&](std::string_view key, int32_t) {
    ascending &= walked == 0 || last < key;
    last.assign(key);
    ++walked;
  });
  if (report.ok && (!ascending || walked != report.keys)) std::abort();
  uint16_t words = 0;
  BtreeWorkSize(4, 2, 9, words);
  std::vector<uint16_t> wa(words, 0);
  BtreeStatus status = 0;
  // The first byte's low bit: nodes read through the map, or with positioned
  // reads (the batch then reads from the page cache many at once, close
  // neighbours as one span).
  BtreeMapLimit(size > 0 && (data[0] & 1) ? 0 : UINT64_MAX);
  BtreeOpen(path, 4, 2, 9, wa, status);
  if (status != 0) return 0;
  // The last bytes choose the keys looked up (all at once first) and added.
  std::vector<BtreeFindQuery> batch;
  for (size_t i = 0; i + 4 <= size && i < 64; i += 4) {
    BtreeFindQuery q;
    q.key.assign(reinterpret_cast<const char*>(data + size - 4 - i), 4);
    q.prefixLength = uint16_t(data[i] % 6);
    batch.push_back(std::move(q));
  }
  BtreeFindBatch(batch, wa);
  for (size_t i = 0; i + 4 <= size && i < 64; i += 4) {
    std::string key(reinterpret_cast<const char*>(data + size - 4 - i), 4);
    int32_t rec = 0;
    BtreeFind(uint16_t(1 + data[i] % 4), key, wa, rec, status);
    // A byte of the input chooses between adding and removing the key;
    // removals then also take keys that were just added.
    if (data[i] & 0x80) {
      (void)BtreeDelete(wa, key);
      key[0] = char(key[0] ^ 1);
      (void)BtreeDelete(wa, key);
    } else {
      BtreeInsert(key, wa, rec, status);
    }
  }
  int visits = 0;
  BtreeForEach(wa, "", [&](std::string_view, int32_t) { return ++visits < 10000; }, status);
  BtreeClose(wa, status);
  return 0;
}
