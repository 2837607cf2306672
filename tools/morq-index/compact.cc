// morq-index compact: the three files of the main index rewritten packed.
// Records of MORQ.DAT that no key points at, and their texts in MORQ.PTH,
// are dropped; the records that stay keep their order and are numbered
// again from 1, each text follows its record and each size entry of
// MORQ.SIZ (when the index has that file) its record; MORQ.NDX is made anew with
// full nodes and no free node. Refused on an index that check finds
// damaged (rebuild first). All three files change in place under the
// journal, in one transaction: a stop at any moment leaves the old files or
// the new ones.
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
  // The new data files, made in place (no copy of them is taken).
  std::vector<std::string> newData(3);
  std::string& newDat = newData[0];
  std::string& newPth = newData[1];
  std::string& newSiz = newData[2];
  newDat.reserve(dat.size());
  newPth.reserve(pth.size());
  AdviseLargePages(newDat.data(), dat.size());
  AdviseLargePages(newPth.data(), pth.size());
  uint32_t next = 0;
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
    const size_t at = newDat.size();
    newDat.append(record);
    Put32Le(reinterpret_cast<unsigned char*>(newDat.data() + at) + kRecordPathPositionAt,
            uint32_t(newPth.size() + 1));
    newPth.append(pth, size_t(f.PathPosition) - 1, size_t(f.PathLength));
    if (hasSizes) {
      // An entry past the end of a shorter file is unknown: zeros.
      const uint64_t entryAt = (r - 1) * kSizeEntryBytes;
      if (entryAt + kSizeEntryBytes <= siz.size())
        newSiz.append(siz.substr(size_t(entryAt), kSizeEntryBytes));
      else
        newSiz.append(size_t(kSizeEntryBytes), '\0');
    }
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
  if (rw.Commit(newNdx, newData) != kBtreeOk)
    return ToolError(rw.Error() + " - the index was not compacted"), kToolFailed;
  std::printf("before: %s\nafter:  %s\n%llu keys, %llu records kept, %llu dropped\n", before.c_str(),
              SizesText("MORQ.NDX", newNdx.size(), newDat.size(), newPth.size()).c_str(),
              static_cast<unsigned long long>(keys),
              static_cast<unsigned long long>(next), static_cast<unsigned long long>(dropped));
  if (dat.size() % kIndexRecordSize)
    std::printf("MORQ.DAT ended in a torn record of %zu bytes: dropped\n", dat.size() % kIndexRecordSize);
  return kToolDone;
}
