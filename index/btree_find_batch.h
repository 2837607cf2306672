// Many lookups in one index at once: each query gets exactly what one
// BtreeFind (btree.h) with its prefix length and key would give, but the
// descent goes level by level over the whole batch in key order, each node
// read once, into one reused buffer or where it was read together with
// others, for every query that passes it; a level that must come from the
// disk is asked for at once, one from the page cache is read many nodes to
// a call (index/read_ahead.h), nodes that lie close together as one span,
// so that a run's few hundred lookups cost a few rounds of reads instead of
// one read after another. Memory: two keys per query, one node, and the
// 64 KiB of nodes that are read together, whatever the index.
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

// `paths`, when not empty, holds one path per query: out, the nodes its
// descent passed, for BtreeInsertAlong (index/btree.h). Empty (a lookup
// that inserts nothing): no path is noted, and no memory is taken for them.
// Paths of another count than the queries' are left alone, as none asked.
void BtreeFindBatch(std::span<BtreeFindQuery> queries, std::span<uint16_t> workArea,
                    std::span<BtreePath> paths = {});
