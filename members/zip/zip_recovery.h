// Members that a ZIP walk did not reach: junk between two members (four
// bytes are enough) ends the walk over local headers, although the central
// directory still names the members after it, and unzip and 7-Zip extract
// them. After a walk ends, the entries of the directory whose local header
// the walk never stood on, and which does hold a local header, are given one
// by one, loaded into the reader as if it stood on them. Used by the ZIP
// listing and the nested-archive pass, which log that the archive is damaged.
#pragma once

#include <cstdint>
#include <vector>

#include <string>

#include "members/kinds/collect_context.h"
#include "members/zip/zip_reader.h"

// The positions the walk of `r` stood on, in order; an unreached entry is
// one whose position is not among them.
class ZipUnreached {
 public:
  // After each member the walk stands on.
  void Reached(const ArcReader& r) { reached_.push_back(r.HeaderPos); }
  void Reached(uint64_t headerPos) { reached_.push_back(headerPos); }
  // After the walk ended: finds the unreached entries of `r`'s archive.
  void Collect(ArcReader& r);
  // The same for a walk over `src` that kept its own directory.
  void Collect(ByteSource& src, ZipCentralIndex& central);
  bool Any() const { return !pending_.empty(); }
  // Loads the next unreached entry into `r` (name, CRC, date, position);
  // false when none is left.
  [[nodiscard]] bool Next(ArcReader& r);
  // The next unreached entry, or nullptr when none is left.
  const ZipCentralEntry* NextEntry();

 private:
  std::vector<uint64_t> reached_;
  std::vector<ZipCentralEntry> pending_;
  size_t next_ = 0;
};

// Stores the member that `r` stands on (after a successful ArcFindFirst) and
// each one after it into the table, then those the walk did not reach, with
// the line "*** <archiveName> is damaged - members listed from its central
// directory". Rows carry `source` (empty: the upload's name). When the table
// fills up, `moreThan` is logged and the walk ends.
void StoreZipWalk(CollectContext& ctx, ArcReader& r, const std::string& source,
                  const std::string& moreThan, const std::string& archiveName);
