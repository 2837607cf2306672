// The structure check of an index file: walks the whole file read-only and
// verifies every invariant of the format - header fields, node positions on
// the node grid and inside the file, own positions, entry counts and fill,
// strictly ascending keys within each node and between a node and its
// subtrees, all leaves at one depth, every node reached once, the free list
// free of cycles and of tree nodes, no node lost. Each node is read once, in
// key order; a caller may see every key as the walk meets it. Any bytes at
// all give a report, never a crash. Used by the tests after every change and
// by the sysop's tool.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct BtreeCheckReport {
  bool ok = false;                    // every invariant holds
  std::vector<std::string> problems;  // one readable line per problem (at most kMaxCheckProblems)
  uint64_t keys = 0, nodes = 0, freeNodes = 0;
  uint16_t height = 0;  // levels, 0 for an empty tree
  uint16_t keyLength = 0, order = 0;
  uint64_t fileBytes = 0;
  double fill = 0;  // entries / (nodes * 2d)
};

inline constexpr size_t kMaxCheckProblems = 100;

// Checks the index file at the host path `hostPath`.
BtreeCheckReport BtreeCheck(std::string_view hostPath);

// The same, calling `visit` with each key of the tree and its record number
// in key order as the walk reaches it. The keys come before the walk knows
// whether the whole file is sound: a caller trusts them only when the report
// is ok (then they are every key of the tree, strictly ascending).
using BtreeCheckVisit = std::function<void(std::string_view key, int32_t record)>;
BtreeCheckReport BtreeCheck(std::string_view hostPath, const BtreeCheckVisit& visit);

// The same over the file's bytes already in memory (a read-only map of the
// whole file, unchanged while the walk runs): no read of the file is made,
// `name` names it in the problems. Used by compact, which holds the index
// mapped under its exclusive lock.
BtreeCheckReport BtreeCheckBytes(std::string_view bytes, std::string_view name,
                                 const BtreeCheckVisit& visit);

// The keys of the index in `bytes` counted from its nodes' entry counts,
// without a walk: every node on the grid but those of the free list. Exact
// for a sound index (the check proves every node is in the tree or free);
// for another the count means nothing but is at most 2d a node (0 when it
// could not be). For a build that must know the count before the walk that
// hands it the keys.
uint64_t BtreeCountKeys(std::string_view bytes);
