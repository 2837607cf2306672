// The types an archive kind's reader is written against: the kind enum and
// sets of kinds, one member as a walk reports it, the KindWalk it reports
// to, how a walk ends, and a kind's row (its bid and walk). The readers
// (members/*_reader.h) include this header only; the table of every kind is
// in members/archive_kinds.h, above the readers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "members/base/byte_source.h"
#include "members/decode/decoded_member.h"

struct CollectContext;

enum class ArchiveKind : uint8_t {
  Zip,
  Arj,
  Rar,   // RAR 1.5 to 4
  Rar5,
  SevenZip,
  Lzh,
  Tar,   // tar and its compressed forms
  Cab,
  Iso,
  Arc,   // ARC and PAK
  Gz,    // one compressed file
  Count
};

// A set of kinds, one bit each. ZIP is always in the set a run uses.
struct KindSet {
  uint32_t Bits = 0;
  bool Has(ArchiveKind k) const { return (Bits >> unsigned(k)) & 1u; }
  void Add(ArchiveKind k) { Bits |= 1u << unsigned(k); }
  // True when any kind besides ZIP is in the set.
  bool AnyBesidesZip() const { return (Bits & ~1u) != 0; }
};

// The set of a run without MORQ.INI.
constexpr KindSet ZipOnly() { return KindSet{1u << unsigned(ArchiveKind::Zip)}; }

// One member as a walk reports it.
struct KindMember {
  std::string Name;        // as stored: "/" or "\" separate directories
  uint32_t Crc = 0;        // the whole member's CRC-32 (as in ZIP)
  uint64_t Size = 0;       // its uncompressed bytes; 0 when not known
  bool Directory = false;  // directories (and links) give no row
  // The member's local date; Year 0 when the archive stores none.
  int Month = 0, Day = 0, Year = 0;
  // Where the member's data lies in the archive's bytes when it is stored
  // as it is (no compression, no encryption), else UINT64_MAX: the nested
  // pass reads an archive member from there and checks it against Crc.
  uint64_t StoredAt = UINT64_MAX;
  uint64_t StoredSize = 0;
  // Its decoded bytes, when a decoding walk kept them for the nested pass.
  KeptBytes Data;
};

// What a walk reports to. A member without a usable CRC-32 (split,
// encrypted with a mixed checksum, BLAKE2 only, a data error) is not
// reported: the walk notes a line naming it instead.
class KindWalk {
 public:
  // `archiveName`: the archive walked, as log lines name it (the upload's
  // name, or "UPLOAD(INNER.RAR)" for a nested one); `fileName` its own name.
  KindWalk(CollectContext& ctx, std::string archiveName, std::string fileName)
      : Ctx(ctx), ArchiveName(std::move(archiveName)), FileName(std::move(fileName)) {}
  virtual ~KindWalk() = default;
  // One member; false when the walk must stop (the table is full).
  [[nodiscard]] virtual bool Member(const KindMember& m) = 0;
  // One line for the run's log (the upload's name is not added).
  virtual void Note(std::string_view line) = 0;
  // The log line for a member that gets no row: "<upload> member <name>:
  // <why>, not identified", the name made printable; none once
  // TakeMemberLine answers false.
  void NoteMember(std::string_view storedName, std::string_view why);
  // Whether one more line about a member without a row may be logged (the
  // collectors' walk keeps the run's count; see kMaxEntryLines).
  virtual bool TakeMemberLine() { return true; }
  // The log line "<upload>: <what>" about the whole archive.
  void NoteArchive(std::string_view what);
  CollectContext& Ctx;  // the run: upload name, limits
  std::string ArchiveName;
  std::string FileName;
};

// How a walk ended.
enum class [[nodiscard]] WalkStatus : uint8_t {
  Done,       // the end of the archive was reached
  Stopped,    // KindWalk::Member answered false
  Damaged,    // a header could not be read: the members before it stand
  Unreadable  // nothing can be listed (encrypted headers, no first header)
};

struct KindRow {
  ArchiveKind Kind;
  const char* Word;  // the word of [members] formats
  const char* Label; // in log lines: "RAR", "ARJ"
  // True when a header of the kind starts at `pos`.
  bool (*Bid)(ByteSource& src, uint64_t pos);
  // Signature bytes and where they stand from the archive's start: the scan
  // behind a stub looks for them, then asks Bid. Empty: not searched.
  std::string_view Magic;
  uint32_t MagicAt;
  bool SelfExtracting;  // searched for behind a program stub
  // Lists the archive that starts at `start`. Null for ZIP.
  WalkStatus (*Walk)(ByteSource& src, uint64_t start, KindWalk& walk);
};

// The member's date from a DOS date-and-time stamp (date in the high word).
void SetDosStampDate(KindMember& m, uint32_t stamp);
// The member's local date from a Unix time; nothing for 0.
void SetUnixTimeDate(KindMember& m, int64_t seconds);
