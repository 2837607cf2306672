// The collectors that fill the member table from an upload: the ZIP listing,
// the self-extracting scan, the single-file collector and the nested-ZIP
// pass. Each writes columns 1 to 4 of the rows and moves LastMember; each
// appends its lines to the run's log through a LogSink.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "members/archive_kind.h"
#include "members/log_sink.h"
#include "members/member_table.h"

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
  // False when the upload is an archive of another kind than ZIP: the nested
  // pass reads its members from their RowStored extents.
  bool UploadIsZip = true;
};

struct ArcReader;

// Turns the member that the reader stands on into row LastMember (columns 1
// to 4) and advances LastMember unless the CRC text is "00000000". Writes
// nothing when LastMember is past MemberLimit. Logs the PATH line for a
// stored directory part.
void StoreMember(CollectContext& ctx);
void StoreMember(CollectContext& ctx, const ArcReader& reader);

// Lists a ZIP upload. Returns false when the upload is no readable ZIP: the
// "*** ERROR in" line has been logged and the run ends without a verdict.
[[nodiscard]] bool ListZipMembers(CollectContext& ctx);

// 1 when the file holds a ZIP end-of-central-directory signature, else 0
// (also when the file cannot be opened). The file is only ever read.
[[nodiscard]] int16_t HasZipEnd(std::string_view dosName, bool shared);

// Lists the ZIP inside a self-extracting upload.
void ScanSfxMembers(CollectContext& ctx);

// "mm/dd/yyy" text of a DOS date word (year number = year - 1900).
std::string DosDateText(uint16_t dateWord);

// The whole upload as one member, identified by its CRC-32. An empty file
// gets its CRC-32, 00000000; a file that cannot be read gets 00000000 too
// and an "*** ERROR in" line.
void ListSingleFile(CollectContext& ctx);

// Extracts and lists the ".ZIP" members (upload mode only), also those found
// in nested ZIPs, each from the archive that holds it (at most eight levels
// deep). No row beyond MemberLimit: a nested ZIP met with the table full is
// left out after the "More than" line.
void ListNestedZips(CollectContext& ctx);
