// The context every collector fills the member table through: the table,
// the log, the upload's name, the kinds opened, the run's decode budget and
// what the collectors learn about each row (where its member lies, where its
// data can be read as it is, the bytes kept for the nested pass). Each
// collector writes columns 1 to 4 of the rows and moves LastMember; each
// appends its lines to the run's log through the LogSink.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "members/base/log_sink.h"
#include "members/base/member_table.h"
#include "members/decode/member_sink.h"
#include "members/kinds/archive_kind.h"

class DecodeBudget;

constexpr uint64_t kNoPosition = UINT64_MAX;

// Records `pos` as the position of row `row`'s member.
struct CollectContext;
void NoteRowPosition(CollectContext& ctx, int row, uint64_t pos);

// The data of a member of another archive kind than ZIP, where it can be
// read as it is: `Size` bytes at `Pos` of the archive that holds it, whose
// CRC-32 is `Crc`. Pos is kNoPosition for a member that is not so stored.
struct StoredExtent {
  uint64_t Pos = kNoPosition;
  uint64_t Size = 0;
  uint32_t Crc = 0;
};
// Records row `row`'s stored extent (kNoPosition: none).
void NoteRowStored(CollectContext& ctx, int row, const StoredExtent& extent);

// Lines about members that get no row (not identified, and the like) are at
// most this many a run, so that an archive of a million such entries cannot
// fill the log; the rest are counted and told in one line at the end.
constexpr int kMaxEntryLines = 100;

struct CollectContext {
  MemberTable& Table;
  LogSink& Log;
  std::string UploadName;  // as the command line gave it (upper-cased DOS name)
  bool ShareLoaded = true;
  // The archive kinds opened besides ZIP (MORQ.INI [members] formats).
  KindSet Kinds = ZipOnly();
  // The run's account of decoded bytes; the nested pass makes one with the
  // default limits when none is given.
  DecodeBudget* Budget = nullptr;
  // Where each row's member lies in the archive that holds it (the position
  // of its header), for the collectors that know it; kNoPosition elsewhere.
  // The nested pass reads a nested archive from there, never by name.
  std::vector<uint64_t> RowPos = {};
  // For rows listed from an archive of another kind: where their data can
  // be read as it is (see StoredExtent); the nested pass reads from there.
  std::vector<StoredExtent> RowStored = {};
  // Upload mode: the decoding walks keep the bytes of the members whose
  // names it accepts (NamesNestedArchive), one entry a row, for the nested
  // pass. Empty: nothing is kept.
  KeepName KeepArchive = {};
  std::vector<KeptBytes> RowData = {};
  uint64_t KeptHeld = 0;  // bytes RowData has held (at most kKeptInAll)
  // Decode every ZIP member and identify it by the CRC of its data
  // (MORQ.INI [members] verify).
  bool Verify = false;
  // Where the decoders hand each member's bytes (the run's virus scan), and
  // the nested path of the archive being walked (the upload's name, or
  // "UP.ZIP -> INNER.7Z" in the nested pass). No sink: nothing is handed.
  MemberTap Scan = {};
  // False when the upload is an archive of another kind than ZIP: the nested
  // pass reads its members from their RowStored extents (those of a ZIP
  // behind it, which have a RowPos, from their local headers).
  bool UploadIsZip = true;
  // Nested archives the nested pass could not check because the external
  // extractor their method needs is missing (each has its log line): a
  // verdict over the rest is no verdict over the upload.
  int Unchecked = 0;
  // Set when the collection could not be finished for a reason of the
  // host, not of the upload (the work directory could not be had): the
  // run is held for the sysop (the file-failure exit), never judged on the
  // members it did list.
  std::string Held = {};
  // Lines about members without a row logged so far, and those held back.
  int EntryLines = 0;
  uint64_t EntryLinesHeld = 0;
};

// True while a line about a member without a row may still be logged
// (counts it); false, and counted as held back, past kMaxEntryLines.
[[nodiscard]] bool TakeEntryLine(CollectContext& ctx);
// After the collection: the one line for the lines held back, if any.
void LogHeldEntryLines(CollectContext& ctx);
