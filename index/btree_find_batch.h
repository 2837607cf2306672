// Many lookups in one index at once: each query gets exactly what one
// BtreeFind (btree.h) with its prefix length and key would give, but the
// descent goes level by level over the whole batch, and each level's distinct
// nodes are read together (index/read_many.h), so that a run's few hundred
// lookups cost a few rounds of reads instead of one read after another.
// Used by the tester's lookups.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "index/btree.h"

struct BtreeFindQuery {
  std::string key;            // in: the key sought; on Ok: the stored key (K characters)
  uint16_t prefixLength = 0;  // in: characters that must match
  int32_t recordNumber = 0;   // on Ok: the stored key's record number
  BtreeStatus status = kBtreeNotFound;  // out: as BtreeFind's
};

void BtreeFindBatch(std::span<BtreeFindQuery> queries, std::span<uint16_t> workArea);
