// See archive_kinds.h.
#include "members/archive_kinds.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "members/base/member_text.h"
#include "members/kinds/arc_pak_reader.h"
#include "members/kinds/arj_reader.h"
#include "members/kinds/collect_context.h"
#include "members/kinds/decoded_walks.h"
#include "members/kinds/gz_reader.h"
#include "members/kinds/libarchive_bids.h"
#include "members/kinds/libarchive_reader.h"
#include "members/kinds/rar5_reader.h"
#include "members/kinds/rar_reader.h"

#include "members/zip/zip_central.h"

namespace {

// A source shorter than four bytes gives a null pointer and so bids false.
bool ZipBid(ByteSource& src, uint64_t pos) {
  const unsigned char* p = src.Get(pos, 4);
  return p != nullptr && std::memcmp(p, kZipLocalSig, 4) == 0;
}

// Every kind, in the order they are tried. A row without a Bid is a kind
// whose reader is not built in: its word is accepted and opens nothing.
constexpr KindRow kKindRows[] = {
    {ArchiveKind::Zip, "zip", "ZIP", ZipBid, {}, 0, false, nullptr},
    {ArchiveKind::Arj, "arj", "ARJ", ArjBid, {"\x60\xEA", 2}, 0, true, ArjWalk},
    {ArchiveKind::Rar, "rar", "RAR", RarBid, {"Rar!\x1A\x07\x00", 7}, 0, true, RarWalk},
    {ArchiveKind::Rar5, "rar", "RAR", Rar5Bid, {"Rar!\x1A\x07\x01\x00", 8}, 0, true, Rar5Walk},
    {ArchiveKind::SevenZip, "7z", "7Z", Bid7z, {"7z\xBC\xAF\x27\x1C", 6}, 0, true, SevenZipWalk},
    {ArchiveKind::Lzh, "lzh", "LZH", BidLzh, {"-lh", 3}, 2, true, LzhWalk},
    {ArchiveKind::Cab, "cab", "CAB", BidCab, {"MSCF", 4}, 0, true, CabWalk},
    {ArchiveKind::Iso, "iso", "ISO", BidIso, {}, 0, false, IsoWalk},
    {ArchiveKind::Arc, "arc", "ARC", BidArc, {}, 0, false, ArcWalk},
    // Compressed tar before the plain compressed file it also is.
    {ArchiveKind::Tar, "tar", "TAR", BidTar, {}, 0, false, TarWalk},
    {ArchiveKind::Gz, "gz", "GZ", GzBid, {"\x1F\x8B", 2}, 0, false, GzWalk},
};
// Only the number of rows is checked here, not their order. Lookups compare Kind and never index
// by it, which leaves the row order free to set the order of trial.
static_assert(std::size(kKindRows) == size_t(ArchiveKind::Count));

// The scan behind a stub reads blocks of this size, overlapping by the
// longest signature's length less one.
constexpr uint64_t kScanBlock = 64 * 1024;
// Must be at least the longest Magic less one. The 8-byte RAR5 signature needs 7, so a signature
// that begins in one step's 65536 bytes lies whole within that step's block.
constexpr uint64_t kScanOverlap = 15;

bool IsProgram(ByteSource& src) {
  const unsigned char* p = src.Get(0, 4);
  if (p == nullptr) return false;
  // The ELF literal is in two pieces because E is a hexadecimal digit and would otherwise be read
  // as part of the \x7F escape.
  return (p[0] == 'M' && p[1] == 'Z') || (p[0] == 'Z' && p[1] == 'M') ||
         std::memcmp(p, "\x7F" "ELF", 4) == 0;
}

}  // namespace

std::span<const KindRow> KindRows() { return kKindRows; }

// Searches by Kind, because a row's place in the table is its priority and not its enumerator's
// value. A value without a row, such as Count, gives null.
const KindRow* KindRowOf(ArchiveKind k) {
  for (const KindRow& row : kKindRows)
    if (row.Kind == k) return &row;
  return nullptr;
}

bool IsKindWord(std::string_view word) {
  return std::any_of(std::begin(kKindRows), std::end(kKindRows),
                     [&](const KindRow& row) { return word == row.Word; });
}

// Words are compared exactly, case included. An unknown word given twice is reported twice, and a
// null `unknown` drops such words silently.
KindSet KindsFromWords(const std::vector<std::string>& words, std::vector<std::string>* unknown) {
  KindSet set;
  set.Add(ArchiveKind::Zip);
  for (const std::string& w : words) {
    bool known = false;
    // No early exit at the first match: "rar" stands in two rows and must switch on both Rar and
    // Rar5.
    for (const KindRow& row : kKindRows)
      if (w == row.Word) set.Add(row.Kind), known = true;
    if (!known && unknown != nullptr) unknown->push_back(w);
  }
  return set;
}

bool NamesArchiveOfKinds(std::string_view name, KindSet enabled) {
  struct Ext {
    const char* Text;
    ArchiveKind Kind;
  };
  // An extension is repeated for each kind that can carry it, so ".GZ" is accepted when either Gz
  // or Tar is enabled. A single entry would miss the name when only the other kind is on.
  static constexpr Ext kExts[] = {
      {".ARJ", ArchiveKind::Arj}, {".RAR", ArchiveKind::Rar},      {".RAR", ArchiveKind::Rar5},
      {".7Z", ArchiveKind::SevenZip}, {".LZH", ArchiveKind::Lzh},  {".LHA", ArchiveKind::Lzh},
      {".TAR", ArchiveKind::Tar}, {".TGZ", ArchiveKind::Tar},      {".TBZ", ArchiveKind::Tar},
      {".TXZ", ArchiveKind::Tar}, {".CAB", ArchiveKind::Cab},      {".ISO", ArchiveKind::Iso},
      {".ARC", ArchiveKind::Arc}, {".PAK", ArchiveKind::Arc},      {".GZ", ArchiveKind::Gz},
      {".GZ", ArchiveKind::Tar},  {".BZ2", ArchiveKind::Tar},      {".XZ", ArchiveKind::Tar},
  };
  for (const Ext& e : kExts) {
    const size_t n = std::strlen(e.Text);
    // The name must be longer than the extension, so a member called just ".RAR" does not count.
    if (!enabled.Has(e.Kind) || name.size() <= n) continue;
    bool same = true;
    for (size_t i = 0; i < n && same; ++i) {
      char c = name[name.size() - n + i];
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      same = c == e.Text[i];
    }
    if (same) return true;
  }
  return false;
}

bool NamesNestedArchive(std::string_view name, KindSet enabled) {
  if (name.size() >= 4 && name.substr(name.size() - 4) == ".ZIP") return true;
  if (NamesArchiveOfKinds(name, enabled)) return true;
  // With ZIP alone enabled, "a.zip" is refused here and only the exact ".ZIP" above counts. With
  // RAR also on, "a.zip" goes on to the comparison without case.
  if (!enabled.AnyBesidesZip() || name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  for (char& c : tail)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return tail == ".ZIP";
}

// The returned Row points into the static table, so it stays valid and is not the caller's to
// free. The ZIP row never comes back: the first pass excludes its Kind, the later ones its null
// Walk.
KindFound FindArchiveKind(ByteSource& src, KindSet enabled, const DecodeBudget* clock) {
  for (const KindRow& row : kKindRows)
    if (row.Kind != ArchiveKind::Zip && row.Bid != nullptr && row.Walk != nullptr &&
        enabled.Has(row.Kind) && row.Bid(src, 0))
      return {&row, 0};
  // A long signature is no accident: the bytes are of that kind, damaged.
  for (const KindRow& row : kKindRows) {
    const std::string_view m = row.Magic;
    // The length and offset tests leave out ARJ, GZ and LZH, whose two or three signature bytes
    // could easily turn up by chance in other data.
    if (row.Walk == nullptr || !enabled.Has(row.Kind) || row.MagicAt != 0 || m.size() < 4) continue;
    const unsigned char* p = src.Get(0, m.size());
    if (p != nullptr && std::memcmp(p, m.data(), m.size()) == 0) return {&row, 0, true};
  }
  if (!IsProgram(src)) return {};

  // Behind a stub: the earliest offset where an enabled self-extracting
  // kind's signature stands and its header check passes.
  std::vector<const KindRow*> rows;
  for (const KindRow& row : kKindRows)
    if (row.SelfExtracting && row.Bid != nullptr && row.Walk != nullptr && !row.Magic.empty() &&
        enabled.Has(row.Kind))
      rows.push_back(&row);
  if (rows.empty()) return {};
  const uint64_t size = std::min(src.Size(), kStubScanBytes);
  // Starts at 1 because offset 0 was tried above. The first block covers offsets 1 to 65551 and
  // the second begins at 65537, so the last 15 bytes are looked at twice.
  for (uint64_t b = 1; b < size; b += kScanBlock) {
    // Asked once per block, so a stop request or the deadline takes effect within about 64 KiB of
    // scanning.
    if (clock != nullptr && clock->CheckTime() != DecodeBound::None) return {};
    const uint64_t end = std::min(size, b + kScanBlock + kScanOverlap);
    const unsigned char* p = src.Get(b, size_t(end - b));
    if (p == nullptr) return {};
    // Copied: the bids below move the source's window.
    std::vector<unsigned char> block(p, p + (end - b));
    for (size_t i = 0; i < block.size(); ++i) {
      for (const KindRow* row : rows) {
        const std::string_view m = row->Magic;
        // The first byte is compared before memcmp to keep the common miss cheap. A signature that
        // runs over the block's end is skipped here and met whole at the start of the next block.
        if (block[i] != static_cast<unsigned char>(m[0]) || i + m.size() > block.size() ||
            std::memcmp(block.data() + i, m.data(), m.size()) != 0)
          continue;
        const uint64_t at = b + i;
        // Without this test the subtraction below would wrap: "-lh" found at offset 1 would put
        // its header before the start of the file.
        if (at < row->MagicAt) continue;
        // The bid gets the header's start, not the signature's: "-lh" at 4098 gives 4096. A failed
        // bid just lets the scan go on.
        if (row->Bid(src, at - row->MagicAt)) return {row, at - row->MagicAt};
      }
    }
  }
  return {};
}
