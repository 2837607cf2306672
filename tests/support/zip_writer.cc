// See zip_writer.h.
#include "tests/support/zip_writer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "dos/bytes.h"
#include "dos/crc32.h"

// Assembles ZIP and ARC archives as byte strings, and runs outside tools. The ZipWriter setters
// just record members and options and return the writer for chaining, so their order matters only
// among members. Build does the work in one pass: each member's local header and data go straight
// to the output while its central entry gathers in a second string, appended after the last
// member. Build changes nothing in the writer, so it can be called again after more members are
// added.
extern char** environ;

namespace {

std::string Zip64Block(uint64_t unpacked, uint64_t packed) {
  // The unpacked size comes before the packed one, as ZIP64 orders them; 16 is the length of the
  // two 8-byte values.
  std::string b;
  Append16Le(b, 0x0001);
  Append16Le(b, 16);
  Append64Le(b, unpacked);
  Append64Le(b, packed);
  return b;
}

}  // namespace

uint16_t DosDateWord(int year, int month, int day) {
  // Seven bits of years since 1980, four of month, five of day: 2005-03-07 is 25 << 9 | 3 << 5 | 7
  // = 0x3267.
  return uint16_t(((year - 1980) << 9) | (month << 5) | day);
}
uint16_t DosTimeWord(int hour, int minute, int second) {
  // Seconds are kept in steps of two, so an odd second is rounded down: 12:30:10 gives 0x63C5,
  // with 5 in the low bits.
  return uint16_t((hour << 11) | (minute << 5) | (second / 2));
}

ZipWriter& ZipWriter::Add(std::string name, std::string data, uint16_t date) {
  ZipMember m;
  m.Name = std::move(name);
  m.Data = std::move(data);
  m.Date = date;
  return Add(std::move(m));
}

ZipWriter& ZipWriter::AddDir(std::string name) {
  ZipMember m;
  // The caller's name must already end in a slash, since Build tells a directory by that alone.
  m.Name = std::move(name);
  return Add(std::move(m));
}

ZipWriter& ZipWriter::Add(ZipMember member) {
  members_.push_back(std::move(member));
  return *this;
}

ZipWriter& ZipWriter::Prefix(std::string bytes) {
  prefix_ = std::move(bytes);
  return *this;
}
ZipWriter& ZipWriter::AbsoluteOffsets(bool on) {
  absolute_ = on;
  return *this;
}
ZipWriter& ZipWriter::NoCentralDirectory() {
  central_ = false;
  return *this;
}
ZipWriter& ZipWriter::Zip64End(bool on) {
  zip64End_ = on;
  return *this;
}
ZipWriter& ZipWriter::Comment(std::string text) {
  comment_ = std::move(text);
  return *this;
}

std::string ZipWriter::Build() const {
  std::string out = prefix_;
  // Subtracted from output positions: after a 100-byte prefix the first member is at offset 0, or
  // at 100 with absolute offsets.
  const uint64_t base = absolute_ ? 0 : prefix_.size();
  std::string central;
  for (const ZipMember& m : members_) {
    // The defaults describe Data as it stands, so a member holding compressed bytes has to bring
    // its own CRC and unpacked size.
    const uint32_t crc = m.Crc ? *m.Crc : Crc32(0, m.Data.data(), m.Data.size());
    const uint64_t packed = m.Data.size();
    const uint64_t unpacked = m.Unpacked ? *m.Unpacked : packed;
    const uint16_t flags = uint16_t((m.Descriptor ? 0x0008 : 0) | m.ExtraFlags);
    const uint16_t version = m.Zip64 ? 45 : 20;
    // Taken before the header is appended, so that it points at this member's local header.
    const uint64_t offset = out.size() - base;

    std::string extra;
    if (m.Zip64 && m.Zip64Local) extra = Zip64Block(m.Descriptor ? 0 : unpacked, m.Descriptor ? 0 : packed);
    extra += m.LocalExtra;
    std::string h;
    Append32Le(h, 0x04034B50);
    Append16Le(h, version);
    Append16Le(h, flags);
    Append16Le(h, m.Method);
    Append16Le(h, m.Time);
    Append16Le(h, m.Date);
    Append32Le(h, m.Descriptor ? 0 : crc);
    // The ZIP64 mark wins over the descriptor's zero, and the damage value wins over both.
    uint32_t packedField = m.Zip64 ? 0xFFFFFFFF : m.Descriptor ? 0 : uint32_t(packed);
    Append32Le(h, m.LocalPackedField ? *m.LocalPackedField : packedField);
    Append32Le(h, m.Zip64 ? 0xFFFFFFFF : m.Descriptor ? 0 : uint32_t(unpacked));
    // The damage values alter just the length fields; the name and extra bytes are still written
    // in full, so a reader that trusts the fields looks for the data in the wrong place.
    Append16Le(h, m.NameLengthField ? *m.NameLengthField : uint16_t(m.Name.size()));
    Append16Le(h, m.ExtraLengthField ? *m.ExtraLengthField : uint16_t(extra.size()));
    out += h + m.Name + extra + m.Data;
    if (m.Descriptor) {
      if (m.DescriptorSignature) Append32Le(out, 0x08074B50);
      Append32Le(out, crc);
      if (m.Zip64) {
        Append64Le(out, packed);
        Append64Le(out, unpacked);
      } else {
        Append32Le(out, uint32_t(packed));
        Append32Le(out, uint32_t(unpacked));
      }
    }

    // The central entry holds the true sizes even where the local header has zeros or a damaged
    // field; LocalExtra is not repeated here.
    std::string cextra = m.Zip64 ? Zip64Block(unpacked, packed) : std::string();
    Append32Le(central, 0x02014B50);
    Append16Le(central, version);
    Append16Le(central, version);
    Append16Le(central, flags);
    Append16Le(central, m.Method);
    Append16Le(central, m.Time);
    Append16Le(central, m.Date);
    Append32Le(central, crc);
    Append32Le(central, m.Zip64 ? 0xFFFFFFFF : uint32_t(packed));
    Append32Le(central, m.Zip64 ? 0xFFFFFFFF : uint32_t(unpacked));
    Append16Le(central, uint16_t(m.Name.size()));
    Append16Le(central, uint16_t(cextra.size()));
    Append16Le(central, 0);  // comment
    Append16Le(central, 0);  // disk
    Append16Le(central, 0);  // internal attributes
    // 0x10 is the DOS directory attribute.
    Append32Le(central, !m.Name.empty() && m.Name.back() == '/' ? 0x10 : 0);
    Append32Le(central, uint32_t(offset));
    central += m.Name + cextra;
  }
  if (!central_) return out;

  // Measured before the central entries are appended, so it is where they will start.
  const uint64_t dirOffset = out.size() - base;
  const uint64_t count = members_.size();
  out += central;
  if (zip64End_) {
    const uint64_t recordOffset = out.size() - base;
    Append32Le(out, 0x06064B50);
    // The record's size without its signature and this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    Append64Le(out, 44);
    Append16Le(out, 45);
    Append16Le(out, 45);
    Append32Le(out, 0);
    Append32Le(out, 0);
    Append64Le(out, count);
    Append64Le(out, count);
    Append64Le(out, central.size());
    Append64Le(out, dirOffset);
    Append32Le(out, 0x07064B50);
    Append32Le(out, 0);
    // The locator leads back to the ZIP64 record, whose position was noted before it was written.
    Append64Le(out, recordOffset);
    Append32Le(out, 1);
  }
  Append32Le(out, 0x06054B50);
  Append16Le(out, 0);
  Append16Le(out, 0);
  // All ones send a reader to the ZIP64 record for the real value.
  Append16Le(out, zip64End_ ? 0xFFFF : uint16_t(count));
  Append16Le(out, zip64End_ ? 0xFFFF : uint16_t(count));
  Append32Le(out, zip64End_ ? 0xFFFFFFFF : uint32_t(central.size()));
  Append32Le(out, zip64End_ ? 0xFFFFFFFF : uint32_t(dirOffset));
  Append16Le(out, uint16_t(comment_.size()));
  out += comment_;
  return out;
}

bool ZipWriter::WriteTo(const std::string& hostPath) const {
  std::ofstream f(hostPath, std::ios::binary | std::ios::trunc);
  std::string bytes = Build();
  f.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(f);
}

std::string BuildArc(const std::vector<ArcMember>& members, bool endMarker) {
  std::string out;
  for (const ArcMember& m : members) {
    out += char(0x1A);
    out += char(m.Method);
    std::string name = m.Name.substr(0, 12);
    // Cutting at 12 and padding to 13 leaves at least one NUL after the name.
    name.resize(13, '\0');
    out += name;
    Append32Le(out, uint32_t(m.Data.size()));
    Append16Le(out, m.Date);
    Append16Le(out, m.Time);
    Append16Le(out, m.Crc16);
    // Method 1 headers end after the CRC and are 25 bytes long; the others take 29.
    if (m.Method != 1) Append32Le(out, m.Unpacked ? *m.Unpacked : uint32_t(m.Data.size()));
    out += m.Data;
  }
  if (endMarker) {
    out += char(0x1A);
    out += char(0);
  }
  return out;
}

int RunTool(const std::vector<std::string>& argv, const std::string& dir) {
  std::vector<char*> args;
  // posix_spawnp wants non-const pointers; these borrow from argv, which outlives the call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int st = 0;
  if (waitpid(pid, &st, 0) < 0) return -1;
  // A tool ended by a signal has no exit status and also gives -1.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
