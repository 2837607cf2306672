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
#include <bit>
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

namespace {

// The records that keys name, one bit each (bit r for record r, from 1),
// and, once they are all marked, the count of marked records before each
// word: a record's new number is one more than the marked records before
// it. Two bits a record at most (a word of counts for 64 records), small
// enough for the caches to hold while the keys name records at random.
class KeptRecords {
 public:
  explicit KeptRecords(uint64_t records) : bits_(size_t(records / 64 + 1), 0) {}
  void Mark(uint64_t r) { bits_[size_t(r >> 6)] |= uint64_t(1) << (r & 63); }
  void Count() {
    before_.resize(bits_.size());
    uint32_t n = 0;
    for (size_t w = 0; w < bits_.size(); ++w) {
      before_[w] = n;
      n += Ones(bits_[w]);
    }
  }
  // Record r's new number (r must be marked; after Count).
  uint32_t NewNumber(uint64_t r) const {
    const uint64_t below = bits_[size_t(r >> 6)] & ((uint64_t(1) << (r & 63)) - 1);
    return before_[size_t(r >> 6)] + Ones(below) + 1;
  }
  // The first marked record at r or after it; 0 when there is none.
  uint64_t Next(uint64_t r) const {
    const size_t w = size_t(r >> 6);
    if (w >= bits_.size()) return 0;
    const uint64_t m = bits_[w] >> (r & 63);
    return m != 0 ? r + uint64_t(std::countr_zero(m)) : After(w + 1);
  }

 private:
  // The first marked record in word w or a later one; 0 when there is none.
  uint64_t After(size_t w) const {
    for (; w < bits_.size(); ++w)
      if (bits_[w] != 0) return uint64_t(w) * 64 + uint64_t(std::countr_zero(bits_[w]));
    return 0;
  }
  // The bits set in x, without a call (std::popcount is one where the
  // build targets processors without the instruction).
  static uint32_t Ones(uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555u;
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return uint32_t((x * 0x0101010101010101u) >> 56);
  }
  std::vector<uint64_t> bits_;
  std::vector<uint32_t> before_;
};

// A record's fields read straight from its bytes (numbers little-endian).
uint32_t TextPosition(std::string_view dat, uint64_t r) {
  return Get32Le(reinterpret_cast<const unsigned char*>(dat.data()) + (r - 1) * kIndexRecordSize +
                 kRecordPathPositionAt);
}
uint64_t TextLength(std::string_view dat, uint64_t r) {
  return Get16Le(reinterpret_cast<const unsigned char*>(dat.data()) + (r - 1) * kIndexRecordSize +
                 kRecordPathLengthAt);
}

}  // namespace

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
  // before the walk), with its old record number.
  // Every key's record and text must be whole: compact drops nothing a key needs.
  KeptRecords kept(records);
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
    if ((rec < 1 || uint64_t(rec) > records) && outsideKey.empty())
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
  // Every entry of the new MORQ.NDX (a packed file: all its nodes are in
  // the tree), first to mark its record, then to give it the record's new
  // number: in passes of their own, where the marks at random places can
  // be waited for many at a time.
  const uint64_t nodeSize = NodeSize(kIndexKeyLength, kIndexOrder);
  auto* ndx = reinterpret_cast<unsigned char*>(newNdx.data());
  auto eachEntry = [&](auto&& visit) {
    for (uint64_t pos = kHeaderSize; pos + nodeSize <= newNdx.size(); pos += nodeSize) {
      const uint32_t count = Get16Le(ndx + pos + kNodeCount);
      for (uint32_t i = 0; i < count; ++i) visit(EntryAt(ndx + pos, i, kIndexKeyLength));
    }
  };
  eachEntry([&](const unsigned char* e) { kept.Mark(EntryRecord(e, kIndexKeyLength)); });
  kept.Count();
  // The records kept, in order: each one's text must lie in MORQ.PTH; the
  // texts are laid out again in record order.
  uint32_t next = 0;
  uint64_t pthSize = 0;
  bool textsForward = true;  // no text goes later in MORQ.PTH than it was
  for (uint64_t r = kept.Next(1); r != 0; r = kept.Next(r + 1)) {
    ++next;
    // The fields as the record's reader takes them: both signed.
    const int32_t position = int32_t(TextPosition(dat, r));
    const int16_t length = int16_t(TextLength(dat, r));
    if (length < 0 || position < 1 || uint64_t(position) - 1 + uint64_t(length) > pth.size())
      return ToolError("record " + std::to_string(r) +
                       " names a text outside MORQ.PTH: nothing was changed; run check"),
             kToolFailed;
    if (uint64_t(position) < pthSize + 1) textsForward = false;
    pthSize += uint64_t(length);
  }
  // The new data files, each made piece by piece as the rewrite writes it
  // over the old one (no copy of them is held): a record, a text and a
  // size entry each go to their old place or earlier, never later. The
  // pieces are asked for in ascending order, so each file's fill follows
  // the kept records with a cursor of its own (it starts again from the
  // first when asked for an earlier place); MORQ.DAT is rewritten after
  // the others, which read its old records.
  struct Cursor {
    uint64_t j = 0;     // the kept record's place among them, from 0
    uint64_t r = 0;     // its old number; 0 before the first
    uint64_t text = 0;  // where its text starts in the new MORQ.PTH, from 0
  };
  // Moves `c` to the kept record whose bytes, `unit` of them a record,
  // hold position `at`; unit 0: to the one whose text holds it.
  auto seek = [&](Cursor& c, uint64_t at, uint64_t unit) {
    const uint64_t j = unit ? at / unit : 0;
    if (c.r == 0 || (unit ? j < c.j : at < c.text)) c = {0, kept.Next(1), 0};
    while (unit ? c.j < j : c.text + TextLength(dat, c.r) <= at) {
      c.text += TextLength(dat, c.r);
      c.r = kept.Next(c.r + 1);
      ++c.j;
    }
  };
  std::vector<RewriteContent> newData(3);
  Cursor datAt, pthAt, sizAt;
  newData[0].size = uint64_t(next) * kIndexRecordSize;
  newData[0].fill = [&](uint64_t at, char* out, size_t n) {
    seek(datAt, at, kIndexRecordSize);
    while (n > 0) {
      const uint64_t o = at % kIndexRecordSize;
      const char* old = dat.data() + size_t(datAt.r - 1) * kIndexRecordSize;
      const size_t take = std::min<size_t>(kIndexRecordSize - o, n);
      if (take == kIndexRecordSize) {
        std::memcpy(out, old, kIndexRecordSize);
        Put32Le(reinterpret_cast<unsigned char*>(out) + kRecordPathPositionAt, uint32_t(datAt.text + 1));
      } else {
        char record[kIndexRecordSize];
        std::memcpy(record, old, kIndexRecordSize);
        Put32Le(reinterpret_cast<unsigned char*>(record) + kRecordPathPositionAt, uint32_t(datAt.text + 1));
        std::memcpy(out, record + o, take);
      }
      out += take, at += take, n -= take;
      if (o + take == kIndexRecordSize && n > 0) {
        // On to the next kept record.
        datAt.text += TextLength(dat, datAt.r);
        datAt.r = kept.Next(datAt.r + 1);
        ++datAt.j;
      }
    }
  };
  std::string heldPth;  // the texts, when one would go later than it was
  newData[1].size = pthSize;
  if (textsForward) {
    newData[1].fill = [&](uint64_t at, char* out, size_t n) {
      seek(pthAt, at, 0);
      while (n > 0) {
        const uint64_t length = TextLength(dat, pthAt.r), into = at - pthAt.text;
        const size_t take = size_t(std::min<uint64_t>(length - into, n));
        std::memcpy(out, pth.data() + (TextPosition(dat, pthAt.r) - 1) + into, take);
        out += take, at += take, n -= take;
        if (n > 0) {
          // On to the next kept record with a text.
          do {
            pthAt.text += TextLength(dat, pthAt.r);
            pthAt.r = kept.Next(pthAt.r + 1);
            ++pthAt.j;
          } while (TextLength(dat, pthAt.r) == 0);
        }
      }
    };
  } else {
    heldPth.reserve(size_t(pthSize));
    AdviseLargePages(heldPth.data(), size_t(pthSize));
    for (uint64_t r = kept.Next(1); r != 0; r = kept.Next(r + 1))
      heldPth.append(pth, TextPosition(dat, r) - 1, size_t(TextLength(dat, r)));
    newData[1].whole = heldPth.data();
  }
  if (hasSizes) {
    newData[2].size = uint64_t(next) * kSizeEntryBytes;
    newData[2].fill = [&](uint64_t at, char* out, size_t n) {
      while (n > 0) {
        seek(sizAt, at, kSizeEntryBytes);
        const uint64_t o = at % kSizeEntryBytes;
        // An entry past the end of a shorter file is unknown: zeros.
        char entry[kSizeEntryBytes] = {};
        const uint64_t entryAt = (sizAt.r - 1) * kSizeEntryBytes;
        if (entryAt + kSizeEntryBytes <= siz.size()) std::memcpy(entry, siz.data() + entryAt, kSizeEntryBytes);
        const size_t take = std::min<size_t>(kSizeEntryBytes - o, n);
        std::memcpy(out, entry + o, take);
        out += take, at += take, n -= take;
      }
    };
  }
  eachEntry([&](unsigned char* e) { Put32Le(e + kIndexKeyLength, kept.NewNumber(EntryRecord(e, kIndexKeyLength))); });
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
