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
#include "members/decode/member_sink.h"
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
// they fit in kKeptInMemory. The deadline and a stop request end the walk
// between entries. With `skipsDecode` (moving past an entry's data means
// decoding it: compressed tar, CAB, 7z), what is left of each entry's data is
// read under the run's bytes and clock before the next header is asked for.
// Each regular entry's decoded bytes go through `tap` as they come.
[[nodiscard]] LaResult WalkWithLibarchive(ByteSource& src, uint64_t start, uint64_t end,
                                          unsigned formats, DecodeBudget& budget,
                                          const LaReceiver& receive, const KeepName& keep = {},
                                          bool skipsDecode = false, const MemberTap& tap = {});

// The same walk for the program: in this process when moving past a
// member's data is a seek and every decoder holds a bounded amount of
// memory (LZH, ISO, plain tar), else (7z, CAB, tar in any compression) in a
// child process under the memory bound of the budget's limits, killed at the
// deadline (see decode_child.h, decoded_records.h); its records are taken as
// they come, and the bytes it decoded are counted in `budget` here as well.
// The child hands its members' bytes to `tap` here through its records, so
// that only this process speaks to the tap's sink.
// Where it runs is LibarchiveRunsHere (libarchive_bids.h).
[[nodiscard]] LaResult ListWithLibarchive(ByteSource& src, uint64_t start, uint64_t end,
                                          unsigned formats, DecodeBudget& budget,
                                          const LaReceiver& receive, const KeepName& keep = {},
                                          const MemberTap& tap = {});
