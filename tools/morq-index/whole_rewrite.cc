// See whole_rewrite.h.
#include "tools/morq-index/whole_rewrite.h"

#include <sys/stat.h>

#include "driver/open_indexes.h"
#include "index/btree.h"

// Supplies what a whole rewrite of one index needs: its paths, its journal strength, an index file
// that exists, and the size line. `ads` picks the index here and in EnsureIndexFile; for the ad
// index `data` stays empty, so only the main index brings data files along.
RewritePaths WholeRewritePaths(const ToolIndex& index, bool ads) {
  RewritePaths p;
  if (ads) {
    p.index = IndexFileHost(index, "MORQ-BBA.NDX");
    p.journal = IndexFileHost(index, "MORQ-BBA.JNL");
  } else {
    p.index = IndexFileHost(index, "MORQ.NDX");
    p.journal = IndexFileHost(index, "MORQ.JNL");
    p.data = {IndexFileHost(index, "MORQ.DAT"), IndexFileHost(index, "MORQ.PTH"),
              IndexFileHost(index, "MORQ.SIZ")};
  }
  return p;
}

JournalStrength ToolStrength(const ToolIndex& index) {
  return index.State->SyncIndex ? JournalStrength::PowerLoss : JournalStrength::KilledProcess;
}

bool EnsureIndexFile(const ToolIndex& index, bool ads) {
  const char* name = ads ? "MORQ-BBA.NDX" : "MORQ.NDX";
  struct stat st{};
  // lstat counts anything of that name as present, a dangling link too.
  if (lstat(IndexFileHost(index, name).c_str(), &st) == 0) return true;
  uint16_t words = 0;
  BtreeWorkSize(kIndexKeyLength, kIndexOrder, kIndexHeight, words);
  // The work area must have the length BtreeWorkSize gave for the same key length, order and
  // height that BtreeOpen gets.
  std::vector<uint16_t> wa(words, 0);
  BtreeStatus status = kBtreeOk;
  BtreeOpen(IndexPath(*index.State, name), kIndexKeyLength, kIndexOrder, kIndexHeight, wa, status);
  if (status != kBtreeOk) return ToolError(std::string(name) + ": " + IndexFailureText(status)), false;
  BtreeClose(wa, status);
  return true;
}

// Sizes 100, 200 and 300 for MORQ.NDX give "MORQ.NDX 100, MORQ.DAT 200, MORQ.PTH 300 bytes (600 in
// all)". MORQ.SIZ is not part of the sum.
std::string SizesText(const std::string& ndx, uint64_t ndxBytes, uint64_t datBytes, uint64_t pthBytes) {
  return ndx + " " + std::to_string(ndxBytes) + ", MORQ.DAT " + std::to_string(datBytes) +
         ", MORQ.PTH " + std::to_string(pthBytes) + " bytes (" +
         std::to_string(ndxBytes + datBytes + pthBytes) + " in all)";
}
