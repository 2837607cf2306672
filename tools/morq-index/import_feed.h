// The reading side of morq-index import: walks the areas and reads every
// file that is one member by itself (its CRC-32), on a thread of its own, and
// hands the files to the import in walk order, a chunk at a time, so that
// the index update of one batch and the reading of the next go on together.
// Files that the collectors must open (archives, files that could not be
// read) are handed over unread and collected on the import's own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "members/archive_kinds.h"
#include "tools/morq-index/area_walk.h"

struct ImportArea {
  std::string Given;  // as the sysop named it: the source texts begin with it
  std::string Host;   // its absolute host path
};

struct ImportItem {
  enum class Kind : uint8_t {
    Summed,   // a file read as one member: Crc (Bytes 0: an empty file)
    Collect,  // a file for the collectors
    AreaEnd,  // the walk of area number Area is over; Failed: it stopped early
  };
  Kind What = Kind::AreaEnd;
  std::string Host;    // the file's host path
  std::string Source;  // its source text
  std::string Name;    // Summed: its upper-cased name
  uint64_t Bytes = 0;  // its size
  uint32_t Crc = 0;
  size_t Area = 0;
  bool Failed = false;
  std::string Error;  // AreaEnd: why the walk stopped early
};

// Answers false to stop the feed.
using ConsumeChunk = std::function<bool(std::vector<ImportItem>& chunk)>;

// Feeds every file of the areas to `consume` in walk order, leaving out the
// directory `skip`. `kinds` are the archive kinds the collectors open. The
// reading runs at most a few chunks ahead of `consume` (where no thread can
// be had, it runs on the caller's thread, one chunk at a time).
void FeedImport(const std::vector<ImportArea>& areas, const SkipDir& skip, const KindSet& kinds,
                const ConsumeChunk& consume);

