// Members of 7z, LZH, tar (plain or compressed), CAB and ISO archives, read
// through libarchive with an explicit list of formats and filters (never
// "all": a text file would become thousands of mtree members, and some
// filters run external programs). Only regular, non-link entries get a CRC-32,
// computed from the decoded data; a data error, an encrypted entry, a byte
// count that differs from the declared size or a decode bound gives a member
// without one (and the reason). Every decoded byte is counted in the run's
// DecodeBudget. The archive is read from a range of a ByteSource (a file or
// memory), so an archive behind a program stub is read from its own start.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "members/base/byte_source.h"
#include "members/decode/decode_budget.h"
#include "members/decode/decoded_member.h"
#include "members/kinds/libarchive_source.h"

enum class LaStatus : uint8_t {
  Done,        // walked to the end of the archive
  Stopped,     // the receiver asked to stop
  Damaged,     // the walk ended at damage: the members before it stand
  Bounded,     // a bound of the run (bytes, seconds, memory) ended the walk
  NotArchive,  // no enabled format read a first header
};

struct LaResult {
  LaStatus Status = LaStatus::NotArchive;
  std::string Detail;  // libarchive's message or the bound's text
};

using LaReceiver = DecodedReceiver;

// Walks bytes [start, end) of `src` in this process. Used by the child job,
// the fuzz target and the tests; the program uses ListWithLibarchive.
// A member whose name `keep` accepts is reported with its bytes (Data) when
// they fit in kKeptInMemory.
[[nodiscard]] LaResult WalkWithLibarchive(ByteSource& src, uint64_t start, uint64_t end,
                                          unsigned formats, DecodeBudget& budget,
                                          const LaReceiver& receive, const KeepName& keep = {});

// The same walk for the program: in this process when every decoder the
// archive can need holds a bounded amount of memory (LZH, CAB, ISO, tar
// plain or in gzip, bzip2, compress or lz4), else (7z, tar in xz, lzip,
// zstd, whose streams declare their dictionary) in a child process under the
// memory bound of the budget's limits, killed at its deadline (see
// decode_child.h, decoded_records.h); the bytes the child decoded are
// counted in `budget` here as well. Where it runs is LibarchiveMemoryBounded
// (libarchive_bids.h).
[[nodiscard]] LaResult ListWithLibarchive(ByteSource& src, uint64_t start, uint64_t end,
                                          unsigned formats, DecodeBudget& budget,
                                          const LaReceiver& receive, const KeepName& keep = {});
