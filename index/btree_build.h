// A whole index file made at once from keys in ascending order: the nodes
// packed (as full as the format allows, every node but the root with d to 2d
// entries, all leaves at one depth), no free node, leaves first and the root
// last. The bytes are those a reader of the format expects of any index.
// Used by the sysop's tool to rebuild and compact.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct BuildEntry {
  std::string key;  // K bytes
  uint32_t record = 0;
};

// The file's bytes for key length K and order d. `entries` must be sorted by
// key, without two equal keys, each key exactly K bytes. False when they are
// not, or when the file would not fit 32-bit positions.
[[nodiscard]] bool BuildIndexBytes(uint16_t keyLength, uint16_t order,
                                   const std::vector<BuildEntry>& entries, std::string& out);
