// Indexes of random keys for the whole-run benchmarks, `keys` entries of the
// tester's shape (8 hexadecimal digits and a 4-digit suffix):
// - BuildIndex: made with BtreeInsert (record numbers 1..keys in insertion
//   order), so that its nodes are as a board's grow;
// - BuildIndexLevels: made level by level (BuildIndexFile), for sizes too
//   large to grow key by key (10^8 keys: hours) or to hold in memory. The
//   CRCs spread evenly over all 2^32 values in ascending order, each once
//   with a random suffix, record numbers 1..keys in key order; the nodes as
//   full as asked (a grown index's fill, kGrownFillPercent, by default).
//   The CRCs given in `avoid` are left out, so that a run's members are new
//   at every size (at 10^8 keys about ten of 425 random CRCs would be in
//   the index and the run would do other work than at 10^6).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "driver/open_indexes.h"
#include "index/btree_build.h"
#include "tests/support/index_handle.h"

inline void BuildIndex(const std::string& ndx, long keys) {
  IndexHandle index;
  if (index.Open(ndx) != kBtreeOk) return;
  std::mt19937 rng(7);
  char key[16];
  for (long i = 0; i < keys; ++i) {
    std::snprintf(key, sizeof key, "%08X%04u", unsigned(rng()), unsigned(rng() % 1001));
    (void)index.Insert(std::string(key, 12), int32_t(i + 1));
  }
}

// The fill `morq-index stats` shows for an index grown by BuildIndex at 10^6
// keys: 69 % of 2d entries a node.
inline constexpr int kGrownFillPercent = 69;

inline bool BuildIndexLevels(const std::string& ndx, long keys, const std::set<uint32_t>& avoid,
                             int fillPercent = kGrownFillPercent) {
  if (keys <= 0 || keys > (1L << 31)) return false;
  const int fd = open(ndx.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Key i's CRC lies in its own slot [i * 2^32 / keys, (i + 1) * 2^32 / keys):
  // ascending, no two alike, spread evenly.
  std::mt19937_64 rng(7);
  const uint64_t slot = (uint64_t(1) << 32) / uint64_t(keys);
  uint64_t i = 0;
  const uint32_t perNode =
      uint32_t(std::clamp((2 * kIndexOrder * fillPercent + 50) / 100, int(kIndexOrder), 2 * int(kIndexOrder)));
  const bool ok = BuildIndexFile(
      kIndexOrder, kIndexKeyLength, uint64_t(keys), perNode,
      [&](char* key, uint32_t& record) {
        const uint64_t base = (i << 32) / uint64_t(keys);
        uint32_t crc = uint32_t(base + rng() % slot);
        for (int tries = 0; avoid.count(crc) && tries < 64; ++tries) crc = uint32_t(base + rng() % slot);
        char text[16];
        std::snprintf(text, sizeof text, "%08X%04u", crc, unsigned(rng() % 1001));
        std::copy(text, text + kIndexKeyLength, key);
        record = uint32_t(++i);
      },
      fd, ndx);
  return close(fd) == 0 && ok;
}
