// See decoded_records.h.
#include "members/decode/decoded_records.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "dos/bytes.h"
#include "members/decode/decode_child.h"

namespace {

// The longest path or reason a stream record carries.
constexpr size_t kMaxStreamText = size_t(64) << 10;

// Writes a four-byte length and then the bytes, the layout FieldReader::Text reads back: "AB"
// becomes 02 00 00 00 41 42. The length is cut to 32 bits, so the text must be shorter than 4 GiB.
void AppendText(std::string& out, std::string_view s) {
  Append32Le(out, uint32_t(s.size()));
  out += s;
}

// Reads fields from the bytes that have arrived; Short once a field is
// missing (the record is not whole yet).
struct FieldReader {
  std::string_view In;
  size_t Pos;
  // Once set it stays set, and every later read returns zero or an empty view without moving Pos.
  // TakeRecord can therefore read a run of fields and test Short once at the end.
  bool Short = false;
  uint64_t Number(size_t bytes) {
    // Pos never passes In.size(), so the subtraction cannot wrap.
    if (Short || In.size() - Pos < bytes) {
      Short = true;
      return 0;
    }
    uint64_t v = 0;
    // Low byte first: 34 12 gives 0x1234. The uint8_t cast keeps a byte of 0x80 or more from being
    // sign-extended over the higher bits.
    for (size_t i = 0; i < bytes; ++i) v |= uint64_t(uint8_t(In[Pos + i])) << (8 * i);
    Pos += bytes;
    return v;
  }
  std::string_view Text() {
    const uint64_t n = Number(4);
    // Compares the length with what remains instead of adding it to Pos, so a huge length cannot
    // overflow the sum.
    if (Short || In.size() - Pos < n) {
      Short = true;
      return {};
    }
    std::string_view s = In.substr(Pos, size_t(n));
    Pos += size_t(n);
    return s;
  }
};

}  // namespace

// Field order and widths must match the 'M' branch of TakeRecord, which reads them back by
// position alone.
void PutMemberRecord(std::string& out, const DecodedMember& m) {
  out.push_back('M');
  Append64Le(out, m.Index);
  // A regular member with a CRC gives 3, a regular one without gives 1.
  out.push_back(char((m.Regular ? 1u : 0u) | (m.HasCrc ? 2u : 0u)));
  Append32Le(out, m.Crc);
  Append64Le(out, m.Size);
  Append64Le(out, m.Produced);
  Append16Le(out, uint16_t(m.Year));
  out.push_back(char(uint8_t(m.Month)));
  out.push_back(char(uint8_t(m.Day)));
  AppendText(out, m.Name);
  AppendText(out, m.Problem);
  // Null data is written as length 0. An empty vector looks the same in the record, so the reader
  // returns null for both.
  Append32Le(out, m.Data != nullptr ? uint32_t(m.Data->size()) : 0);
  if (m.Data != nullptr) out.append(m.Data->begin(), m.Data->end());
}

void PutEndRecord(std::string& out, uint8_t status, const std::string& detail) {
  out.push_back('E');
  out.push_back(char(status));
  AppendText(out, detail);
}

void RecordSink::Write(const std::string& record) {
  // After one failed write nothing more is sent, since a further record could land behind a
  // half-written one and be misread.
  if (ok_) ok_ = WriteAllToFd(fd_, record);
}

void RecordSink::Begin(std::string_view path) {
  std::string r(1, 'B');
  // Cut to the limit TakeRecord enforces; a longer text would be answered with Bad.
  AppendText(r, path.substr(0, kMaxStreamText));
  Write(r);
}

void RecordSink::Bytes(const unsigned char* data, size_t size) {
  // A piece of 600 KiB goes out as records of 256, 256 and 88 KiB; an empty piece writes none. A
  // failed write ends the loop early.
  while (size > 0 && ok_) {
    const size_t n = std::min(size, kStreamChunkMax);
    std::string r(1, 'C');
    AppendText(r, std::string_view(reinterpret_cast<const char*>(data), n));
    Write(r);
    data += n;
    size -= n;
  }
}

void RecordSink::End(std::string_view why) {
  std::string r(1, 'X');
  AppendText(r, why.substr(0, kMaxStreamText));
  Write(r);
}

void RecordSink::NotDecoded(std::string_view path, std::string_view why) {
  std::string r(1, 'N');
  AppendText(r, path.substr(0, kMaxStreamText));
  AppendText(r, why.substr(0, kMaxStreamText));
  Write(r);
}

void ReplayStreamRecord(const DecodedRecord& record, MemberSink* sink) {
  if (sink == nullptr) return;
  switch (record.Stream) {
    case 'B': sink->Begin(record.Detail); break;
    case 'C':
      // Chunk points into the buffer given to TakeRecord, so replay must come before that buffer
      // is changed or freed.
      sink->Bytes(reinterpret_cast<const unsigned char*>(record.Chunk.data()), record.Chunk.size());
      break;
    case 'X': sink->End(record.Detail); break;
    case 'N': sink->NotDecoded(record.Detail, record.Why); break;
    default: break;
  }
}

// Parses from a local reader and moves pos only when the whole record is there. On Incomplete the
// caller can append more input and call again with the same pos.
RecordTake TakeRecord(std::string_view in, size_t& pos, DecodedRecord& record) {
  if (pos >= in.size()) return RecordTake::Incomplete;
  const char tag = in[pos];
  FieldReader f{in, pos + 1};
  if (tag == 'B' || tag == 'C' || tag == 'X' || tag == 'N') {
    // A length past what one record may hold is damage, not bytes to wait for.
    const size_t most = tag == 'C' ? kStreamChunkMax : kMaxStreamText;
    // The length can be judged only when its four bytes are in; with fewer, Text sets Short and
    // the answer is Incomplete.
    if (in.size() - f.Pos >= 4 &&
        Get32Le(reinterpret_cast<const unsigned char*>(in.data() + f.Pos)) > most)
      return RecordTake::Bad;
    const std::string_view first = f.Text();
    std::string_view why;
    if (tag == 'N') {
      if (!f.Short && in.size() - f.Pos >= 4 &&
          Get32Le(reinterpret_cast<const unsigned char*>(in.data() + f.Pos)) > kMaxStreamText)
        return RecordTake::Bad;
      why = f.Text();
    }
    if (f.Short) return RecordTake::Incomplete;
    record.Stream = tag;
    record.Chunk = {};
    record.Why.clear();
    if (tag == 'C')
      record.Chunk = first;
    else
      record.Detail.assign(first);
    if (tag == 'N') record.Why.assign(why);
    pos = f.Pos;
    return RecordTake::Stream;
  }
  if (tag == 'E') {
    const uint8_t status = uint8_t(f.Number(1));
    const std::string_view detail = f.Text();
    if (f.Short) return RecordTake::Incomplete;
    record.Status = status;
    record.Detail.assign(detail);
    pos = f.Pos;
    return RecordTake::End;
  }
  if (tag != 'M') return RecordTake::Bad;
  // Filled locally and moved into the record only when complete, so a partial member never
  // replaces the previous one.
  DecodedMember m;
  m.Index = f.Number(8);
  const uint64_t flags = f.Number(1);
  m.Regular = flags & 1;
  m.HasCrc = flags & 2;
  m.Crc = uint32_t(f.Number(4));
  m.Size = f.Number(8);
  m.Produced = f.Number(8);
  m.Year = int(f.Number(2));
  m.Month = int(f.Number(1));
  m.Day = int(f.Number(1));
  m.Name.assign(f.Text());
  m.Problem.assign(f.Text());
  // A data length past what one member may keep is damage, not a record that
  // has yet to arrive: nothing is waited for beyond it.
  if (!f.Short && f.In.size() - f.Pos >= 4 && Get32Le(reinterpret_cast<const unsigned char*>(
                                                   f.In.data() + f.Pos)) > kKeptInMemory)
    return RecordTake::Bad;
  const std::string_view data = f.Text();
  if (f.Short) return RecordTake::Incomplete;
  if (!data.empty()) m.Data = std::make_shared<std::vector<unsigned char>>(data.begin(), data.end());
  record.Member = std::move(m);
  pos = f.Pos;
  return RecordTake::Member;
}
