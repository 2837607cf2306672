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
#include "members/base/member_table.h"
#include "members/decode/decode_child.h"
#include "members/decode/decoded_records.h"
#include "members/kinds/libarchive_bids.h"
#include "members/kinds/libarchive_source.h"
#include "members/kinds/lzh_lhasa.h"

namespace {

// The decode buffer.
constexpr size_t kDataChunk = 256 * 1024;
// No table holds more identified members than this: a child that found them
// has nothing more to give.
constexpr int kMemberRowsAtMost = kMemberRows;

void SetDate(struct archive_entry* e, DecodedMember& m) {
  if (!archive_entry_mtime_is_set(e)) return;
  time_t t = archive_entry_mtime(e);
  tm local{};
  if (localtime_r(&t, &local) == nullptr) return;
  m.Year = local.tm_year + 1900;
  m.Month = local.tm_mon + 1;
  m.Day = local.tm_mday;
}

// libarchive's texts for data that decoded but fails the archive's own
// check, as opposed to data that does not decode.
bool IsCheckError(const std::string& text) {
  return text.find("bad CRC") != std::string::npos || text.find("data CRC error") != std::string::npos ||
         text.find("File CRC error") != std::string::npos;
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
                       KeptBytes kept, const TappedMember& tapped) {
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
      // Decoded whole to its stated size, but its own check (7z's CRC-32,
      // LZH's CRC-16) fails: identified by the data it gave, with a line.
      if (m.Regular && sized && item.Produced == declared && IsCheckError(m.Problem)) {
        fatal = false;
        m.Produced = m.Size = item.Produced;
        m.HasCrc = true;
        m.Crc = crc;
        m.Problem = "its data fails the archive's own check (" + m.Problem +
                    ") - damaged, identified by its data";
        m.Data = std::move(kept);
      }
      return DecodeBound::None;
    }
    DecodeBound b = budget.Take(item, uint64_t(k));
    if (b == DecodeBound::None) b = budget.CheckTime();
    if (b != DecodeBound::None) {
      m.Produced = item.Produced;
      m.Problem = budget.BoundText(b);
      return b;
    }
    if (m.Regular) {
      crc = Crc32(crc, buf.data(), size_t(k));
      tapped.Bytes(buf.data(), size_t(k));
    }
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

// Reads what is left of the current entry's data (after a member cut at a
// bound, or an entry not decoded), counted in the run's budget and checked
// against its clock piece by piece, so that the next header is asked for only
// once the reader stands behind the data: where moving past it means
// decoding it, libarchive would otherwise do so unbounded. The run's bytes
// or its time end the walk (the bound is returned).
DecodeBound SkipRest(struct archive* a, DecodeBudget& budget, std::vector<unsigned char>& buf) {
  DecodeItem item;  // bounded by the run alone: the member's own bound has been told
  item.Cap = UINT64_MAX;
  for (;;) {
    la_ssize_t k = archive_read_data(a, buf.data(), buf.size());
    if (k <= 0) return DecodeBound::None;  // the end, or damage the next header tells
    DecodeBound b = budget.Take(item, uint64_t(k));
    if (b == DecodeBound::None) b = budget.CheckTime();
    if (b != DecodeBound::None) return b;
  }
}

// The name of an entry; one that converts neither way gets a printable
// stand-in, never an empty name (an empty deletion-list line reads as "all").
std::string EntryName(struct archive_entry* e, uint64_t index) {
  const char* name = archive_entry_pathname_utf8(e);
  if (name == nullptr) name = archive_entry_pathname(e);
  if (name != nullptr && *name != '\0') return name;
  return "_UNNAMED_" + std::to_string(index + 1);
}

bool IsUnsupportedLzhMethod(const std::string& problem) {
  return problem.find("Unsupported lzh compression method") != std::string::npos;
}

}  // namespace

LaResult WalkWithLibarchive(ByteSource& src, uint64_t start, uint64_t end, unsigned formats,
                            DecodeBudget& budget, const LaReceiver& receive, const KeepName& keep,
                            bool skipsDecode, const MemberTap& tap) {
  const MemberTap none;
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
    // Between entries: the run's deadline and a stop request end the walk.
    if (DecodeBound t = budget.CheckTime(); t != DecodeBound::None) {
      res.Status = LaStatus::Bounded;
      res.Detail = budget.BoundText(t);
      break;
    }
    int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      res.Status = index == 0 ? LaStatus::NotArchive : LaStatus::Damaged;
      res.Detail = LaErrorText(a);
      break;
    }
    DecodedMember m;
    m.Index = index;
    m.Name = EntryName(e, index);
    m.Regular = archive_entry_filetype(e) == AE_IFREG && archive_entry_hardlink(e) == nullptr &&
                archive_entry_symlink(e) == nullptr;
    SetDate(e, m);
    bool fatal = false;
    DecodeBound b = DecodeBound::None;
    if (archive_entry_is_encrypted(e)) {
      m.Problem = "encrypted";
      if (m.Regular) tap.NotDecoded(m.Name, m.Problem);
    } else {
      TappedMember tapped(m.Regular ? tap : none, m.Name);
      KeptBytes kept;
      if (m.Regular && keep && keptAll < kKeptInAll && keep(m.Name))
        kept = std::make_shared<std::vector<unsigned char>>();
      b = DecodeData(a, e, budget, buf, m, fatal, std::move(kept), tapped);
      if (m.Data != nullptr && m.Data->size() > kKeptInAll - keptAll) m.Data.reset();
      if (m.Data != nullptr) keptAll += m.Data->size();
      if (m.Regular && !m.HasCrc && b == DecodeBound::None && IsUnsupportedLzhMethod(m.Problem)) {
        fatal = false;
        b = lzh.Decode(index, uint64_t(archive_entry_size(e)), budget, m, tapped);
      }
      if (m.HasCrc)
        tapped.Whole();
      else
        tapped.Cut(m.Problem);
    }
    if (!m.Regular) m.Problem.clear();
    if (!receive(m)) {
      res.Status = LaStatus::Stopped;
      break;
    }
    if (!RunBound(b) && !fatal && skipsDecode) {
      const DecodeBound skip = SkipRest(a, budget, buf);
      if (skip != DecodeBound::None) b = skip;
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
                            DecodeBudget& budget, const LaReceiver& receive, const KeepName& keep,
                            const MemberTap& tap) {
  if (LibarchiveRunsHere(src, start, formats))
    return WalkWithLibarchive(src, start, end, formats, budget, receive, keep, false, tap);
  // The child walks the archive within the budget's bounds and writes a
  // record per member, at once for each identified one, so that what it
  // found stands when it is killed at the deadline; it ends by itself after
  // a table's worth of identified members. The receiver runs here on each
  // record as it comes: nothing more than one record is held.
  // With a tap, the child's members' bytes come as stream records before
  // each member's own record, which is then written at once too.
  auto job = [&](int fd) {
    std::string out;
    int identified = 0;
    RecordSink records(fd);
    const MemberTap childTap(tap.On() ? &records : nullptr, tap.Archive());
    LaResult r = WalkWithLibarchive(src, start, end, formats, budget, [&](const DecodedMember& m) {
      PutMemberRecord(out, m);
      const bool row = m.Regular && m.HasCrc && m.Crc != 0;
      if (row) ++identified;
      if (row || tap.On() || out.size() >= 65536) {
        if (!WriteAllToFd(fd, out)) return false;
        out.clear();
      }
      return records.Ok() && identified < kMemberRowsAtMost;
    }, keep, true, childTap);
    PutEndRecord(out, uint8_t(r.Status), r.Detail);
    (void)WriteAllToFd(fd, out);
  };
  LaResult res;
  res.Status = LaStatus::Damaged;
  bool ended = false;
  bool stopped = false;
  bool memberOpen = false;  // a member's bytes began and have not ended
  std::string pending;
  auto take = [&](std::string_view piece) {
    pending.append(piece);
    size_t pos = 0;
    for (;;) {
      DecodedRecord rec;
      const size_t at = pos;
      const RecordTake took = TakeRecord(pending, pos, rec);
      if (took == RecordTake::Incomplete) {
        pos = at;
        break;
      }
      if (took == RecordTake::End) {
        if (rec.Status <= uint8_t(LaStatus::NotArchive)) {
          res.Status = LaStatus(rec.Status);
          res.Detail = rec.Detail;
          ended = true;
        }
        return false;
      }
      if (took == RecordTake::Stream) {
        if (rec.Stream == 'B') memberOpen = true;
        if (rec.Stream == 'X') memberOpen = false;
        ReplayStreamRecord(rec, tap.Sink());
        continue;
      }
      if (took != RecordTake::Member) return false;
      // The child counted these bytes in its copy of the budget; count them here.
      DecodeItem item = budget.Begin(UINT64_MAX);
      (void)budget.Take(item, rec.Member.Produced);
      if (!receive(rec.Member)) {
        stopped = true;
        return false;
      }
    }
    pending.erase(0, pos);
    return true;
  };
  ChildOutcome c = RunDecodeChild(job, budget.Limits().MemoryBytes, budget, take);
  if (memberOpen) tap.End("the decoding process ended within it");
  if (!c.Started) {
    res.Status = LaStatus::Bounded;
    res.Detail = "could not start the decoding process";
    return res;
  }
  if (stopped) {
    res.Status = LaStatus::Stopped;
    return res;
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

