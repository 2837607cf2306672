// A whole index file made at once from keys in ascending order: the nodes
// packed (as full as the format allows, every node but the root with d to 2d
// entries, all leaves at one depth), no free node, leaves first and the root
// last. The bytes are those a reader of the format expects of any index.
// The keys lie side by side in one block (no allocation per key), and the
// file is made in one buffer of its final size. Used by the sysop's tool to
// rebuild and compact (through IndexBuilder below: their keys handed over
// one at a time, from MORQ.DAT's sorted records or the old index's walk).
//
// The same build also streams: keys handed over one at a time, the file
// written out as it is made, node after node, with only the levels above the
// leaves held (about 1/40 of the keys), and the nodes as full as the caller
// asks, d to 2d entries. Used by the benchmarks for indexes too large to be
// grown key by key (10^8 keys) or held in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/large_memory.h"

// The keys of a build: key i is bytes [i*K, (i+1)*K) of `keys`, with the
// record number records[i].
struct BuildKeys {
  explicit BuildKeys(uint16_t keyLength) : K(keyLength) {}
  // Room for n keys, so that adding them never moves the block.
  void Reserve(size_t n) {
    keys.reserve(n * K);
    records.reserve(n);
    AdviseLargePages(keys.data(), n * K);
    AdviseLargePages(records.data(), n * sizeof(uint32_t));
  }
  // `key` must be K bytes.
  void Add(std::string_view key, uint32_t record) {
    keys.insert(keys.end(), key.begin(), key.end());
    records.push_back(record);
  }
  size_t Size() const { return records.size(); }
  std::string_view Key(size_t i) const { return {keys.data() + i * K, K}; }

  uint16_t K;
  std::vector<char> keys;
  std::vector<uint32_t> records;
};

// The file's bytes for order d and the keys' length K. The keys must be
// sorted, without two equal keys, the block exactly Size() * K bytes. False
// when they are not, or when the file would not fit 32-bit positions.
[[nodiscard]] bool BuildIndexBytes(uint16_t order, const BuildKeys& entries, std::string& out);

// Keys handed over one at a time, in ascending order: `next(key, record)`
// puts the next key's bytes in `key` and sets its record number.
using NextKey = std::function<void(char* key, uint32_t& record)>;

// Writes the index file of `count` keys of `keyLength` bytes from `next` to
// `fd` (from position 0; the caller gives an empty file and closes it), each
// level's nodes holding about `perNode` entries (clamped to d..2d; 2d makes
// exactly the bytes BuildIndexBytes makes). False, with the file to be thrown
// away, when a key is not above the one before, the file would not fit
// 32-bit positions or a write fails (`path` names the file in its message).
[[nodiscard]] bool BuildIndexFile(uint16_t order, uint16_t keyLength, uint64_t count, uint32_t perNode,
                                  const NextKey& next, int fd, const std::string& path);

// A build handed its keys one at a time in ascending order (as a walk of
// another index meets them), each placed at once where the finished file
// holds it, so that they need no block of their own; their count must be
// known first. The same bytes as BuildIndexBytes.
class IndexBuilder {
 public:
  IndexBuilder();
  ~IndexBuilder();
  IndexBuilder(const IndexBuilder&) = delete;
  IndexBuilder& operator=(const IndexBuilder&) = delete;
  // Makes `out` of the file's final size for `count` keys; false when the
  // file would not fit 32-bit positions.
  [[nodiscard]] bool Start(uint16_t order, uint16_t keyLength, uint64_t count, std::string& out);
  // The next key (keyLength bytes) and its record number.
  void Add(const char* key, uint32_t record);
  // The levels above the leaves and the header. False when not exactly
  // `count` keys came or one was not above the one before: `out` is then
  // to be thrown away.
  [[nodiscard]] bool Finish();

 private:
  struct Leaves;
  std::unique_ptr<Leaves> leaves_;
  std::string* out_ = nullptr;
  uint16_t order_ = 0, K_ = 0;
};
