// See libarchive_reader.h.
#include "members/kinds/libarchive_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "dos/bytes.h"
#include "dos/crc32.h"
#include "members/decode/decode_child.h"
#include "members/kinds/lzh_lhasa.h"

namespace {

// Bytes handed to libarchive per read, and the decode buffer.
constexpr size_t kReadChunk = 256 * 1024;
constexpr size_t kDataChunk = 256 * 1024;
// The longest a header check of a compressed tar may take.
constexpr uint32_t kBidSeconds = 10;

// libarchive keeps the last block it was given until it asks for the next,
// while other readers (the LZH fallback) use the same source: each block is
// copied out of the source's window.
struct RangeReader {
  ByteSource* Src;
  uint64_t Start, End, Pos;
  std::vector<unsigned char> Block;
};

la_ssize_t ReadRange(struct archive*, void* data, const void** buf) {
  auto* r = static_cast<RangeReader*>(data);
  if (r->Pos >= r->End) return 0;
  size_t len = size_t(std::min<uint64_t>(kReadChunk, r->End - r->Pos));
  const unsigned char* p = r->Src->Get(r->Pos, len);
  if (p == nullptr) return -1;
  r->Block.assign(p, p + len);
  *buf = r->Block.data();
  r->Pos += len;
  return la_ssize_t(len);
}

la_int64_t SkipRange(struct archive*, void* data, la_int64_t request) {
  auto* r = static_cast<RangeReader*>(data);
  if (request <= 0) return 0;
  uint64_t n = std::min<uint64_t>(uint64_t(request), r->End - r->Pos);
  r->Pos += n;
  return la_int64_t(n);
}

la_int64_t SeekRange(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* r = static_cast<RangeReader*>(data);
  const int64_t size = int64_t(r->End - r->Start);
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(r->Pos - r->Start) : size;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return ARCHIVE_FATAL;
  int64_t to = base + offset;
  if (to < 0 || to > size) return ARCHIVE_FATAL;
  r->Pos = r->Start + uint64_t(to);
  return to;
}

// Names come out of libarchive converted to the thread's locale: UTF-8 for
// the duration of a walk, without touching the program's own locale.
class Utf8Locale {
 public:
  Utf8Locale() {
    loc_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (loc_ != nullptr) old_ = uselocale(loc_);
  }
  ~Utf8Locale() {
    if (loc_ == nullptr) return;
    uselocale(old_);
    freelocale(loc_);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t loc_ = nullptr;
  locale_t old_ = nullptr;
};

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveFree>;

ArchivePtr NewReader(unsigned formats) {
  ArchivePtr a(archive_read_new());
  if (!a) return a;
  struct archive* p = a.get();
  if (formats & kLa7z) archive_read_support_format_7zip(p);
  if (formats & kLaLzh) {
    archive_read_support_format_lha(p);
    archive_read_set_format_option(p, "lha", "hdrcharset", "CP437");
  }
  if (formats & kLaCab) {
    archive_read_support_format_cab(p);
    archive_read_set_format_option(p, "cab", "hdrcharset", "CP437");
  }
  if (formats & kLaIso) archive_read_support_format_iso9660(p);
  if (formats & kLaTar) {
    archive_read_support_format_tar(p);
    archive_read_support_filter_gzip(p);
    archive_read_support_filter_bzip2(p);
    archive_read_support_filter_xz(p);
    archive_read_support_filter_lzma(p);
    archive_read_support_filter_lzip(p);
    archive_read_support_filter_compress(p);
    archive_read_support_filter_zstd(p);
    archive_read_support_filter_lz4(p);
  }
  return a;
}

void SetDate(struct archive_entry* e, DecodedMember& m) {
  if (!archive_entry_mtime_is_set(e)) return;
  time_t t = archive_entry_mtime(e);
  tm local{};
  if (localtime_r(&t, &local) == nullptr) return;
  m.Year = local.tm_year + 1900;
  m.Month = local.tm_mon + 1;
  m.Day = local.tm_mday;
}

std::string ErrorText(struct archive* a) {
  const char* s = archive_error_string(a);
  return s != nullptr ? s : "unknown error";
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
      m.Problem = ErrorText(a);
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
  ArchivePtr owner = NewReader(formats);
  struct archive* a = owner.get();
  if (a == nullptr) {
    res.Detail = "no memory for the archive reader";
    return res;
  }
  RangeReader range{&src, start, end, start, {}};
  archive_read_set_callback_data(a, &range);
  archive_read_set_read_callback(a, ReadRange);
  archive_read_set_skip_callback(a, SkipRange);
  archive_read_set_seek_callback(a, SeekRange);
  if (archive_read_open1(a) != ARCHIVE_OK) {
    res.Detail = ErrorText(a);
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
      res.Detail = ErrorText(a);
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

// The child's results, one record each, little-endian:
//   'M' index(8) flags(1: regular 1, crc 2) crc(4) size(8) produced(8)
//       year(2) month(1) day(1) nameLen(4) name problemLen(4) problem
//       dataLen(4) data (the kept bytes)
//   'E' status(1) detailLen(4) detail                 (last record)
namespace {

void PutU(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
void PutText(std::string& out, const std::string& s) {
  PutU(out, s.size(), 4);
  out += s;
}

struct RecordReader {
  const std::string& In;
  size_t Pos = 0;
  bool Ok = true;
  uint64_t U(int bytes) {
    if (!Ok || In.size() - Pos < size_t(bytes)) {
      Ok = false;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(uint8_t(In[Pos + size_t(i)])) << (8 * i);
    Pos += size_t(bytes);
    return v;
  }
  std::string Text() {
    uint64_t n = U(4);
    if (!Ok || In.size() - Pos < n) {
      Ok = false;
      return {};
    }
    std::string s = In.substr(Pos, size_t(n));
    Pos += size_t(n);
    return s;
  }
};

}  // namespace

LaResult ListWithLibarchive(ByteSource& src, uint64_t start, uint64_t end, unsigned formats,
                            DecodeBudget& budget, const LaReceiver& receive, const KeepName& keep) {
  if (LibarchiveMemoryBounded(src, start, formats))
    return WalkWithLibarchive(src, start, end, formats, budget, receive, keep);
  // The receiver runs in this process, after the child: it may stop the
  // walk, so the child stops by itself after what a table can take.
  auto job = [&](int fd) {
    std::string out;
    LaResult r = WalkWithLibarchive(src, start, end, formats, budget, [&](const DecodedMember& m) {
      out.push_back('M');
      PutU(out, m.Index, 8);
      PutU(out, (m.Regular ? 1u : 0u) | (m.HasCrc ? 2u : 0u), 1);
      PutU(out, m.Crc, 4);
      PutU(out, m.Size, 8);
      PutU(out, m.Produced, 8);
      PutU(out, uint64_t(uint16_t(m.Year)), 2);
      PutU(out, uint64_t(m.Month), 1);
      PutU(out, uint64_t(m.Day), 1);
      PutText(out, m.Name);
      PutText(out, m.Problem);
      PutU(out, m.Data != nullptr ? m.Data->size() : 0, 4);
      if (m.Data != nullptr) out.append(m.Data->begin(), m.Data->end());
      if (out.size() >= 65536) {
        if (!WriteAllToFd(fd, out)) return false;
        out.clear();
      }
      return true;
    }, keep);
    out.push_back('E');
    PutU(out, uint64_t(r.Status), 1);
    PutText(out, r.Detail);
    (void)WriteAllToFd(fd, out);
  };
  ChildOutcome c = RunDecodeChild(job, budget.Limits().MemoryBytes, budget);
  LaResult res;
  if (!c.Started) {
    res.Status = LaStatus::Bounded;
    res.Detail = "could not start the decoding process";
    return res;
  }
  RecordReader in{c.Output};
  bool ended = false;
  res.Status = LaStatus::Damaged;
  while (in.Ok && in.Pos < c.Output.size()) {
    char tag = c.Output[in.Pos++];
    if (tag == 'E') {
      uint64_t st = in.U(1);
      std::string detail = in.Text();
      if (!in.Ok || st > uint64_t(LaStatus::NotArchive)) break;
      res.Status = LaStatus(st);
      res.Detail = detail;
      ended = true;
      break;
    }
    if (tag != 'M') break;
    DecodedMember m;
    m.Index = in.U(8);
    uint64_t flags = in.U(1);
    m.Regular = flags & 1;
    m.HasCrc = flags & 2;
    m.Crc = uint32_t(in.U(4));
    m.Size = in.U(8);
    m.Produced = in.U(8);
    m.Year = int(in.U(2));
    m.Month = int(in.U(1));
    m.Day = int(in.U(1));
    m.Name = in.Text();
    m.Problem = in.Text();
    std::string data = in.Text();
    if (!in.Ok || data.size() > kKeptInMemory) break;
    if (!data.empty()) m.Data = std::make_shared<std::vector<unsigned char>>(data.begin(), data.end());
    // The child counted these bytes in its copy of the budget; count them here.
    DecodeItem item = budget.Begin(UINT64_MAX);
    (void)budget.Take(item, m.Produced);
    if (!receive(m)) {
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

// ---- header checks ----

namespace {

constexpr unsigned char k7zSig[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};

// 7z start header:
//   OFFSET  SIZE  FIELD
//      0      6   signature 37 7A BC AF 27 1C
//      6      2   format version (major 0)
//      8      4   CRC-32 of the 20 bytes at 12
//     12      8   next header offset (from byte 32)
//     20      8   next header size
//     28      4   next header CRC-32
constexpr size_t k7zStartHeader = 6 + 2 + 4 + 8 + 8 + 4;
static_assert(k7zStartHeader == 32);

}  // namespace

bool Bid7z(ByteSource& src, uint64_t pos) {
  const unsigned char* h = src.Get(pos, k7zStartHeader);
  if (h == nullptr || std::memcmp(h, k7zSig, 6) != 0 || h[6] != 0) return false;
  if (Crc32(0, h + 12, 20) != Get32Le(h + 8)) return false;
  const uint64_t next = uint64_t(Get32Le(h + 12)) | uint64_t(Get32Le(h + 16)) << 32;
  const uint64_t size = uint64_t(Get32Le(h + 20)) | uint64_t(Get32Le(h + 24)) << 32;
  const uint64_t room = src.Size() - pos - k7zStartHeader;
  return next <= room && size <= room - next;
}

// LZH level 0/1 header: size(1) checksum(1) method(5) packed(4) original(4)
// time(4) attribute(1) level(1) ...; the checksum is the byte sum of the
// `size` bytes from offset 2. Level 2: a 16-bit total size in place of the
// first two bytes; level 3: the 16-bit word size 4.
bool BidLzh(ByteSource& src, uint64_t pos) {
  const unsigned char* h = src.Get(pos, 22);
  if (h == nullptr || h[2] != '-' || h[3] != 'l' || h[6] != '-') return false;
  if (h[4] != 'h' && h[4] != 'z') return false;
  const unsigned level = h[20];
  if (level == 0 || level == 1) {
    const size_t size = h[0];
    if (size < 20) return false;
    const unsigned char* all = src.Get(pos, size + 2);
    if (all == nullptr) return false;
    unsigned sum = 0;
    for (size_t i = 2; i < size + 2; ++i) sum += all[i];
    return uint8_t(sum) == h[1];
  }
  if (level == 2) return Get16Le(h) >= 26;
  if (level == 3) return Get16Le(h) == 4;
  return false;
}

// CAB header: "MSCF", reserved 0 (4), cabinet size (4), reserved 0 (4),
// first file entry offset (4), reserved 0 (4), version minor 3, major 1,
// folders (2), files (2), ...
bool BidCab(ByteSource& src, uint64_t pos) {
  const unsigned char* h = src.Get(pos, 36);
  if (h == nullptr || std::memcmp(h, "MSCF", 4) != 0) return false;
  if (Get32Le(h + 4) != 0 || Get32Le(h + 12) != 0 || Get32Le(h + 20) != 0) return false;
  if (h[24] != 3 || h[25] != 1) return false;
  const uint32_t size = Get32Le(h + 8), files = Get32Le(h + 16);
  return size >= 36 && files >= 36 && files < size && Get16Le(h + 26) > 0;
}

// ISO 9660: the primary volume descriptor (type 1, "CD001", version 1) in
// the sixteenth 2048-byte sector.
bool BidIso(ByteSource& src, uint64_t pos) {
  const unsigned char* h = src.Get(pos + 16 * 2048, 7);
  return h != nullptr && h[0] == 1 && std::memcmp(h + 1, "CD001", 5) == 0 && h[6] == 1;
}

namespace {

// A tar header's checksum: the byte sum of its 512 bytes with the checksum
// field (8 bytes at 148, octal) taken as blanks.
bool TarHeaderAt(const unsigned char* h) {
  unsigned long stored = 0;
  int digits = 0;
  for (int i = 148; i < 156; ++i) {
    if (h[i] >= '0' && h[i] <= '7') {
      stored = stored * 8 + unsigned(h[i] - '0');
      ++digits;
    } else if (h[i] != ' ' && h[i] != 0) {
      return false;
    } else if (digits > 0) {
      break;
    }
  }
  if (digits == 0) return false;
  unsigned long sum = 0;
  for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
  return sum == stored && h[0] != 0;
}

// The compressed streams a tar may come in, by their first bytes. Gzip,
// bzip2, compress and lz4 decoders hold a few MiB at most; xz, lzip and zstd
// streams declare the dictionary or window their decoder allocates.
enum class Stream { None, Bounded, Declared };

Stream StreamOf(const unsigned char* h) {
  static const struct {
    const char* bytes;
    size_t len;
    Stream kind;
  } kMagic[] = {{"\x1F\x8B\x08", 3, Stream::Bounded},         {"BZh", 3, Stream::Bounded},
                {"\x1F\x9D", 2, Stream::Bounded},              {"\x04\x22\x4D\x18", 4, Stream::Bounded},
                {"\xFD" "7zXZ\x00", 6, Stream::Declared},       {"LZIP", 4, Stream::Declared},
                {"\x28\xB5\x2F\xFD", 4, Stream::Declared}};
  for (const auto& m : kMagic)
    if (std::memcmp(h, m.bytes, m.len) == 0) return m.kind;
  return Stream::None;
}

// True when the first header of the tar stream at `pos` decodes as one.
bool TarFirstHeader(ByteSource& src, uint64_t pos) {
  Utf8Locale utf8;
  ArchivePtr owner = NewReader(kLaTar);
  struct archive* a = owner.get();
  if (a == nullptr) return false;
  RangeReader range{&src, pos, src.Size(), pos, {}};
  archive_read_set_callback_data(a, &range);
  archive_read_set_read_callback(a, ReadRange);
  archive_read_set_skip_callback(a, SkipRange);
  if (archive_read_open1(a) != ARCHIVE_OK) return false;
  struct archive_entry* e = nullptr;
  const int r = archive_read_next_header(a, &e);
  return (r == ARCHIVE_OK || r == ARCHIVE_WARN) && archive_filter_code(a, 0) != ARCHIVE_FILTER_NONE;
}

}  // namespace

bool BidTar(ByteSource& src, uint64_t pos) {
  const unsigned char* h = src.Get(pos, 512);
  if (h != nullptr && TarHeaderAt(h)) return true;
  h = src.Get(pos, 6);
  const Stream stream = h != nullptr ? StreamOf(h) : Stream::None;
  if (stream == Stream::None) return false;
  // A compressed stream is a tar when its first header decodes as one; the
  // header is read and nothing else, in a child for a stream that may ask
  // for any amount of memory.
  if (stream == Stream::Bounded) return TarFirstHeader(src, pos);
  DecodeLimits limits;
  limits.Seconds = kBidSeconds;
  DecodeBudget budget(limits);
  ChildOutcome c = RunDecodeChild(
      [&](int fd) {
        if (TarFirstHeader(src, pos)) (void)WriteAllToFd(fd, "1");
      },
      limits.MemoryBytes, budget);
  return c.Completed && c.Output == "1";
}

bool LibarchiveMemoryBounded(ByteSource& src, uint64_t start, unsigned formats) {
  if (formats & kLa7z) return false;
  if (!(formats & kLaTar)) return true;
  const unsigned char* h = src.Get(start, 512);
  if (h != nullptr && TarHeaderAt(h)) return true;
  h = src.Get(start, 6);
  return h != nullptr && StreamOf(h) == Stream::Bounded;
}
