// See arc_pak_reader.h.
#include "members/kinds/arc_pak_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "dos/bytes.h"
#include "dos/crc32.h"
#include "members/decode/crc16_arc.h"
#include "members/kinds/arc_header.h"

namespace {

constexpr size_t kInChunk = 64 * 1024;
constexpr size_t kOutChunk = 64 * 1024;

// The packed bytes of one member, pulled from the source a chunk at a time.
class Input {
 public:
  Input(ByteSource& src, uint64_t pos, uint64_t len) : src_(src), pos_(pos), left_(len) {}
  // The next byte, or -1 at the end of the packed data (or a failed read).
  int Get() {
    if (avail_ == 0 && !Refill()) return -1;
    --avail_;
    return *p_++;
  }
  bool Failed() const { return failed_; }

 private:
  bool Refill() {
    if (left_ == 0) return false;
    size_t n = size_t(std::min<uint64_t>(left_, kInChunk));
    p_ = src_.Get(pos_, n);
    if (p_ == nullptr) {
      failed_ = true;
      left_ = 0;
      return false;
    }
    pos_ += n;
    left_ -= n;
    avail_ = n;
    return true;
  }
  ByteSource& src_;
  uint64_t pos_, left_;
  const unsigned char* p_ = nullptr;
  size_t avail_ = 0;
  bool failed_ = false;
};

// Where decoded bytes go: counted in the budget a chunk at a time, then
// summed into both checks. Put answers false once a bound is hit.
class Output {
 public:
  Output(DecodeBudget& budget, uint64_t declared)
      : budget_(budget), item_(budget.Begin(declared)) {}
  bool Put(unsigned char c) {
    buf_[n_++] = c;
    return n_ < kOutChunk || Flush();
  }
  bool Flush() {
    if (n_ == 0) return bound_ == DecodeBound::None;
    DecodeBound b = budget_.Take(item_, n_);
    if (b == DecodeBound::None) b = budget_.CheckTime();
    if (b != DecodeBound::None) {
      bound_ = b;
      n_ = 0;
      return false;
    }
    crc32_ = Crc32(crc32_, buf_, n_);
    crc16_ = Crc16Arc(crc16_, buf_, n_);
    if (Tapped != nullptr) Tapped->Bytes(buf_, n_);
    if (Kept != nullptr && Kept->size() + n_ <= kKeptInMemory)
      Kept->insert(Kept->end(), buf_, buf_ + n_);
    else
      Kept.reset();
    n_ = 0;
    return true;
  }
  DecodeBound Bound() const { return bound_; }
  uint64_t Produced() const { return item_.Produced; }
  uint32_t Crc32Value() const { return crc32_; }
  uint16_t Crc16Value() const { return crc16_; }
  KeptBytes Kept;  // when set, the bytes are kept there while they fit
  const TappedMember* Tapped = nullptr;  // when set, the bytes are handed on

 private:
  DecodeBudget& budget_;
  DecodeItem item_;
  DecodeBound bound_ = DecodeBound::None;
  unsigned char buf_[kOutChunk];
  size_t n_ = 0;
  uint32_t crc32_ = 0;
  uint16_t crc16_ = 0;
};

// Run-length stage: 90h n repeats the last byte n-1 more times; 90h 00 is
// a literal 90h (which does not become the byte to repeat).
class Unrle {
 public:
  explicit Unrle(Output& out) : out_(out) {}
  bool Put(unsigned char c) {
    if (!inRun_) {
      if (c == 0x90) {
        inRun_ = true;
        return true;
      }
      last_ = c;
      return out_.Put(c);
    }
    inRun_ = false;
    if (c == 0) return out_.Put(0x90);
    for (unsigned k = c; k > 1; --k)
      if (!out_.Put(last_)) return false;
    return true;
  }

 private:
  Output& out_;
  bool inRun_ = false;
  unsigned char last_ = 0;
};

// Outcome of one method's decoder before the checks.
enum class Step { Ok, Damaged, Bounded };

template <class Sink>
Step CopyAll(Input& in, Sink& sink) {
  for (int c; (c = in.Get()) >= 0;)
    if (!sink.Put(uint8_t(c))) return Step::Bounded;
  return in.Failed() ? Step::Damaged : Step::Ok;
}

// Squeezed: a 16-bit node count (< 257), then per node two 16-bit children;
// a child >= 0 is a node, a child < 0 the leaf -(value+1), value 256 the
// end (or the end of the packed data). Bits are taken lowest first.
Step Unsqueeze(Input& in, Unrle& sink) {
  constexpr int kEnd = 256;
  auto get16 = [&](int& v) {
    int lo = in.Get(), hi = in.Get();
    if (lo < 0 || hi < 0) return false;
    v = int(int16_t(uint16_t(lo | hi << 8)));
    return true;
  };
  int count = 0;
  if (!get16(count) || count < 0 || count > kEnd) return Step::Damaged;
  std::vector<int> child(size_t(std::max(count, 1)) * 2, -(kEnd + 1));
  for (int i = 0; i < count * 2; ++i) {
    int v = 0;
    if (!get16(v) || v >= count || v < -(kEnd + 1)) return Step::Damaged;
    child[size_t(i)] = v;
  }
  int bits = 0, byte = 0;
  for (;;) {
    int node = 0;
    while (node >= 0) {
      if (bits == 0) {
        // The packer may end the data without the end mark: the packed
        // size ends it as well (the stated size and CRC-16 check the rest).
        if ((byte = in.Get()) < 0) return in.Failed() ? Step::Damaged : Step::Ok;
        bits = 8;
      }
      node = child[size_t(node) * 2 + size_t(byte & 1)];
      byte >>= 1;
      --bits;
    }
    const int value = -(node + 1);
    if (value == kEnd) return Step::Ok;
    if (!sink.Put(uint8_t(value))) return Step::Bounded;
  }
}

// Crunched, methods 5 to 7: fixed 12-bit codes, two in three bytes (high
// bits first); a code is the place of its string in a 4096-entry table that
// the decoder fills as the packer did, by hashing (predecessor, follower).
class HashedLzw {
 public:
  explicit HashedLzw(bool newHash) : newHash_(newHash) {
    for (unsigned c = 0; c < 256; ++c) Add(kNoPred, uint8_t(c));
  }

  template <class Sink>
  Step Decode(Input& in, Sink& sink) {
    int code = Next(in);
    if (code < 0) return in.Failed() ? Step::Damaged : Step::Ok;
    if (!tab_[size_t(code)].Used || tab_[size_t(code)].Pred != kNoPred) return Step::Damaged;
    unsigned oldcode = unsigned(code);
    unsigned char finchar = tab_[oldcode].Foll;
    if (!sink.Put(finchar)) return Step::Bounded;
    std::vector<unsigned char> stack;
    stack.reserve(kSize);
    while ((code = Next(in)) >= 0) {
      const unsigned incode = unsigned(code);
      unsigned c = incode;
      bool known = tab_[c].Used;
      if (!known) c = oldcode;  // the string of the previous code and its first byte
      stack.clear();
      while (tab_[c].Pred != kNoPred) {
        if (stack.size() >= kSize) return Step::Damaged;
        stack.push_back(tab_[c].Foll);
        c = tab_[c].Pred;
      }
      finchar = tab_[c].Foll;
      if (!sink.Put(finchar)) return Step::Bounded;
      for (size_t i = stack.size(); i-- > 0;)
        if (!sink.Put(stack[i])) return Step::Bounded;
      if (!known && !sink.Put(finchar)) return Step::Bounded;
      Add(oldcode, finchar);
      oldcode = incode;
    }
    return in.Failed() ? Step::Damaged : Step::Ok;
  }

 private:
  static constexpr unsigned kSize = 4096;
  static constexpr unsigned kNoPred = 0xFFFF;
  struct Entry {
    bool Used = false;
    uint16_t Next = 0;
    unsigned Pred = 0;
    unsigned char Foll = 0;
  };

  unsigned Hash(unsigned pred, unsigned char foll) const {
    const uint64_t sum = (pred + foll) & 0xFFFF;
    if (newHash_) return unsigned((sum * 15073) & 0xFFF);
    const uint64_t x = sum | 0x0800;
    return unsigned(((x * x) >> 6) & 0xFFF);
  }

  // Where the packer put (pred, foll): its hash, or when that is taken, the
  // first free entry from 101 past the end of the collision chain there.
  void Add(unsigned pred, unsigned char foll) {
    if (used_ >= kSize) return;  // full: no entry is added any more
    unsigned at = Hash(pred, foll);
    if (tab_[at].Used) {
      while (tab_[at].Next != 0) at = tab_[at].Next;
      unsigned free = (at + 101) & 0xFFF;
      while (tab_[free].Used) free = (free + 1) & 0xFFF;
      tab_[at].Next = uint16_t(free);
      at = free;
    }
    tab_[at] = Entry{true, 0, pred, foll};
    ++used_;
  }

  int Next(Input& in) {
    if (half_) {
      half_ = false;
      int b = in.Get();
      if (b < 0) return -1;
      return int(held_ << 8 | unsigned(b));
    }
    int b0 = in.Get(), b1 = in.Get();
    if (b0 < 0 || b1 < 0) return -1;
    held_ = unsigned(b1) & 0x0F;
    half_ = true;
    return int(unsigned(b0) << 4 | unsigned(b1) >> 4);
  }

  bool newHash_;
  Entry tab_[kSize];
  unsigned used_ = 0;
  bool half_ = false;
  unsigned held_ = 0;
};

// Crunched (8) and squashed (9): codes of 9 bits growing to maxBits, lowest
// bits first, read in groups of eight codes as the Unix compress program
// writes them (a width change or a clear drops the rest of a group); code
// 256 clears the table.
template <class Sink>
Step DynamicLzw(Input& in, Sink& sink, unsigned maxBits) {
  constexpr unsigned kClear = 256, kFirst = 257, kInitBits = 9;
  const unsigned maxCodeMax = 1u << maxBits;
  std::vector<uint16_t> prefix(maxCodeMax, 0);
  std::vector<unsigned char> suffix(maxCodeMax, 0);
  for (unsigned c = 0; c < 256; ++c) suffix[c] = uint8_t(c);
  unsigned nBits = kInitBits, maxCode = (1u << nBits) - 1, freeEnt = kFirst;
  bool clearFlag = false;
  unsigned char group[16] = {};
  unsigned offset = 0, size = 0;  // in bits
  auto getCode = [&]() -> int {
    if (clearFlag || offset >= size || freeEnt > maxCode) {
      if (freeEnt > maxCode) {
        ++nBits;
        maxCode = nBits == maxBits ? maxCodeMax : (1u << nBits) - 1;
      }
      if (clearFlag) {
        nBits = kInitBits;
        maxCode = (1u << nBits) - 1;
        clearFlag = false;
      }
      unsigned got = 0;
      for (; got < nBits; ++got) {
        int b = in.Get();
        if (b < 0) break;
        group[got] = uint8_t(b);
      }
      if (got == 0 || got * 8 < nBits) return -1;
      offset = 0;
      size = got * 8 - (nBits - 1);
    }
    // A code spans at most three bytes of the group (the group has room
    // for the bytes past its end, which the mask drops).
    const unsigned at = offset >> 3;
    const uint32_t bits = uint32_t(group[at]) | uint32_t(group[at + 1]) << 8 | uint32_t(group[at + 2]) << 16;
    offset += nBits;
    return int((bits >> ((offset - nBits) & 7)) & ((1u << nBits) - 1));
  };
  int code = getCode();
  if (code < 0) return in.Failed() ? Step::Damaged : Step::Ok;
  if (code >= 256) return Step::Damaged;
  unsigned oldcode = unsigned(code);
  unsigned char finchar = uint8_t(code);
  if (!sink.Put(finchar)) return Step::Bounded;
  std::vector<unsigned char> stack;
  stack.reserve(maxCodeMax);
  while ((code = getCode()) >= 0) {
    if (unsigned(code) == kClear) {
      std::fill(prefix.begin(), prefix.begin() + 256, 0);
      clearFlag = true;
      freeEnt = kFirst - 1;
      if ((code = getCode()) < 0) break;
    }
    const unsigned incode = unsigned(code);
    unsigned c = incode;
    stack.clear();
    if (c >= freeEnt) {
      if (c > freeEnt) return Step::Damaged;
      stack.push_back(finchar);
      c = oldcode;
    }
    while (c >= 256) {
      if (stack.size() >= maxCodeMax || c >= maxCodeMax) return Step::Damaged;
      stack.push_back(suffix[c]);
      c = prefix[c];
    }
    finchar = suffix[c];
    stack.push_back(finchar);
    for (size_t i = stack.size(); i-- > 0;)
      if (!sink.Put(stack[i])) return Step::Bounded;
    if (freeEnt < maxCodeMax) {
      prefix[freeEnt] = uint16_t(oldcode);
      suffix[freeEnt] = finchar;
      ++freeEnt;
    }
    oldcode = incode;
  }
  return in.Failed() ? Step::Damaged : Step::Ok;
}

}  // namespace

ArcDecoded ArcDecodeMember(ByteSource& src, uint64_t pos, uint64_t packed, unsigned method,
                           uint64_t declared, uint16_t crc16, DecodeBudget& budget, bool keep,
                           const TappedMember* tapped) {
  ArcDecoded r;
  if (method < 1 || method > 9) {
    r.Status = ArcDecodeStatus::Unsupported;
    return r;
  }
  Input in(src, pos, packed);
  auto out = std::make_unique<Output>(budget, declared);
  if (keep) out->Kept = std::make_shared<std::vector<unsigned char>>();
  out->Tapped = tapped;
  Unrle unrle(*out);
  Step step = Step::Damaged;
  switch (method) {
    case 1:
    case 2: step = CopyAll(in, *out); break;
    case 3: step = CopyAll(in, unrle); break;
    case 4: step = Unsqueeze(in, unrle); break;
    case 5: step = std::make_unique<HashedLzw>(false)->Decode(in, *out); break;
    case 6: step = std::make_unique<HashedLzw>(false)->Decode(in, unrle); break;
    case 7: step = std::make_unique<HashedLzw>(true)->Decode(in, unrle); break;
    case 8: {
      const int bits = in.Get();
      step = bits == 12 ? DynamicLzw(in, unrle, 12) : Step::Damaged;
      break;
    }
    case 9: step = DynamicLzw(in, *out, 13); break;
  }
  if (step == Step::Ok && !out->Flush()) step = Step::Bounded;
  r.Produced = out->Produced();
  if (step == Step::Bounded) {
    r.Status = ArcDecodeStatus::Bounded;
    r.Bound = out->Bound();
    // The stated size exceeded is damage, not a bound of the run.
    if (r.Bound == DecodeBound::DeclaredSize) r.Status = ArcDecodeStatus::Damaged;
    return r;
  }
  if (step != Step::Ok || r.Produced != declared) {
    r.Status = ArcDecodeStatus::Damaged;
    return r;
  }
  r.Crc16Failed = out->Crc16Value() != crc16;
  r.Status = ArcDecodeStatus::Ok;
  r.Crc = out->Crc32Value();
  r.Data = std::move(out->Kept);
  return r;
}

namespace {

// A header at `pos` as the archive reader reads it: marker, method (0 ends
// the archive), a name of printable characters ended by a NUL within its
// 13 bytes. Returns the header length, 0 for the end marker, -1 for none.
int ArcHeaderAt(ByteSource& src, uint64_t pos, const unsigned char*& h) {
  h = src.Get(pos, 2);
  if (h == nullptr || h[0] != 0x1A || h[1] == 0x1A) return -1;
  if (h[1] == 0) return 0;
  const size_t len = h[1] == 1 ? kArcShortHeaderSize : kArcHeaderSize;
  h = src.Get(pos, len);
  if (h == nullptr) return -1;
  const unsigned char* name = h + 2;
  size_t n = 0;
  while (n < 13 && name[n] != 0) {
    if (name[n] < 0x21 || name[n] > 0x7E) return -1;
    ++n;
  }
  if (n == 0 || n == 13) return -1;
  return int(len);
}

constexpr const char* kCheckFailed = "its data fails its CRC-16 - damaged, identified by its data";

std::string ProblemText(const ArcDecoded& d, unsigned method, const DecodeBudget& budget) {
  switch (d.Status) {
    case ArcDecodeStatus::Ok: return "";
    case ArcDecodeStatus::Unsupported:
      return "packed with method " + std::to_string(method) + ", which is not decoded here";
    case ArcDecodeStatus::Damaged: return "its data does not decode to what its header states: damaged";
    case ArcDecodeStatus::Bounded: return budget.BoundText(d.Bound);
  }
  return "";
}

}  // namespace

ArcWalkStatus ArcWalkDecoded(ByteSource& src, uint64_t start, DecodeBudget& budget,
                             const DecodedReceiver& receive, const KeepName& keep,
                             const MemberTap& tap) {
  uint64_t pos = start;
  uint64_t keptAll = 0;
  for (uint64_t index = 0;; ++index) {
    const unsigned char* h = nullptr;
    const int len = ArcHeaderAt(src, pos, h);
    if (len == 0) return ArcWalkStatus::Done;
    if (len < 0) return src.Get(pos, 1) == nullptr && index > 0 ? ArcWalkStatus::Done
                                                                : ArcWalkStatus::Damaged;
    const unsigned method = h[1];
    const uint64_t packed = Get32Le(h + 15);
    const uint64_t unpacked = method == 1 ? packed : Get32Le(h + 25);
    const uint16_t date = Get16Le(h + 19), crc16 = Get16Le(h + 23);
    DecodedMember m;
    m.Index = index;
    m.Name.assign(reinterpret_cast<const char*>(h + 2), strnlen(reinterpret_cast<const char*>(h + 2), 13));
    m.Year = 1980 + (date >> 9);
    m.Month = (date >> 5) & 0x0F;
    m.Day = date & 0x1F;
    const uint64_t data = pos + uint64_t(len);
    if (packed > src.Size() - std::min(src.Size(), data)) {
      m.Problem = "its packed data runs past the end of the archive: damaged";
      (void)receive(m);
      return ArcWalkStatus::Damaged;
    }
    const bool keepIt = keep && keptAll < kKeptInAll && keep(m.Name);
    ArcDecoded d;
    {
      TappedMember tapped(tap, m.Name);
      d = ArcDecodeMember(src, data, packed, method, unpacked, crc16, budget, keepIt, &tapped);
      if (d.Status == ArcDecodeStatus::Ok)
        tapped.Whole();
      else
        tapped.Cut(ProblemText(d, method, budget));
    }
    if (d.Data != nullptr && d.Data->size() <= kKeptInAll - keptAll) {
      keptAll += d.Data->size();
      m.Data = std::move(d.Data);
    }
    m.HasCrc = d.Status == ArcDecodeStatus::Ok;
    m.Crc = d.Crc;
    m.Size = d.Produced;
    m.Produced = d.Produced;
    m.Problem = d.Crc16Failed ? kCheckFailed : ProblemText(d, method, budget);
    if (!receive(m)) return ArcWalkStatus::Stopped;
    if (d.Status == ArcDecodeStatus::Bounded && d.Bound != DecodeBound::ArchiveBytes)
      return ArcWalkStatus::Bounded;
    pos = data + packed;
  }
}

bool BidArc(ByteSource& src, uint64_t pos) {
  const unsigned char* h = nullptr;
  if (ArcHeaderAt(src, pos, h) <= 0) return false;
  const unsigned method = h[1];
  if (method > 11) return false;
  const uint64_t room = src.Size() - pos - (method == 1 ? kArcShortHeaderSize : kArcHeaderSize);
  return Get32Le(h + 15) <= room;
}
