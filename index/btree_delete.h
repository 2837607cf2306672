// Removing keys from an open index. The tree stays in the file format that
// insertion keeps (btree_format.h): every node but the root holds d to 2d
// entries, all leaves lie at one depth, an emptied root is dropped, and every
// node that leaves the tree goes onto the free list, where the next insertion
// takes it first. Every change reaches the file before the call returns,
// through the journal of an open transaction like an insertion's.
// Not thread-safe. Used by the sysop's tool.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "index/btree.h"

// Removes the key that equals `key` filled up with blanks to K bytes (or cut
// to K). Status Ok (removed), NotFound (no such key; nothing written),
// Invalid (the work area is not open, or a node was damaged while
// descending), IoError (a read or write failed, or a node was damaged, while
// changing the tree), TooDeep.
[[nodiscard]] BtreeStatus BtreeDelete(std::span<uint16_t> workArea, std::string_view key);
