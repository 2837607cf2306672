// morq-index compact: the three files of the main index rewritten packed.
// Records of MORQ.DAT that no key points at, and their texts in MORQ.PTH,
// are dropped; the records that stay keep their order and are numbered
// again from 1, each text follows its record and each size entry of
// MORQ.SIZ (when the index has that file) its record; MORQ.NDX is made anew with
// full nodes and no free node. Refused on an index that check finds
// damaged (rebuild first). All three files change in place under the
// journal, in one transaction: a stop at any moment leaves the old files or
// the new ones.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "dos/bytes.h"
#include "dos/large_memory.h"
#include "driver/index_record.h"
#include "driver/open_indexes.h"
#include "index/btree_build.h"
#include "index/btree_check.h"
#include "index/btree_format.h"
#include "tools/morq-index/commands.h"
#include "tools/morq-index/whole_rewrite.h"

int RunCompact(const ToolOptions& options) {
  ToolIndex index;
  if (!FindIndexDir(options, index)) return kToolFailed;
  std::error_code ec;
  index.State->IndexDir = std::filesystem::canonical(index.IndexDirHost, ec).string();
  if (ec) return ToolError("cannot resolve " + index.IndexDirHost), kToolFailed;
  const RewritePaths paths = WholeRewritePaths(index, false);
  if (!std::filesystem::exists(paths.index, ec)) return ToolError("no index in " + index.IndexDirHost), kToolFailed;

  IndexRewrite rw;
  if (rw.Begin(paths, ToolStrength(index)) != kBtreeOk) return ToolError(rw.Error()), kToolFailed;
  const std::string_view dat = rw.Data(0);
  const std::string_view pth = rw.Data(1);
  const std::string_view siz = rw.Data(2);
  const bool hasSizes = std::filesystem::exists(paths.data[2], ec);
  const uint64_t records = dat.size() / kIndexRecordSize;
  // One walk checks the structure and hands over the keys in key order,
  // which are used only when the whole file is sound: each goes straight to
  // its place in the new MORQ.NDX (their count, from the nodes, is known
  // before the walk), with its old record number, and marks its record.
  // Every key's record and text must be whole: compact drops nothing a key needs.
  std::vector<uint32_t> renumber;
  renumber.reserve(size_t(records) + 1);
  AdviseLargePages(renumber.data(), (size_t(records) + 1) * sizeof(uint32_t));
  renumber.assign(size_t(records) + 1, 0);
  IndexBuilder builder;
  std::string newNdx;
  const bool fits = builder.Start(kIndexOrder, kIndexKeyLength, BtreeCountKeys(rw.Index()), newNdx);
  bool keyLengthOk = true;
  uint64_t keys = 0;
  std::string outsideKey;  // the first key whose record lies outside MORQ.DAT
  uint32_t outsideRecord = 0;
  BtreeCheckReport report = BtreeCheckBytes(rw.Index(), paths.index, [&](std::string_view key, int32_t rec) {
    if (key.size() != kIndexKeyLength) {
      keyLengthOk = false;
      return;
    }
    ++keys;
    builder.Add(key.data(), uint32_t(rec));
    if (rec >= 1 && uint64_t(rec) <= records)
      renumber[size_t(rec)] = 1;
    else if (outsideKey.empty())
      outsideKey.assign(key), outsideRecord = uint32_t(rec);
  });
  if (!report.ok)
    return ToolError("MORQ.NDX is damaged (" +
                     (report.problems.empty() ? std::string("it cannot be read") : report.problems.front()) +
                     "): nothing was changed; run check, then rebuild"),
           kToolFailed;
  if (!keyLengthOk)
    return ToolError("MORQ.NDX does not hold " + std::to_string(kIndexKeyLength) +
                     "-byte keys: nothing was changed; run check"),
           kToolFailed;
  if (!outsideKey.empty())
    return ToolError("key " + outsideKey + " names record " + std::to_string(outsideRecord) +
                     ", outside MORQ.DAT: nothing was changed; run check"),
           kToolFailed;
  if (!fits || !builder.Finish())
    return ToolError("MORQ.NDX: too many keys for one index file"), kToolFailed;
  // The records kept, in order: each one's old number, where its text goes
  // in the new MORQ.PTH and where it was (positions from 1, as records name
  // them).
  std::vector<uint32_t> oldOf, newText, oldText;
  for (std::vector<uint32_t>* v : {&oldOf, &newText, &oldText}) {
    v->reserve(size_t(keys));
    AdviseLargePages(v->data(), size_t(keys) * sizeof(uint32_t));
  }
  uint32_t next = 0;
  uint64_t pthSize = 0;
  bool textsForward = true;  // no text goes later in MORQ.PTH than it was
  for (uint64_t r = 1; r <= records; ++r) {
    if (!renumber[r]) continue;
    renumber[r] = ++next;
    const std::string_view record(dat.data() + size_t((r - 1) * kIndexRecordSize), kIndexRecordSize);
    IndexRecordFields f;
    if (!ParseIndexRecord(record, f) || f.PathLength < 0 || f.PathPosition < 1 ||
        uint64_t(f.PathPosition) - 1 + uint64_t(f.PathLength) > pth.size())
      return ToolError("record " + std::to_string(r) +
                       " names a text outside MORQ.PTH: nothing was changed; run check"),
             kToolFailed;
    oldOf.push_back(uint32_t(r));
    newText.push_back(uint32_t(pthSize + 1));
    oldText.push_back(uint32_t(f.PathPosition));
    if (uint64_t(f.PathPosition) < pthSize + 1) textsForward = false;
    pthSize += uint64_t(f.PathLength);
  }
  // The new data files, each made piece by piece as the rewrite writes it
  // over the old one (no copy of them is held): a record, a text and a
  // size entry each go to their old place or earlier, never later.
  std::vector<RewriteContent> newData(3);
  newData[0].size = uint64_t(next) * kIndexRecordSize;
  newData[0].fill = [&](uint64_t at, char* out, size_t n) {
    while (n > 0) {
      const uint64_t j = at / kIndexRecordSize, o = at % kIndexRecordSize;
      char record[kIndexRecordSize];
      std::memcpy(record, dat.data() + size_t(oldOf[j] - 1) * kIndexRecordSize, kIndexRecordSize);
      Put32Le(reinterpret_cast<unsigned char*>(record) + kRecordPathPositionAt, newText[j]);
      const size_t take = std::min<size_t>(kIndexRecordSize - o, n);
      std::memcpy(out, record + o, take);
      out += take, at += take, n -= take;
    }
  };
  // The length of kept record j's text.
  auto textLength = [&](size_t j) {
    return (j + 1 < newText.size() ? uint64_t(newText[j + 1]) : pthSize + 1) - newText[j];
  };
  std::string heldPth;  // the texts, when one would go later than it was
  newData[1].size = pthSize;
  if (textsForward) {
    newData[1].fill = [&](uint64_t at, char* out, size_t n) {
      // The last text starting at or before `at` holds it.
      size_t j = size_t(std::upper_bound(newText.begin(), newText.end(), uint32_t(at + 1)) - newText.begin()) - 1;
      while (n > 0) {
        const uint64_t into = at - (newText[j] - 1);
        const size_t take = size_t(std::min<uint64_t>(textLength(j) - into, n));
        std::memcpy(out, pth.data() + (oldText[j] - 1) + into, take);
        out += take, at += take, n -= take;
        ++j;
      }
    };
  } else {
    heldPth.reserve(size_t(pthSize));
    AdviseLargePages(heldPth.data(), size_t(pthSize));
    for (size_t j = 0; j < oldText.size(); ++j) heldPth.append(pth, oldText[j] - 1, size_t(textLength(j)));
    newData[1].whole = heldPth.data();
  }
  if (hasSizes) {
    newData[2].size = uint64_t(next) * kSizeEntryBytes;
    newData[2].fill = [&](uint64_t at, char* out, size_t n) {
      while (n > 0) {
        const uint64_t j = at / kSizeEntryBytes, o = at % kSizeEntryBytes;
        // An entry past the end of a shorter file is unknown: zeros.
        char entry[kSizeEntryBytes] = {};
        const uint64_t entryAt = uint64_t(oldOf[j] - 1) * kSizeEntryBytes;
        if (entryAt + kSizeEntryBytes <= siz.size()) std::memcpy(entry, siz.data() + entryAt, kSizeEntryBytes);
        const size_t take = std::min<size_t>(kSizeEntryBytes - o, n);
        std::memcpy(out, entry + o, take);
        out += take, at += take, n -= take;
      }
    };
  }
  // Every entry of the new MORQ.NDX (a packed file: all its nodes are in
  // the tree) gets its record's new number.
  const uint64_t nodeSize = NodeSize(kIndexKeyLength, kIndexOrder);
  auto* ndx = reinterpret_cast<unsigned char*>(newNdx.data());
  for (uint64_t pos = kHeaderSize; pos + nodeSize <= newNdx.size(); pos += nodeSize) {
    const uint32_t count = Get16Le(ndx + pos + kNodeCount);
    for (uint32_t i = 0; i < count; ++i) {
      unsigned char* e = EntryAt(ndx + pos, i, kIndexKeyLength);
      Put32Le(e + kIndexKeyLength, renumber[EntryRecord(e, kIndexKeyLength)]);
    }
  }
  const std::string before = SizesText("MORQ.NDX", rw.Index().size(), dat.size(), pth.size());
  const uint64_t dropped = records - next;
  if (rw.CommitContents(newNdx, newData) != kBtreeOk)
    return ToolError(rw.Error() + " - the index was not compacted"), kToolFailed;
  std::printf("before: %s\nafter:  %s\n%llu keys, %llu records kept, %llu dropped\n", before.c_str(),
              SizesText("MORQ.NDX", newNdx.size(), newData[0].size, newData[1].size).c_str(),
              static_cast<unsigned long long>(keys),
              static_cast<unsigned long long>(next), static_cast<unsigned long long>(dropped));
  if (dat.size() % kIndexRecordSize)
    std::printf("MORQ.DAT ended in a torn record of %zu bytes: dropped\n", dat.size() % kIndexRecordSize);
  return kToolDone;
}
