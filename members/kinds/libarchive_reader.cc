// See libarchive_reader.h.
#include "members/kinds/libarchive_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "dos/crc32.h"
#include "members/decode/decode_child.h"
#include "members/decode/decoded_records.h"
#include "members/kinds/libarchive_bids.h"
#include "members/kinds/libarchive_source.h"
#include "members/kinds/lzh_lhasa.h"

namespace {

// The decode buffer.
constexpr size_t kDataChunk = 256 * 1024;

void SetDate(struct archive_entry* e, DecodedMember& m) {
  if (!archive_entry_mtime_is_set(e)) return;
  time_t t = archive_entry_mtime(e);
  tm local{};
  if (localtime_r(&t, &local) == nullptr) return;
  m.Year = local.tm_year + 1900;
  m.Month = local.tm_mon + 1;
  m.Day = local.tm_mday;
}

bool RunBound(DecodeBound b) {
  return b == DecodeBound::RunBytes || b == DecodeBound::Seconds || b == DecodeBound::Stopped;
}

// Decodes the current entry's data; the CRC when all of it came and matched
// the declared size. Returns the bound that stopped it (None otherwise);
// `fatal` tells that libarchive cannot go on.
// With `kept`, the data is kept there while it fits in kKeptInMemory.
DecodeBound DecodeData(struct archive* a, struct archive_entry* e, DecodeBudget& budget,
                       std::vector<unsigned char>& buf, DecodedMember& m, bool& fatal,
                       KeptBytes kept) {
  const bool sized = archive_entry_size_is_set(e) && archive_entry_size(e) >= 0;
  const uint64_t declared = sized ? uint64_t(archive_entry_size(e)) : UINT64_MAX;
  DecodeItem item = budget.Begin(declared);
  uint32_t crc = 0;
  for (;;) {
    la_ssize_t k = archive_read_data(a, buf.data(), buf.size());
    if (k == 0) break;
    if (k < 0) {
      fatal = k == ARCHIVE_FATAL;
      m.Problem = LaErrorText(a);
      return DecodeBound::None;
    }
    DecodeBound b = budget.Take(item, uint64_t(k));
    if (b == DecodeBound::None) b = budget.CheckTime();
    if (b != DecodeBound::None) {
      m.Produced = item.Produced;
      m.Problem = budget.BoundText(b);
      return b;
    }
    if (m.Regular) crc = Crc32(crc, buf.data(), size_t(k));
    if (kept != nullptr && kept->size() + size_t(k) <= kKeptInMemory)
      kept->insert(kept->end(), buf.data(), buf.data() + k);
    else
      kept.reset();
  }
  m.Produced = item.Produced;
  m.Size = item.Produced;
  if (sized && m.Size != declared) {
    m.Problem = "holds " + std::to_string(m.Size) + " bytes, not the " + std::to_string(declared) +
                " its header states: damaged";
    return DecodeBound::None;
  }
  if (m.Regular) {
    m.HasCrc = true;
    m.Crc = crc;
    m.Data = std::move(kept);
  }
  return DecodeBound::None;
}

bool IsUnsupportedLzhMethod(const std::string& problem) {
  return problem.find("Unsupported lzh compression method") != std::string::npos;
}

}  // namespace

LaResult WalkWithLibarchive(ByteSource& src, uint64_t start, uint64_t end, unsigned formats,
                            DecodeBudget& budget, const LaReceiver& receive, const KeepName& keep) {
  LaResult res;
  end = std::min(end, src.Size());
  if (start >= end) return res;
  Utf8Locale utf8;
  LaArchivePtr owner = NewLaReader(formats);
  struct archive* a = owner.get();
  if (a == nullptr) {
    res.Detail = "no memory for the archive reader";
    return res;
  }
  LaRange range{&src, start, end, start, {}};
  if (OpenLaRange(a, range, true) != ARCHIVE_OK) {
    res.Detail = LaErrorText(a);
    return res;
  }
  std::vector<unsigned char> buf(kDataChunk);
  LzhFallback lzh(src, start, end);
  struct archive_entry* e = nullptr;
  uint64_t index = 0;
  uint64_t keptAll = 0;
  res.Status = LaStatus::Done;
  for (;; ++index) {
    int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      res.Status = index == 0 ? LaStatus::NotArchive : LaStatus::Damaged;
      res.Detail = LaErrorText(a);
      break;
    }
    DecodedMember m;
    m.Index = index;
    const char* name = archive_entry_pathname_utf8(e);
    if (name == nullptr) name = archive_entry_pathname(e);
    m.Name = name != nullptr ? name : "";
    m.Regular = archive_entry_filetype(e) == AE_IFREG && archive_entry_hardlink(e) == nullptr &&
                archive_entry_symlink(e) == nullptr;
    SetDate(e, m);
    bool fatal = false;
    DecodeBound b = DecodeBound::None;
    if (archive_entry_is_encrypted(e)) {
      m.Problem = "encrypted";
    } else {
      KeptBytes kept;
      if (m.Regular && keep && keptAll < kKeptInAll && keep(m.Name))
        kept = std::make_shared<std::vector<unsigned char>>();
      b = DecodeData(a, e, budget, buf, m, fatal, std::move(kept));
      if (m.Data != nullptr && m.Data->size() > kKeptInAll - keptAll) m.Data.reset();
      if (m.Data != nullptr) keptAll += m.Data->size();
      if (m.Regular && !m.HasCrc && b == DecodeBound::None && IsUnsupportedLzhMethod(m.Problem)) {
        fatal = false;
        b = lzh.Decode(index, uint64_t(archive_entry_size(e)), budget, m);
      }
    }
    if (!m.Regular) m.Problem.clear();
    if (!receive(m)) {
      res.Status = LaStatus::Stopped;
      break;
    }
    if (RunBound(b)) {
      res.Status = LaStatus::Bounded;
      res.Detail = budget.BoundText(b);
      break;
    }
    if (fatal) {
      res.Status = LaStatus::Damaged;
      res.Detail = m.Problem;
      break;
    }
  }
  return res;
}

LaResult ListWithLibarchive(ByteSource& src, uint64_t start, uint64_t end, unsigned formats,
                            DecodeBudget& budget, const LaReceiver& receive, const KeepName& keep) {
  if (LibarchiveMemoryBounded(src, start, formats))
    return WalkWithLibarchive(src, start, end, formats, budget, receive, keep);
  // The child walks the whole archive within the budget's bounds and writes
  // a record per member; the receiver runs here, on the records, once the
  // child has ended.
  auto job = [&](int fd) {
    std::string out;
    LaResult r = WalkWithLibarchive(src, start, end, formats, budget, [&](const DecodedMember& m) {
      PutMemberRecord(out, m);
      if (out.size() >= 65536) {
        if (!WriteAllToFd(fd, out)) return false;
        out.clear();
      }
      return true;
    }, keep);
    PutEndRecord(out, uint8_t(r.Status), r.Detail);
    (void)WriteAllToFd(fd, out);
  };
  ChildOutcome c = RunDecodeChild(job, budget.Limits().MemoryBytes, budget);
  LaResult res;
  if (!c.Started) {
    res.Status = LaStatus::Bounded;
    res.Detail = "could not start the decoding process";
    return res;
  }
  bool ended = false;
  res.Status = LaStatus::Damaged;
  size_t pos = 0;
  for (;;) {
    DecodedRecord rec;
    const RecordTake took = TakeRecord(c.Output, pos, rec);
    if (took == RecordTake::End) {
      if (rec.Status > uint8_t(LaStatus::NotArchive)) break;
      res.Status = LaStatus(rec.Status);
      res.Detail = rec.Detail;
      ended = true;
      break;
    }
    if (took != RecordTake::Member) break;
    // The child counted these bytes in its copy of the budget; count them here.
    DecodeItem item = budget.Begin(UINT64_MAX);
    (void)budget.Take(item, rec.Member.Produced);
    if (!receive(rec.Member)) {
      res.Status = LaStatus::Stopped;
      return res;
    }
  }
  if (ended) return res;
  if (c.TimedOut) {
    res.Status = LaStatus::Bounded;
    res.Detail = budget.BoundText(budget.CheckTime());
  } else if (c.MemoryOut || c.Signal == SIGSEGV || c.Signal == SIGABRT || c.Signal == SIGKILL) {
    res.Status = LaStatus::Bounded;
    res.Detail = budget.BoundText(DecodeBound::Memory);
  } else {
    res.Detail = "the decoding process ended early";
  }
  return res;
}

