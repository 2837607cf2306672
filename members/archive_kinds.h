// The archive kinds the member table is filled from: one row per kind with
// its MORQ.INI word, the check that a header of the kind starts at a given
// offset, and its member walk. An upload's kind is chosen by these checks
// alone, never by its name: at offset 0, and behind a program stub (MZ or
// ELF) for the kinds that make self-extractors. ZIP keeps its own listing
// (the row is here for its word only). Used by the collect step and the
// nested-archive pass.
//
// How to add a kind:
//   1. a reader `members/<kind>_reader.{h,cc}` with a bid (true only when a
//      whole, self-consistent header starts at the offset: check its own
//      CRC or checksum, so a stray signature in a program is no hit) and a
//      walk that calls KindWalk::Member once per member, in file order;
//   2. an enumerator in ArchiveKind (before Count) and one row in kKindRows
//      of archive_kinds.cc. Rows are tried in their order, so a kind whose
//      bytes also pass a later row's bid (tar.gz before gz) comes first;
//   3. a fuzz target fuzz/<kind>_walk_fuzz.cc with seeds, and a reader test.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "members/base/byte_source.h"
#include "members/decode/decode_budget.h"
#include "members/kinds/archive_kind.h"

// Every kind, in the order they are tried.
std::span<const KindRow> KindRows();
const KindRow* KindRowOf(ArchiveKind k);

// The kinds that MORQ.INI's words name, with ZIP; `unknown` gets each word
// that names no kind.
KindSet KindsFromWords(const std::vector<std::string>& words, std::vector<std::string>* unknown);
// True when the word names a kind.
bool IsKindWord(std::string_view word);

// True when the name ends in an extension that archives of an enabled kind
// besides ZIP carry (".RAR", ".arj", ".tar.gz", case aside): the nested pass
// opens such members. Their kind is then found by signature all the same.
bool NamesArchiveOfKinds(std::string_view name, KindSet enabled);

// True when the nested pass opens a member of this name: ".ZIP" (in any case
// once other kinds are on, whose names are matched in any case) or a name
// NamesArchiveOfKinds accepts.
bool NamesNestedArchive(std::string_view name, KindSet enabled);

struct KindFound {
  const KindRow* Row = nullptr;  // null: no enabled kind found
  uint64_t Start = 0;            // where its first header starts
  // The bytes begin with the kind's signature but its headers do not hold
  // (a 7z cut short by an incomplete transfer, whose headers stand at its
  // end): the listing says so and takes the bytes as one file.
  bool HeadersCut = false;
};

// The enabled kind (ZIP aside) whose header starts at offset 0 of the bytes,
// else one whose signature of four bytes or more (7z, RAR, CAB) starts
// them although its header check fails (HeadersCut), else, when the bytes
// begin as a DOS, Windows or Linux program, the first self-extracting kind
// whose header is found behind the stub within kStubScanBytes. With a budget
// the scan also ends (no kind found) at the run's deadline or stop request.
KindFound FindArchiveKind(ByteSource& src, KindSet enabled, const DecodeBudget* clock = nullptr);

// The scan behind a program stub covers at most this many bytes: every
// self-extracting module puts its archive well within them.
constexpr uint64_t kStubScanBytes = 16 * 1024 * 1024;
