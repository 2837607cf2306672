// See zip_writer.h.
#include "tests/support/zip_writer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "dos/crc32.h"

extern char** environ;

namespace {

void Put16(std::string& s, uint32_t v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
void Put64(std::string& s, uint64_t v) {
  Put32(s, uint32_t(v));
  Put32(s, uint32_t(v >> 32));
}

std::string Zip64Block(uint64_t unpacked, uint64_t packed) {
  std::string b;
  Put16(b, 0x0001);
  Put16(b, 16);
  Put64(b, unpacked);
  Put64(b, packed);
  return b;
}

}  // namespace

uint16_t DosDateWord(int year, int month, int day) {
  return uint16_t(((year - 1980) << 9) | (month << 5) | day);
}
uint16_t DosTimeWord(int hour, int minute, int second) {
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
  const uint64_t base = absolute_ ? 0 : prefix_.size();
  std::string central;
  for (const ZipMember& m : members_) {
    const uint32_t crc = m.Crc ? *m.Crc : Crc32(0, m.Data.data(), m.Data.size());
    const uint64_t packed = m.Data.size();
    const uint64_t unpacked = m.Unpacked ? *m.Unpacked : packed;
    const uint16_t flags = m.Descriptor ? 0x0008 : 0;
    const uint16_t version = m.Zip64 ? 45 : 20;
    const uint64_t offset = out.size() - base;

    std::string extra;
    if (m.Zip64 && m.Zip64Local) extra = Zip64Block(m.Descriptor ? 0 : unpacked, m.Descriptor ? 0 : packed);
    extra += m.LocalExtra;
    std::string h;
    Put32(h, 0x04034B50);
    Put16(h, version);
    Put16(h, flags);
    Put16(h, m.Method);
    Put16(h, m.Time);
    Put16(h, m.Date);
    Put32(h, m.Descriptor ? 0 : crc);
    uint32_t packedField = m.Zip64 ? 0xFFFFFFFF : m.Descriptor ? 0 : uint32_t(packed);
    Put32(h, m.LocalPackedField ? *m.LocalPackedField : packedField);
    Put32(h, m.Zip64 ? 0xFFFFFFFF : m.Descriptor ? 0 : uint32_t(unpacked));
    Put16(h, m.NameLengthField ? *m.NameLengthField : uint16_t(m.Name.size()));
    Put16(h, m.ExtraLengthField ? *m.ExtraLengthField : uint16_t(extra.size()));
    out += h + m.Name + extra + m.Data;
    if (m.Descriptor) {
      if (m.DescriptorSignature) Put32(out, 0x08074B50);
      Put32(out, crc);
      if (m.Zip64) {
        Put64(out, packed);
        Put64(out, unpacked);
      } else {
        Put32(out, uint32_t(packed));
        Put32(out, uint32_t(unpacked));
      }
    }

    std::string cextra = m.Zip64 ? Zip64Block(unpacked, packed) : std::string();
    Put32(central, 0x02014B50);
    Put16(central, version);
    Put16(central, version);
    Put16(central, flags);
    Put16(central, m.Method);
    Put16(central, m.Time);
    Put16(central, m.Date);
    Put32(central, crc);
    Put32(central, m.Zip64 ? 0xFFFFFFFF : uint32_t(packed));
    Put32(central, m.Zip64 ? 0xFFFFFFFF : uint32_t(unpacked));
    Put16(central, uint16_t(m.Name.size()));
    Put16(central, uint16_t(cextra.size()));
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, !m.Name.empty() && m.Name.back() == '/' ? 0x10 : 0);
    Put32(central, uint32_t(offset));
    central += m.Name + cextra;
  }
  if (!central_) return out;

  const uint64_t dirOffset = out.size() - base;
  const uint64_t count = members_.size();
  out += central;
  if (zip64End_) {
    const uint64_t recordOffset = out.size() - base;
    Put32(out, 0x06064B50);
    Put64(out, 44);
    Put16(out, 45);
    Put16(out, 45);
    Put32(out, 0);
    Put32(out, 0);
    Put64(out, count);
    Put64(out, count);
    Put64(out, central.size());
    Put64(out, dirOffset);
    Put32(out, 0x07064B50);
    Put32(out, 0);
    Put64(out, recordOffset);
    Put32(out, 1);
  }
  Put32(out, 0x06054B50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, zip64End_ ? 0xFFFF : uint16_t(count));
  Put16(out, zip64End_ ? 0xFFFF : uint16_t(count));
  Put32(out, zip64End_ ? 0xFFFFFFFF : uint32_t(central.size()));
  Put32(out, zip64End_ ? 0xFFFFFFFF : uint32_t(dirOffset));
  Put16(out, uint16_t(comment_.size()));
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
    name.resize(13, '\0');
    out += name;
    Put32(out, uint32_t(m.Data.size()));
    Put16(out, m.Date);
    Put16(out, m.Time);
    Put16(out, m.Crc16);
    if (m.Method != 1) Put32(out, m.Unpacked ? *m.Unpacked : uint32_t(m.Data.size()));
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
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
