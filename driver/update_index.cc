// See update_index.h.
#include "driver/update_index.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <random>

#include "driver/index_calls.h"
#include "driver/index_txn.h"
#include "driver/line_rules.h"
#include "driver/log.h"
#include "driver/open_indexes.h"
#include "driver/signals.h"
#include "index/btree.h"
#include "index/journal.h"
#include "members/base/member_text.h"

namespace {

std::mt19937 g_suffixes(0);

// How many random suffixes are drawn before the free ones are searched in
// order: with few keys per CRC the first draw is almost always free.
constexpr int kRandomDraws = 4;

// The CRC followed by the suffix in four digits (0000 to 1000).
std::string SuffixKey(const std::string& crc, int suffix) {
  std::string key;
  key.reserve(crc.size() + 4);
  key = crc;
  for (int unit = 1000; unit > 0; unit /= 10) key += char('0' + suffix / unit % 10);
  return key;
}

// A failed write of an index data file, named the way the sysop sees it
// (the name is made only when there is a failure to tell).
void NoteDataFailure(RunState& s, FileError e, const char* fileName) {
  if (e != FileError::None) NoteFileFailure(s, e, IndexPath(s, fileName));
}

// Inserts a key for the CRC with a free suffix. A taken suffix leads to a few
// more random draws and then to the next free suffix after the last one drawn,
// wrapping from 1000 to 0000, so the search always ends. Gives the insertion's
// status; kBtreeKeyExists when all 1,001 suffixes are taken.
// The insertions start at the leaf where the lookup found that the CRC's
// keys go (`path`, when it has one).
BtreeStatus InsertWithFreeSuffix(RunState& s, const std::string& crc, int32_t recordNumber,
                                 const BtreePath& path) {
  BtreeStatus status = kBtreeKeyExists;
  int suffix = 0;
  for (int draw = 0; draw < kRandomDraws; ++draw) {
    suffix = NextSuffix();
    int32_t rec = recordNumber;
    BtreeInsertAlong(SuffixKey(crc, suffix), path, s.WorkAreas[kMainIndex], rec, status);
    if (status != kBtreeKeyExists) return status;
  }
  for (int step = 1; step < kSuffixCount; ++step) {
    int32_t rec = recordNumber;
    BtreeInsertAlong(SuffixKey(crc, (suffix + step) % kSuffixCount), path, s.WorkAreas[kMainIndex], rec,
                     status);
    if (status != kBtreeKeyExists) return status;
  }
  return kBtreeKeyExists;
}

// Members whose insertions' nodes are read at once, ahead of them: the
// index's node store holds a few hundred nodes, not all that a large
// upload's insertions pass, and one read per node as each insertion comes
// costs twice as much as reading them many to a call.
constexpr size_t kInsertsAhead = 32;

bool GetsKey(const MemberRow& row) { return !EndsInZip(row[kColName]) && row[kColCrc] != "00000000"; }

const BtreePath& PathOf(const RunState& s, int row) {
  static const BtreePath none;
  return size_t(row) < s.MemberPaths.size() ? s.MemberPaths[size_t(row)] : none;
}

// Reads ahead the nodes the insertions of the next kInsertsAhead members
// that get a key, from row `from` on, will need: the leaf of each one's
// path, or, for a member without one, the nodes a lookup of its CRC passes,
// which its keys' descents pass too as far as they lie beside the CRC's
// first key (the lookups' answers are not used). Gives the row after the
// last one covered.
int ReadNodesAhead(RunState& s, int from) {
  std::vector<uint32_t> leaves;
  std::vector<std::string> crcs;
  int i = from;
  for (size_t n = 0; i < s.Table.MemberCount() && n < kInsertsAhead; ++i) {
    const MemberRow& row = s.Table.Row(i);
    if (!GetsKey(row)) continue;
    ++n;
    const BtreePath& path = PathOf(s, i);
    if (path.length != 0)
      leaves.push_back(path.nodes[path.length - 1u]);
    else
      crcs.push_back(row[kColCrc]);
  }
  BtreeReadNodesAhead(leaves, s.WorkAreas[kMainIndex]);
  if (!crcs.empty()) {
    std::vector<bool> found;
    std::vector<int32_t> records;
    FindCrcs(s, kMainIndex, crcs, found, records);
  }
  return i;
}

void EmptyTable(RunState& s) {
  for (int i = 0; i < s.Table.MemberCount() && i < kMemberRows; ++i) {
    for (size_t c = kColName; c <= kColExisting; ++c) s.Table.Row(i)[c].clear();
    s.Table.SetSize(i, kSizeUnknown);
  }
  s.Table.LastMember = 0;
}

}  // namespace

bool WriteRecordSize(RunState& s, int32_t recordNumber, uint64_t size) {
  if (!s.Siz.IsOpen()) return true;
  const std::string entry = MakeSizeEntry(size);
  const int64_t at = (int64_t(recordNumber) - 1) * kSizeEntryBytes;
  const int64_t old = s.SizLengthAtBegin;
  size_t head = 0;
  if (at < old) {
    head = size_t(std::min<int64_t>(kSizeEntryBytes, old - at));
    BtreeStatus status = BtreeOverwriteData(s.WorkAreas[kMainIndex], kSizeDataFile, uint64_t(at),
                                            std::string_view(entry).substr(0, head));
    if (status != kBtreeOk) {
      AbandonIndexUpdate(s, kMainIndex);
      ReportIndexFailure(s, status);
      return false;
    }
  }
  if (head == entry.size()) return true;
  const int64_t from = at + int64_t(head);
  const int64_t length = s.Siz.Length();
  FileError e = FileError::None;
  if (length < from) {
    const std::string zeros(size_t(from - length), '\0');
    e = s.Siz.WriteAt(length + 1, zeros.data(), zeros.size());
  }
  if (e == FileError::None) e = s.Siz.WriteAt(from + 1, entry.data() + head, entry.size() - head);
  NoteDataFailure(s, e, "MORQ.SIZ");  // the caller undoes the update
  return true;
}

std::string TodayText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  unsigned parts[3] = {unsigned(local.tm_mon + 1) % 100, unsigned(local.tm_mday) % 100,
                       unsigned(local.tm_year + 1900) % 100};
  std::string text;
  for (unsigned p : parts) text += {char('0' + p / 10), char('0' + p % 10)};
  return text;
}

void SeedSuffixes(uint32_t seed) { g_suffixes.seed(seed); }

int NextSuffix() {
  double unit = double(g_suffixes()) / 4294967296.0;
  return int(RoundHalfEven(unit * 1000.0));
}

void UpdateIndex(RunState& s, const SkipMember& skip, IndexUpdateCounts* counts) {
  IndexUpdateCounts made;
  if (s.Mode == RunMode::Test) return;
  const std::string dateAdded = TodayText();
  // One run at a time changes the index; the header, the record numbers and
  // the path positions are taken under the lock, and the whole update is one
  // transaction: a run stopped half-way leaves a journal that undoes it.
  if (!BeginIndexUpdate(s, kMainIndex)) return;
  int readAhead = 0;  // the first row whose nodes are not read ahead yet
  for (int i = 0; i < s.Table.MemberCount(); ++i) {
    const MemberRow& row = s.Table.Row(i);
    if (!GetsKey(row)) continue;
    if (i >= readAhead) readAhead = ReadNodesAhead(s, i);
    if (skip && skip(s, row)) continue;
    std::string_view source = TrimRight(row[kColSource]);
    if (source.size() > 32767) source = source.substr(0, 32767);
    const int64_t pathPosition = s.Pth.Length() + 1;
    const int64_t records = int64_t(RoundHalfEven(double(s.Dat.Length()) / kIndexRecordSize + 1));
    // The record holds the text's position as a signed 32-bit number and
    // each key a signed 32-bit record number: an entry that would not fit
    // is refused before anything wraps, and the whole update with it.
    const int64_t textEnd = pathPosition + int64_t(source.size()) - 1;
    if (std::max(pathPosition, textEnd) > INT32_MAX || records > INT32_MAX) {
      LogLine(s, std::string(records > INT32_MAX ? " MORQ.DAT would pass 2147483647 records"
                                                 : " MORQ.PTH would pass 2 GiB") +
                     " - " + std::string(TrimRight(row[kColName])) +
                     " not indexed, the index update is undone.");
      AbandonIndexUpdate(s, kMainIndex);
      ReportIndexFailure(s, kBtreeWriteError);
      return;
    }
    const auto recordNumber = int32_t(records);
    // The key first: text and record are written only for a member that
    // gets one, so a CRC whose 1,001 keys are all taken leaves no orphans.
    BtreeStatus status = InsertWithFreeSuffix(s, row[kColCrc], recordNumber, PathOf(s, i));
    if (status == kBtreeKeyExists) {
      LogLine(s, " All 1001 index keys of CRC " + row[kColCrc] + " are taken - " +
                     std::string(TrimRight(row[kColName])) + " not indexed.");
      ++made.KeysTaken;
      continue;
    }
    if (status != kBtreeOk) {
      AbandonIndexUpdate(s, kMainIndex);
      ReportIndexFailure(s, status);
      return;
    }
    if (!source.empty())
      NoteDataFailure(s, s.Pth.WriteAt(pathPosition, source.data(), source.size()), "MORQ.PTH");
    NoteDataFailure(s,
                    s.Dat.WriteRecord(recordNumber,
                                      MakeIndexRecord(row[kColCrc], PrintableText(row[kColName]),
                                                      row[kColDate], dateAdded,
                                                      int32_t(pathPosition),
                                                      int16_t(source.size()))),
                    "MORQ.DAT");
    if (!s.Failed() && !WriteRecordSize(s, recordNumber, s.Table.SizeOf(i))) return;
    if (s.Failed()) {
      // The run ends at a file failure; none of its entries stay.
      AbandonIndexUpdate(s, kMainIndex);
      return;
    }
    ++made.Added;
  }
  if (StopSignal() != 0) {
    // Stopped while it indexed: none of its entries stay.
    AbandonIndexUpdate(s, kMainIndex);
    return;
  }
  // The texts and records were gathered: one write per file, before the commit.
  NoteDataFailure(s, s.Pth.FlushGathered(), "MORQ.PTH");
  if (!s.Failed()) NoteDataFailure(s, s.Dat.FlushGathered(), "MORQ.DAT");
  if (!s.Failed()) NoteDataFailure(s, s.Siz.FlushGathered(), "MORQ.SIZ");
  if (s.Failed()) {
    AbandonIndexUpdate(s, kMainIndex);
    return;
  }
  if (!EndIndexUpdate(s, kMainIndex, true)) {
    // A stop just before the commit undid the update: the stop ends the run.
    if (StopSignal() == 0) ReportIndexFailure(s, kBtreeIoError);
    return;
  }
  if (counts) *counts = made;
  EmptyTable(s);
}
