// See nested_archive.h.
#include "members/nested_archive.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dos/bytes.h"
#include "dos/crc32.h"
#include "dos/dir_ops.h"
#include "dos/extract.h"
#include "dos/work_dir.h"
#include "members/zip/zip_inflate.h"

namespace {

// One nested archive stays in memory up to this size, all of them together
// up to kHeldInMemory; beyond, a file of the work directory holds it.
constexpr uint64_t kInMemory = kKeptInMemory;
constexpr uint64_t kHeldInMemory = kKeptInAll;
// Stored and packed bytes are copied in pieces of this size, so OpenStored can ask the budget and
// the clock between two pieces of a large member.
constexpr size_t kPiece = 64 * 1024;
constexpr uint32_t kFull32 = 0xFFFFFFFFu;

NestedOutcome Outcome(NestedOutcome::Kind what, DecodeBound bound = DecodeBound::None) {
  NestedOutcome o;
  o.What = what;
  o.Bound = bound;
  return o;
}

}  // namespace

// used_ is set only once the directory exists, so a failed attempt is tried again by the next
// archive, and WorkDirUsed() tells the pass whether there is a directory to remove.
bool NestedStore::EnsureWorkDir() {
  if (used_) return true;
  if (MakeWorkDir(workDir_) != 0) return false;
  used_ = true;
  return true;
}

// The counter is shared by all archives of the store and by all extensions, so no number comes
// twice: a ".ONE" file may be 1 and the ".ZIP" made from it 2. Only the name is made here, not the
// file.
std::string NestedStore::NewFileName(const char* ext) {
  return workDir_ + "\\" + std::to_string(++files_) + ext;
}

// The smaller of two rooms: what this archive may still hold and what all live archives together
// may. Each difference is taken only when positive, since unsigned values would wrap. With limits
// of 100 and 300, an archive holding 90 while Held is 295 gets min(10, 5) = 5.
uint64_t NestedStore::MemoryRoom(uint64_t own) const {
  const uint64_t all = std::min(kHeldInMemory, budget_.Limits().MemoryBytes);
  return std::min(kInMemory > own ? kInMemory - own : 0, all > Held ? all - Held : 0);
}

// Both handles are closed before the file is deleted, and the directory goes last. Only a file
// marked by ownFile_ is deleted, which keeps the upload in place. The min() keeps Held from
// wrapping below zero.
NestedArchive::~NestedArchive() {
  src_.Close();
  out_.Close();
  store_.Held -= std::min<uint64_t>(store_.Held, bytes_.size());
  if (ownFile_) (void)DeleteFile(1, fileName_);
  if (!dirName_.empty()) (void)RemoveDir(dirName_);
}

// ownFile_ stays false here, so the destructor closes the upload but does not delete it.
bool NestedArchive::OpenUpload(const std::string& uploadName) {
  fileName_ = uploadName;
  return src_.OpenFile(uploadName, false) == 0;
}

// An empty fileName_ is the sign that the archive lives in bytes_; every method here that chooses
// between memory and file relies on it. The status starts as a failure.
int16_t NestedArchive::Walk(ArcReader& r) {
  int16_t status = -1;
  if (fileName_.empty())
    ArcOpenBuffer(r, bytes_, ArcKind::Zip, "*.*", status);
  else
    ArcFindFirst(r, fileName_, "*.*", status, /*noFollow=*/true);
  return status;
}

NestedOutcome NestedArchive::OpenMember(NestedArchive& parent, uint64_t pos,
                                        const std::string& name, int occurrence,
                                        TappedMember* tapped) {
  const char* pkunzip = std::getenv("PKUNZIP");
  // A variable that is set but empty counts as not set. On this path the bytes do not pass through
  // this process, so the tap is told why it gets none.
  if (pkunzip != nullptr && *pkunzip != '\0') {
    if (tapped != nullptr) tapped->Cut("written by " + ExtractorProgram());
    return ByName(parent, name, occurrence);
  }
  if (pos == kNoPosition) return Outcome(NestedOutcome::Damaged);
  return Decode(parent, pos, tapped);
}

// Moves an archive that outgrew its memory into a file. On success bytes_ is empty, out_ is open
// and written_ counts what was moved. On failure either noWorkDir_ or spillBound_ is set, and the
// callers turn that into NoWorkDir or Limited.
bool NestedArchive::Spill() {
  if (!store_.EnsureWorkDir()) {
    noWorkDir_ = true;
    return false;
  }
  fileName_ = store_.NewFileName(".ZIP");
  out_.SetNoFollow(true);
  if (out_.Open(fileName_, OpenMode::Binary) != FileError::None) {
    // Cleared because a name left here would make the archive count as held in a file.
    fileName_.clear();
    noWorkDir_ = true;
    return false;
  }
  // Set before the first write, so that a file left incomplete by a failure below is still deleted
  // by the destructor.
  ownFile_ = true;
  written_ = 0;
  if (!bytes_.empty()) {
    if (store_.Budget().CheckDisk(out_.Fd(), bytes_.size()) != DecodeBound::None) {
      spillBound_ = DecodeBound::DiskMargin;
      return false;
    }
    if (out_.WriteAt(1, bytes_.data(), bytes_.size()) != FileError::None) {
      spillBound_ = DecodeBound::DiskMargin;
      return false;
    }
    written_ = bytes_.size();
  }
  store_.Held -= std::min<uint64_t>(store_.Held, bytes_.size());
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity although
  // Held no longer counts it.
  std::vector<unsigned char>().swap(bytes_);
  return true;
}

// Takes the next piece of decoded bytes. Once out_ is open each further piece goes to the file, so
// the archive is never split between memory and disk. The piece that no longer fits triggers Spill
// and is then written behind the moved bytes.
bool NestedArchive::Append(const unsigned char* p, size_t n) {
  if (!out_.IsOpen()) {
    if (n <= store_.MemoryRoom(bytes_.size())) {
      bytes_.insert(bytes_.end(), p, p + n);
      store_.Held += n;
      return true;
    }
    if (!Spill()) return false;
  }
  // WriteAt counts positions from 1: after 65536 bytes the next piece goes to 65537.
  if (store_.Budget().CheckDisk(out_.Fd(), n) != DecodeBound::None ||
      out_.WriteAt(int64_t(written_) + 1, p, n) != FileError::None) {
    spillBound_ = DecodeBound::DiskMargin;
    return false;
  }
  written_ += n;
  return true;
}

// The last step of each way to open a member. The output is closed first, so that src_ reads a
// finished file.
NestedOutcome NestedArchive::OpenWritten() {
  out_.Close();
  if (fileName_.empty())
    src_.OpenBuffer(bytes_);
  else if (src_.OpenFile(fileName_, true) != 0)
    return Outcome(NestedOutcome::Damaged);
  return Outcome(NestedOutcome::Opened);
}

NestedOutcome NestedArchive::OpenKept(std::vector<unsigned char>&& bytes) {
  bytes_ = std::move(bytes);
  // MemoryRoom is not asked, as the bytes are in memory already. Should Held pass the shared
  // limit, MemoryRoom yields 0 and archives decoded later go to files.
  store_.Held += bytes_.size();
  return OpenWritten();
}

NestedOutcome NestedArchive::OpenStored(NestedArchive& parent, uint64_t pos, uint64_t size,
                                        uint32_t crc, TappedMember* tapped) {
  ByteSource& src = parent.src_;
  // Written as a subtraction because pos + size could wrap. In a source of 1000 bytes, pos 900
  // leaves 100, so a size of 200 is Damaged.
  if (pos > src.Size() || size > src.Size() - pos) return Outcome(NestedOutcome::Damaged);
  DecodeBudget& budget = store_.Budget();
  DecodeItem item = budget.Begin(size);
  uint32_t got = 0;
  for (uint64_t done = 0; done < size; done += kPiece) {
    const size_t len = size_t(std::min<uint64_t>(kPiece, size - done));
    // The budget is charged before the piece is read, so a piece beyond a bound reaches neither
    // the tap nor the archive.
    DecodeBound b = budget.Take(item, len);
    if (b == DecodeBound::None) b = budget.CheckTime();
    if (b != DecodeBound::None) return Outcome(NestedOutcome::Limited, b);
    const unsigned char* p = src.Get(pos + done, len);
    if (p == nullptr) return Outcome(NestedOutcome::Damaged);
    got = Crc32(got, p, len);
    if (tapped != nullptr) tapped->Bytes(p, len);
    if (!Append(p, len))
      return noWorkDir_ ? Outcome(NestedOutcome::NoWorkDir) : Outcome(NestedOutcome::Limited, spillBound_);
  }
  // The tap has seen every byte by now, so the member is whole for it even when the CRC below
  // disagrees. A size of 0 skips the loop and needs a stored CRC of 0.
  if (tapped != nullptr) tapped->Whole();
  if (got != crc) return Outcome(NestedOutcome::Damaged);
  return OpenWritten();
}

NestedOutcome NestedArchive::Decode(NestedArchive& parent, uint64_t pos, TappedMember* tapped) {
  InflateResult r = ZipInflateMember(parent.src_, parent.central_, pos, store_.Budget(),
                                     [this, tapped](const unsigned char* p, size_t n) {
                                       if (tapped != nullptr) tapped->Bytes(p, n);
                                       return Append(p, n);
                                     });
  if (tapped != nullptr && r.Status == InflateStatus::Ok) tapped->Whole();
  if (tapped != nullptr && r.Status == InflateStatus::Unsupported)
    tapped->Cut("its method is decoded by " + ExtractorProgram());
  switch (r.Status) {
    case InflateStatus::Ok:
      // An Ok status does not vouch for the content: the CRC of the decoded bytes is compared
      // here, before anything is opened.
      if (r.Crc != r.StoredCrc) return Outcome(NestedOutcome::Damaged);
      return OpenWritten();
    case InflateStatus::NoHeader:
    case InflateStatus::Damaged: return Outcome(NestedOutcome::Damaged);
    case InflateStatus::Bound: return Outcome(NestedOutcome::Limited, r.Bound);
    case InflateStatus::SinkFailed:
      if (noWorkDir_) return Outcome(NestedOutcome::NoWorkDir);
      return Outcome(NestedOutcome::Limited, spillBound_);
    case InflateStatus::Unsupported: return External(parent, pos);
  }
  return Outcome(NestedOutcome::Damaged);
}

// A method this process does not decode: the member's header and packed
// bytes are copied into an archive of their own under the name "M", which
// the external extractor then writes out. So the extractor never matches a
// stored name, and the bounds of the run become its limits.
NestedOutcome NestedArchive::External(NestedArchive& parent, uint64_t pos) {
  DecodeBudget& budget = store_.Budget();
  ByteSource& src = parent.src_;
  const unsigned char* hp = src.Get(pos, kZipLocalHeaderSize);
  if (hp == nullptr) return Outcome(NestedOutcome::Damaged);
  unsigned char h[kZipLocalHeaderSize];
  // Copied, so that the header fields stay at hand while src is read again below.
  std::memcpy(h, hp, sizeof h);
  // Without the extractor the member stays unchecked, which is said as such.
  if (FindExtractor().empty()) {
    NestedOutcome none = Outcome(NestedOutcome::NoExtractor);
    none.Method = Get16Le(h + 8);
    return none;
  }
  const uint64_t n = Get16Le(h + 26), e = Get16Le(h + 28);
  // The sizes and the CRC come from here and not from h, since a ZIP local header with flag bit 3
  // may hold zeros in their place.
  ZipMemberFacts f = ZipResolveMember(src, parent.central_, pos, h);
  // The data follows the name and the extra field: for a header at 100 with a name of 8 and an
  // extra field of 20, 100 + 30 + 8 + 20 = 158.
  const uint64_t dataStart = pos + kZipLocalHeaderSize + n + e;
  // The new archive has 32-bit fields and adds exactly 100 bytes to the packed data: 31 for the
  // local header with its name, 47 for the directory entry, 22 for the end record.
  if (f.Packed >= kFull32 - 100 || f.Unpacked >= kFull32 || dataStart > src.Size() ||
      f.Packed > src.Size() - dataStart)
    return Outcome(NestedOutcome::Damaged);
  if (!store_.EnsureWorkDir()) return Outcome(NestedOutcome::NoWorkDir);

  const std::string mini = store_.NewFileName(".ONE");
  DosFile m;
  m.SetNoFollow(true);
  if (m.Open(mini, OpenMode::Binary) != FileError::None) return Outcome(NestedOutcome::NoWorkDir);
  // Bit 3 announces a data descriptor behind the data. None is copied, and the header written here
  // holds the real sizes, so the bit is cleared: 0x0808 becomes 0x0800.
  const uint16_t flags = uint16_t(Get16Le(h + 6) & ~0x0008u);
  std::string head;
  Append32Le(head, 0x04034B50);
  Append16Le(head, 20);
  Append16Le(head, flags);
  Append16Le(head, Get16Le(h + 8));
  Append32Le(head, Get32Le(h + 10));  // time and date
  Append32Le(head, f.Crc);
  Append32Le(head, uint32_t(f.Packed));
  Append32Le(head, uint32_t(f.Unpacked));
  Append16Le(head, 1);
  Append16Le(head, 0);
  head += 'M';
  // The 128 bytes cover the 69 of the directory entry and end record written last.
  bool ok = budget.CheckDisk(m.Fd(), head.size() + f.Packed + 128) == DecodeBound::None &&
            m.WriteAt(1, head.data(), head.size()) == FileError::None;
  uint64_t at = head.size();
  for (uint64_t done = 0; ok && done < f.Packed; done += kPiece) {
    const size_t len = size_t(std::min<uint64_t>(kPiece, f.Packed - done));
    const unsigned char* p = src.Get(dataStart + done, len);
    ok = p != nullptr && m.WriteAt(int64_t(at) + 1, p, len) == FileError::None;
    at += len;
  }
  std::string tail;
  Append32Le(tail, 0x02014B50);
  Append16Le(tail, 20);
  Append16Le(tail, 20);
  Append16Le(tail, flags);
  Append16Le(tail, Get16Le(h + 8));
  Append32Le(tail, Get32Le(h + 10));
  Append32Le(tail, f.Crc);
  Append32Le(tail, uint32_t(f.Packed));
  Append32Le(tail, uint32_t(f.Unpacked));
  Append16Le(tail, 1);
  for (int i = 0; i < 4; ++i) Append16Le(tail, 0);  // extra, comment, disk, internal
  Append32Le(tail, 0);                                  // external attributes
  Append32Le(tail, 0);                                  // local header offset
  tail += 'M';
  // Taken before the end record joins the same string, so it counts the directory entry alone.
  const uint32_t dirSize = uint32_t(tail.size());
  Append32Le(tail, 0x06054B50);
  Append32Le(tail, 0);
  Append16Le(tail, 1);
  Append16Le(tail, 1);
  Append32Le(tail, dirSize);
  // After the copy loop `at` is the offset just behind the packed data, where the directory
  // starts.
  Append32Le(tail, uint32_t(at));
  Append16Le(tail, 0);
  ok = ok && m.WriteAt(int64_t(at) + 1, tail.data(), tail.size()) == FileError::None;

  DecodeItem item = budget.Begin(f.Unpacked);
  ExtractLimits limits;
  // limitedBy remembers which bound set the cap. With 10 MB declared and 4 MB left for the run,
  // the cap is 4 MB and a failed extraction is reported as Limited by RunBytes; if the declared
  // size stays the smallest, it is reported as Damaged.
  DecodeBound limitedBy = DecodeBound::DeclaredSize;
  uint64_t cap = item.Declared;
  auto tighten = [&](uint64_t v, DecodeBound b) {
    if (v < cap) cap = v, limitedBy = b;
  };
  tighten(budget.Limits().ArchiveBytes, DecodeBound::ArchiveBytes);
  tighten(budget.RunBytesLeft(), DecodeBound::RunBytes);
  // Asked while m is still open, because it needs the descriptor, and after the small archive has
  // taken its own space.
  tighten(budget.DiskBytesLeft(m.Fd()), DecodeBound::DiskMargin);
  m.Close();
  limits.Seconds = budget.SecondsLeft();
  if (!ok) {
    (void)DeleteFile(1, mini);
    return Outcome(NestedOutcome::Limited, DecodeBound::DiskMargin);
  }
  if (limits.Seconds == 0 || budget.CheckTime() != DecodeBound::None) {
    (void)DeleteFile(1, mini);
    return Outcome(NestedOutcome::Limited, budget.CheckTime());
  }
  // One byte more than allowed may be written, so that an extractor stopped
  // there tells a member that passes the bound from one that fits exactly.
  limits.FileBytes = cap + 1;
  fileName_ = store_.NewFileName(".ZIP");
  const bool extracted = ExtractSoleMember(mini, "M", fileName_, limits);
  (void)DeleteFile(1, mini);
  if (!extracted) {
    fileName_.clear();
    if (budget.CheckTime() != DecodeBound::None) return Outcome(NestedOutcome::Limited, budget.CheckTime());
    if (limitedBy != DecodeBound::DeclaredSize) return Outcome(NestedOutcome::Limited, limitedBy);
    return Outcome(NestedOutcome::Damaged);
  }
  ownFile_ = true;
  NestedOutcome opened = OpenWritten();
  if (opened.What != NestedOutcome::Opened) return opened;
  // The extractor's output did not pass through Append, so its real size is charged now. More than
  // the header declared means a damaged member, not a spent budget.
  DecodeBound b = budget.Take(item, src_.Size());
  if (b == DecodeBound::DeclaredSize) return Outcome(NestedOutcome::Damaged);
  if (b != DecodeBound::None) return Outcome(NestedOutcome::Limited, b);
  return opened;
}

// PKUNZIP takes an archive, a directory and a name: each nested archive is
// written into a directory of its own in the work directory.
NestedOutcome NestedArchive::ByName(NestedArchive& parent, const std::string& name, int occurrence) {
  DecodeBudget& budget = store_.Budget();
  // The extractor needs a file to read, so a parent held in memory cannot be used.
  if (parent.fileName_.empty()) return Outcome(NestedOutcome::Damaged);
  if (FindExtractor().empty()) return Outcome(NestedOutcome::NoExtractor);
  if (!store_.EnsureWorkDir()) return Outcome(NestedOutcome::NoWorkDir);
  if (budget.CheckTime() != DecodeBound::None) return Outcome(NestedOutcome::Limited, budget.CheckTime());
  std::string dir = store_.NewFileName("");
  if (MakeDir(dir) != 0) return Outcome(NestedOutcome::NoWorkDir);
  // Noted at once, so that the destructor attempts the removal on every later failure too.
  dirName_ = dir;
  ExtractLimits limits;
  limits.FileBytes = std::min(budget.Limits().ArchiveBytes, budget.RunBytesLeft()) + 1;
  limits.Seconds = budget.SecondsLeft();
  if (!ExtractMember(parent.fileName_, name, dir, occurrence, limits))
    return Outcome(NestedOutcome::Damaged);
  fileName_ = dir + "\\" + name;
  NestedOutcome opened = OpenWritten();
  if (opened.What != NestedOutcome::Opened) return opened;
  // No declared size is known on this path; the largest value leaves the other bounds to decide.
  DecodeItem item = budget.Begin(UINT64_MAX);
  DecodeBound b = budget.Take(item, src_.Size());
  if (b != DecodeBound::None) return Outcome(NestedOutcome::Limited, b);
  return opened;
}
