// morq-index rebuild: a sound MORQ.NDX made from MORQ.DAT alone, whatever
// MORQ.NDX holds: every whole record whose CRC text is 8 hexadecimal digits
// gets the key CRC + the smallest suffix that CRC does not have yet, with the
// record's position as its record number; records whose entries remove or
// prune took out are passed over and counted. With --ads, MORQ-BBA.NDX is made
// from the members of the files given (keys CRC + "0000", record 0). The new
// index replaces the old one in place under the journal, only when complete.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <set>

#include "driver/index_record.h"
#include "driver/open_indexes.h"
#include "driver/update_index.h"
#include "dos/large_memory.h"
#include "index/btree_build.h"
#include "tools/morq-index/commands.h"
#include "tools/morq-index/file_members.h"
#include "tools/morq-index/whole_rewrite.h"

namespace {

// The value of 8 upper-case hexadecimal digits; false for any other text.
// Their order as numbers is the keys' byte order, digits before letters.
bool CrcValue(const char* t, uint32_t& v) {
  v = 0;
  for (int i = 0; i < 8; ++i) {
    const char c = t[i];
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = uint32_t(c - '0');
    else if (c >= 'A' && c <= 'F')
      d = uint32_t(c - 'A' + 10);
    else
      return false;
    v = v << 4 | d;
  }
  return true;
}

char Digit(uint32_t n) { return char('0' + n % 10); }

// Orders the values by their upper 32 bits, keeping the order of values whose
// upper halves are equal: three stable passes over 11, 11 and 10 bits, each
// spreading into at most 2048 places (few enough for the caches to follow),
// a few milliseconds for a million values where a comparison sort takes tens.
void SortByUpperHalf(std::vector<uint64_t>& v) {
  std::vector<uint64_t> tmp;
  tmp.reserve(v.size());
  AdviseLargePages(tmp.data(), v.size() * sizeof(uint64_t));
  tmp.resize(v.size());
  std::vector<size_t> start;
  for (int shift : {32, 43, 54}) {
    start.assign(2049, 0);
    for (uint64_t x : v) ++start[size_t((x >> shift) & 0x7FF) + 1];
    for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    for (uint64_t x : v) tmp[start[size_t((x >> shift) & 0x7FF)]++] = x;
    v.swap(tmp);
  }
}

}  // namespace

int RunRebuild(const ToolOptions& options, bool ads, const std::vector<std::string>& adFiles) {
  ToolIndex index;
  if (!FindIndexDir(options, index)) return kToolFailed;
  std::error_code ec;
  index.State->IndexDir = std::filesystem::canonical(index.IndexDirHost, ec).string();
  if (ec) return ToolError("cannot resolve " + index.IndexDirHost), kToolFailed;
  const char* name = ads ? "MORQ-BBA.NDX" : "MORQ.NDX";
  std::set<std::string> adCrcs;
  uint64_t unreadable = 0;
  if (ads && !FileMemberCrcs(*index.State, adFiles, adCrcs, unreadable)) return kToolFailed;
  const RewritePaths paths = WholeRewritePaths(index, ads);
  // Without its data file a main index would be rebuilt empty: more likely a
  // wrong directory than a wish.
  if (!ads && !std::filesystem::exists(paths.data[0], ec))
    return ToolError(paths.data[0] + " does not exist: nothing to rebuild from"), kToolFailed;
  if (!EnsureIndexFile(index, ads)) return kToolFailed;

  IndexRewrite rw;
  // MORQ.DAT is read; MORQ.PTH stays as it is, unread.
  if (rw.Begin(paths, ToolStrength(index), 1) != kBtreeOk)
    return ToolError(rw.Error()), kToolFailed;
  uint64_t skipped = 0, full = 0, torn = 0, removed = 0;
  std::string bytes;
  bool built = false;
  uint64_t keys = 0;
  if (ads) {
    BuildKeys entries(kIndexKeyLength);
    entries.Reserve(adCrcs.size());
    for (const std::string& crc : adCrcs) entries.Add(crc + "0000", 0);
    keys = entries.Size();
    built = BuildIndexBytes(kIndexOrder, entries, bytes);
  } else {
    const std::string_view dat = rw.Data(0);
    const uint64_t records = dat.size() / kIndexRecordSize;
    torn = dat.size() % kIndexRecordSize;
    // Each record as one number, CRC then position: sorted, the records of
    // one CRC stand together in file order, so the n-th of them gets suffix
    // n, and the keys come out in key order.
    std::vector<uint64_t> order;
    order.reserve(size_t(records));
    AdviseLargePages(order.data(), size_t(records) * sizeof(uint64_t));
    for (uint64_t r = 0; r < records; ++r) {
      uint32_t crc;
      const std::string_view record(dat.data() + r * kIndexRecordSize, kIndexRecordSize);
      if (IsRemovedRecord(record))
        ++removed;
      else if (CrcValue(record.data(), crc))
        order.push_back(uint64_t(crc) << 32 | (r + 1));
      else
        ++skipped;
    }
    SortByUpperHalf(order);  // made in file order: the records of one CRC stay so
    // A CRC's records past its last suffix get no key.
    for (size_t i = 0, run = 0; i < order.size(); ++i) {
      run = i > 0 && order[i] >> 32 == order[i - 1] >> 32 ? run + 1 : 0;
      if (run >= size_t(kSuffixCount)) ++full;
    }
    keys = order.size() - full;
    // The keys made from the sorted numbers and handed to the build one by
    // one (no block of all the keys beside the file's bytes).
    IndexBuilder builder;
    built = builder.Start(kIndexOrder, kIndexKeyLength, keys, bytes);
    uint32_t suffix = 0;
    for (size_t i = 0; built && i < order.size(); ++i) {
      suffix = i > 0 && order[i] >> 32 == order[i - 1] >> 32 ? suffix + 1 : 0;
      if (suffix >= uint32_t(kSuffixCount)) continue;
      // The CRC's text from its value (only upper-case digits were taken),
      // not from the record: that would be a read at random in MORQ.DAT.
      static const char kHex[] = "0123456789ABCDEF";
      char key[12];
      for (int d = 0; d < 8; ++d) key[d] = kHex[(order[i] >> (60 - 4 * d)) & 15];
      key[8] = Digit(suffix / 1000);
      key[9] = Digit(suffix / 100);
      key[10] = Digit(suffix / 10);
      key[11] = Digit(suffix);
      builder.Add(key, uint32_t(order[i]));
    }
    built = built && builder.Finish();
  }
  if (!built)
    return ToolError(std::string(name) + ": too many keys for one index file"), kToolFailed;
  const uint64_t before = rw.Index().size();
  if (rw.Commit(bytes, {}) != kBtreeOk)  // the data files stay as they are
    return ToolError(rw.Error() + " - " + name + " was not rebuilt"), kToolFailed;
  std::printf("%s rebuilt %s: %llu keys, %llu bytes (was %llu)\n", name,
              ads ? "from the files given" : "from MORQ.DAT", static_cast<unsigned long long>(keys),
              static_cast<unsigned long long>(bytes.size()), static_cast<unsigned long long>(before));
  if (removed)
    std::printf("%llu records passed over: their entries were removed (compact drops them)\n",
                static_cast<unsigned long long>(removed));
  if (skipped)
    std::printf("%llu records skipped: their CRC is not 8 hexadecimal digits\n",
                static_cast<unsigned long long>(skipped));
  if (full)
    std::printf("%llu records skipped: their CRC has all %d keys\n",
                static_cast<unsigned long long>(full), kSuffixCount);
  if (torn)
    std::printf("MORQ.DAT ends in a torn record of %llu bytes: ignored\n",
                static_cast<unsigned long long>(torn));
  if (unreadable)
    std::printf("%llu files not readable as archives\n", static_cast<unsigned long long>(unreadable));
  return skipped || full || torn || unreadable ? kToolPartly : kToolDone;
}
