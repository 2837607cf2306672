// See lzh_lhasa.h.
#include "members/kinds/lzh_lhasa.h"

extern "C" {
#include <lhasa.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

#include "dos/crc32.h"
#include "members/decode/crc16_arc.h"

// Decodes single LZH members with liblhasa, moving forward only through one stretch of a
// ByteSource. State is the handle liblhasa gets back in the stream callbacks, so they and Decode
// share its Pos. The first Decode creates the stream and reader, and later calls go on from the
// header at Next. Once Failed is set, each later call returns at once with a problem text in the
// member.
struct LzhFallback::State {
  ByteSource& Src;
  uint64_t Start, End, Pos;
  LHAInputStream* Stream = nullptr;
  LHAReader* Reader = nullptr;
  uint64_t Next = 0;  // index of the header the reader reads next
  bool Failed = false;
  std::vector<unsigned char> Buf;

  State(ByteSource& src, uint64_t start, uint64_t end)
      : Src(src), Start(start), End(end), Pos(start) {}
};

namespace {

// Returns 0 at End and -1 when the source fails. One call gives at most 1 MiB, so the count fits
// the int result and a short read is normal.
int ReadStream(void* handle, void* buf, size_t len) {
  auto* s = static_cast<LzhFallback::State*>(handle);
  size_t n = size_t(std::min<uint64_t>(len, s->End - s->Pos));
  if (n == 0) return 0;
  n = std::min<size_t>(n, 1 << 20);
  const unsigned char* p = s->Src.Get(s->Pos, n);
  if (p == nullptr) return -1;
  std::memcpy(buf, p, n);
  s->Pos += n;
  return int(n);
}

// Unlike a read, a skip is all or nothing: one that would pass End leaves Pos alone and reports
// failure.
int SkipStream(void* handle, size_t bytes) {
  auto* s = static_cast<LzhFallback::State*>(handle);
  if (bytes > s->End - s->Pos) return 0;
  s->Pos += bytes;
  return 1;
}

void CloseStream(void*) {}

const LHAInputStreamType kStreamType = {ReadStream, SkipStream, CloseStream};

}  // namespace

LzhFallback::LzhFallback(ByteSource& src, uint64_t start, uint64_t end)
    : s_(std::make_unique<State>(src, start, end)) {}

// The reader works on the stream, so it is freed first. Both are null if Decode never got as far
// as creating them.
LzhFallback::~LzhFallback() {
  if (s_->Reader != nullptr) lha_reader_free(s_->Reader);
  if (s_->Stream != nullptr) lha_input_stream_free(s_->Stream);
}

DecodeBound LzhFallback::Decode(uint64_t index, uint64_t declared, DecodeBudget& budget,
                                DecodedMember& m, const TappedMember& tapped) {
  State& s = *s_;
  const std::string unsupported = m.Problem;
  // Set in advance, so the early returns below need no text of their own.
  m.Problem = unsupported + "; the second LZH reader could not find it";
  // The reader cannot go back: after entry 3 has been reached Next is 4, and asking for 3 again
  // ends here.
  if (s.Failed || index < s.Next) return DecodeBound::None;
  if (s.Reader == nullptr) {
    s.Stream = lha_input_stream_new(&kStreamType, &s);
    if (s.Stream != nullptr) s.Reader = lha_reader_new(s.Stream);
    if (s.Reader == nullptr) {
      s.Failed = true;
      return DecodeBound::None;
    }
    // Directories must come out as plain entries in archive order, or the count in Next would
    // drift from the caller's index.
    lha_reader_set_dir_policy(s.Reader, LHA_READER_DIR_PLAIN);
  }
  LHAFileHeader* h = nullptr;
  while (s.Next <= index) {
    h = lha_reader_next_file(s.Reader);
    if (h == nullptr) {
      s.Failed = true;
      return DecodeBound::None;
    }
    ++s.Next;
  }
  if (uint64_t(h->length) != declared) return DecodeBound::None;
  DecodeItem item = budget.Begin(declared);
  s.Buf.resize(64 * 1024);
  uint32_t crc = 0;
  uint16_t crc16 = 0;
  for (;;) {
    size_t k = lha_reader_read(s.Reader, s.Buf.data(), s.Buf.size());
    if (k == 0) break;
    // The budget is asked before the block is hashed or tapped, so a block that meets a bound
    // reaches neither.
    DecodeBound b = budget.Take(item, k);
    if (b == DecodeBound::None) b = budget.CheckTime();
    if (b != DecodeBound::None) {
      m.Produced = item.Produced;
      m.Problem = budget.BoundText(b);
      return b;
    }
    crc = Crc32(crc, s.Buf.data(), k);
    crc16 = Crc16Arc(crc16, s.Buf.data(), k);
    tapped.Bytes(s.Buf.data(), k);
  }
  m.Produced = item.Produced;
  m.Size = item.Produced;
  if (m.Size != declared) {
    m.Problem = "its data does not decode to what its header states: damaged";
    return DecodeBound::None;
  }
  // Decoded whole to its stated size: identified by what it gave, with a line
  // when its own check fails.
  m.Problem.clear();
  if (crc16 != h->crc) m.Problem = "its data fails its CRC-16 - damaged, identified by its data";
  m.HasCrc = true;
  m.Crc = crc;
  return DecodeBound::None;
}
