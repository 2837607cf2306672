// See entries.h.
#include "tools/morq-index/entries.h"

#include <cctype>

#include "driver/update_index.h"
#include "index/btree.h"
#include "index/btree_check.h"

// The early returns hand back whatever is filled so far, so RecordInside and PathInside tell how
// far the reading got. While RecordInside is false, only Key and Record mean anything.
IndexEntry ReadEntry(RunState& s, const std::string& key, int32_t n) {
  IndexEntry e;
  e.Key = key;
  e.Record = n;
  int64_t records = s.Dat.Length() / kIndexRecordSize;
  if (n < 1 || n > records) return e;
  std::string r;
  IndexRecordFields f;
  if (s.Dat.ReadRecord(n, r) != size_t(kIndexRecordSize) || !ParseIndexRecord(r, f)) return e;
  e.RecordInside = true;
  e.Crc = f.Crc;
  e.Name = f.Name;
  e.FileDate = f.FileDate;
  e.DateAdded = f.DateAdded;
  e.PathPosition = f.PathPosition;
  e.PathLength = f.PathLength;
  if (s.Siz.IsOpen()) {
    std::string entry;
    (void)s.Siz.ReadRecord(n, entry);
    e.Size = ParseSizeEntry(entry);
  }
  int64_t pthLength = s.Pth.Length();
  // An empty text covers no byte of MORQ.PTH, so only the lower bound of its position is checked.
  if (e.PathLength == 0) {
    e.PathInside = e.PathPosition >= 1;
    return e;
  }
  // Positions count from 1: position 5 with length 3 needs 4 + 3 = 7 bytes. The sum is made in 64
  // bits so that a position near the int32_t limit cannot overflow.
  if (e.PathPosition < 1 || e.PathLength < 0 ||
      int64_t(e.PathPosition) - 1 + e.PathLength > pthLength)
    return e;
  e.Source.resize(size_t(e.PathLength));
  if (s.Pth.ReadAt(e.PathPosition, e.Source.data(), e.Source.size()) != e.Source.size()) {
    e.Source.clear();
    return e;
  }
  e.PathInside = true;
  return e;
}

bool EntriesFor(RunState& s, IndexKind which, const std::string& crc, std::vector<IndexEntry>& out) {
  return WalkEntries(s, which, crc, out) == kBtreeOk;
}

BtreeStatus WalkEntries(RunState& s, IndexKind which, const std::string& crc,
                        std::vector<IndexEntry>& out) {
  if (!s.IndexOpen[which]) return kBtreeInvalid;
  std::vector<std::pair<std::string, int32_t>> keys;
  BtreeStatus status = kBtreeOk;
  BtreeForEach(s.WorkAreas[which], crc,
               [&](std::string_view key, int32_t rec) {
                 keys.emplace_back(std::string(key), rec);
                 return true;
               },
               status);
  // A CRC without keys counts as a success and adds nothing. Entries are appended, so what `out`
  // held before stays.
  if (status != kBtreeOk && status != kBtreeNotFound) return status;
  for (auto& [key, rec] : keys) {
    if (which == kMainIndex) {
      out.push_back(ReadEntry(s, key, rec));
    } else {
      // Here RecordInside stays false because no record was looked up, not because the number is
      // out of range.
      IndexEntry e;
      e.Key = key;
      e.Record = rec;
      out.push_back(e);
    }
  }
  return kBtreeOk;
}

bool ParseCrcText(std::string& text) {
  if (text.size() != 8) return false;
  for (char& c : text) {
    // A bad digit stops the loop with the earlier ones already upper-cased: "12ab5xyz" is left as
    // "12AB5xyz".
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    c = char(std::toupper(static_cast<unsigned char>(c)));
  }
  return true;
}
