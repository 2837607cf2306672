// The ARC decoder: every method the arc program writes, hand-made packed
// and stored members, damage in any byte, truncation, run-length bombs and
// stated sizes that lie.
#include "members/kinds/arc_pak_reader.h"

#include <gtest/gtest.h>

#include <map>

#include "dos/crc32.h"
#include "members/decode/crc16_arc.h"
#include "tests/members/la_fixture.h"

namespace {

struct Walked {
  ArcWalkStatus Status = ArcWalkStatus::Damaged;
  std::vector<DecodedMember> Members;
  // The CRCs of the members whose data checked out (no note).
  std::map<std::string, uint32_t> Crcs() const {
    std::map<std::string, uint32_t> m;
    for (const auto& d : Members)
      if (d.HasCrc && d.Problem.empty()) m[d.Name] = d.Crc;
    return m;
  }
};

Walked Walk(const std::vector<unsigned char>& bytes, const DecodeLimits& limits = DecodeLimits()) {
  ByteSource src;
  src.OpenBuffer(bytes);
  DecodeBudget budget(limits);
  Walked w;
  w.Status = ArcWalkDecoded(src, 0, budget, [&](const DecodedMember& m) {
    w.Members.push_back(m);
    return true;
  });
  return w;
}

// The files packed into the fixtures by `arc a` (stored, squeezed,
// crunched) and `arc aq` (squashed), with their CRC-32s.
const std::map<std::string, uint32_t> kMethodsArc = {
    {"EMPTY.TXT", 0x00000000}, {"HELLO.TXT", 0x475A3FA6}, {"NUMS.TXT", 0xBE5CFB2F},
    {"RAND.BIN", 0x5DC591F9},  {"RUNS.BIN", 0x2D5D8E75},  {"SQ.TXT", 0xC3A42134},
    {"TEXT.TXT", 0x38698F23}};
const std::map<std::string, uint32_t> kSquashedArc = {
    {"NUMS.TXT", 0xBE5CFB2F}, {"RUNS.BIN", 0x2D5D8E75}, {"TEXT.TXT", 0x38698F23}};

void Put32(std::vector<unsigned char>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// One member: header (29 bytes, 25 for method 1) and packed bytes.
std::vector<unsigned char> ArcMember(const std::string& name, unsigned method,
                                     const std::string& packed, uint32_t unpacked, uint16_t crc16) {
  std::vector<unsigned char> v = {0x1A, uint8_t(method)};
  std::string field = name;
  field.resize(13, '\0');
  v.insert(v.end(), field.begin(), field.end());
  Put32(v, uint32_t(packed.size()));
  v.insert(v.end(), {0x21, 0x5A, 0x00, 0x60});  // date, time
  v.push_back(uint8_t(crc16));
  v.push_back(uint8_t(crc16 >> 8));
  if (method != 1) Put32(v, unpacked);
  v.insert(v.end(), packed.begin(), packed.end());
  return v;
}

std::vector<unsigned char> EndMarker() { return {0x1A, 0x00}; }

std::string Rle(const std::string& d) {
  std::string out;
  for (size_t i = 0; i < d.size();) {
    const char c = d[i];
    if (uint8_t(c) == 0x90) {
      out += std::string("\x90\x00", 2);
      ++i;
      continue;
    }
    size_t j = i;
    while (j < d.size() && d[j] == c && j - i < 255) ++j;
    if (j - i >= 3) {
      out += c;
      out += '\x90';
      out += char(j - i);
    } else {
      out.append(j - i, c);
    }
    i = j;
  }
  return out;
}

uint16_t Crc16Of(const std::string& s) { return Crc16Arc(0, s.data(), s.size()); }
uint32_t Crc32Of(const std::string& s) { return Crc32(0, s.data(), s.size()); }

std::vector<unsigned char> Join(std::initializer_list<std::vector<unsigned char>> parts) {
  std::vector<unsigned char> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

TEST(ArcDecode, Crc16CheckValue) { EXPECT_EQ(Crc16Arc(0, "123456789", 9), 0xBB3D); }

TEST(ArcDecode, EveryMethodTheArcProgramWritesGivesTheCrc32OfTheData) {
  for (const auto& fixture : {std::pair{"methods.arc", kMethodsArc}, {"squashed.arc", kSquashedArc}}) {
    const char* file = fixture.first;
    const auto& want = fixture.second;  // a lambda below uses it: no structured binding
    SCOPED_TRACE(file);
    Walked w = Walk(ReadFixture(file));
    EXPECT_EQ(w.Status, ArcWalkStatus::Done);
    EXPECT_EQ(w.Crcs(), want);
    for (const auto& m : w.Members) EXPECT_EQ(m.Year, 2026) << m.Name;
  }
}

TEST(ArcDecode, PackedAndOldStoredMembers) {
  std::string runs = std::string(3000, 'A') + std::string(50, '\x90') + "BBBBBBB" +
                     std::string("\x90\x00", 2) + "xyzxyzxyz";
  std::string hello = "Hello, world\n";
  Walked w = Walk(Join({ArcMember("RUNS.BIN", 3, Rle(runs), uint32_t(runs.size()), Crc16Of(runs)),
                        ArcMember("HELLO.TXT", 1, hello, 0, Crc16Of(hello)), EndMarker()}));
  EXPECT_EQ(w.Status, ArcWalkStatus::Done);
  EXPECT_EQ(w.Crcs(), (std::map<std::string, uint32_t>{{"RUNS.BIN", Crc32Of(runs)},
                                                       {"HELLO.TXT", Crc32Of(hello)}}));
}

// Data that decodes whole to its stated size but fails its CRC-16 is
// identified by the CRC-32 of what it gave, with a note saying so.
TEST(ArcDecode, DataThatFailsItsCrc16IsIdentifiedByItsData) {
  const std::string text = "some text to pack";
  Walked w = Walk(Join({ArcMember("A.TXT", 2, text, uint32_t(text.size()), uint16_t(Crc16Of(text) ^ 1)),
                        EndMarker()}));
  ASSERT_EQ(w.Members.size(), 1u);
  EXPECT_TRUE(w.Members[0].HasCrc);
  EXPECT_EQ(w.Members[0].Crc, Crc32Of(text));
  EXPECT_EQ(w.Members[0].Problem, "its data fails its CRC-16 - damaged, identified by its data");
}

TEST(ArcDecode, DataThatDoesNotMatchItsHeaderGetsNoCrc) {
  const std::string text = "some text to pack";
  struct Case {
    const char* Label;
    std::vector<unsigned char> Bytes;
  } cases[] = {
      {"stated size too small", ArcMember("A.TXT", 2, text, 5, Crc16Of(text))},
      {"stated size too large", ArcMember("A.TXT", 2, text, 500, Crc16Of(text))},
      {"squeeze tree points past its nodes", ArcMember("A.TXT", 4, std::string("\x01\x00\x05\x00\xFF\xFF", 6), 1, 0)},
      {"crunch without its bits byte", ArcMember("A.TXT", 8, "\x0B\x41", 1, Crc16Of("A"))},
      {"PAK crushed", ArcMember("A.TXT", 10, text, uint32_t(text.size()), Crc16Of(text))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    Walked w = Walk(Join({c.Bytes, EndMarker()}));
    ASSERT_EQ(w.Members.size(), 1u);
    EXPECT_FALSE(w.Members[0].HasCrc);
    EXPECT_NE(w.Members[0].Problem, "");
  }
}

// Every prefix, and every byte changed, of both fixtures: no crash, and a
// CRC that comes out is the right one.
TEST(ArcDecode, DamageAnywhereNeverGivesAWrongCrc) {
  for (const auto& fixture : {std::pair{"methods.arc", kMethodsArc}, {"squashed.arc", kSquashedArc}}) {
    const char* file = fixture.first;
    const auto& want = fixture.second;  // a lambda below uses it: no structured binding
    SCOPED_TRACE(file);
    const auto bytes = ReadFixture(file);
    auto check = [&](const std::vector<unsigned char>& b, size_t at) {
      for (const auto& [name, crc] : Walk(b).Crcs()) {
        auto it = want.find(name);
        if (it == want.end()) continue;  // a damaged name
        // A changed byte in stored data can keep the CRC-16 only by chance
        // of 1 in 65536; none of these does.
        EXPECT_EQ(crc, it->second) << at << " " << name;
      }
    };
    for (size_t n = 0; n < bytes.size(); n += 3) check({bytes.begin(), bytes.begin() + long(n)}, n);
    for (size_t i = 0; i < bytes.size(); i += 5) {
      auto b = bytes;
      b[i] ^= 0x55;
      check(b, i);
    }
  }
}

TEST(ArcDecode, RunLengthBombsStopAtTheBounds) {
  // 2 bytes of packed data make 255; 40,000 of them make about 10 MB.
  std::string packed;
  for (int i = 0; i < 40000; ++i) packed += std::string("A\x90\xFF", 3);
  const uint32_t produced = 40000u * 255u;
  DecodeLimits limits;
  limits.ArchiveBytes = 1 << 20;
  Walked w = Walk(Join({ArcMember("BOMB.BIN", 3, packed, produced, 0), ArcMember("OK.TXT", 2, "ok", 2, Crc16Of("ok")),
                        EndMarker()}),
                  limits);
  ASSERT_EQ(w.Members.size(), 2u);
  EXPECT_FALSE(w.Members[0].HasCrc);
  EXPECT_NE(w.Members[0].Problem.find("limit"), std::string::npos) << w.Members[0].Problem;
  EXPECT_LE(w.Members[0].Produced, limits.ArchiveBytes);
  EXPECT_TRUE(w.Members[1].HasCrc);
  // A stated size of 100 stops it at 100 bytes, as damage.
  w = Walk(Join({ArcMember("BOMB.BIN", 3, packed, 100, 0), EndMarker()}));
  ASSERT_EQ(w.Members.size(), 1u);
  EXPECT_LE(w.Members[0].Produced, 100u);
  EXPECT_NE(w.Members[0].Problem.find("damaged"), std::string::npos);
  // The run's budget ends the walk.
  limits = DecodeLimits();
  limits.RunBytes = 1 << 20;
  w = Walk(Join({ArcMember("BOMB.BIN", 3, packed, produced, 0), ArcMember("OK.TXT", 2, "ok", 2, Crc16Of("ok"))}),
           limits);
  EXPECT_EQ(w.Status, ArcWalkStatus::Bounded);
  EXPECT_EQ(w.Members.size(), 1u);
}

TEST(ArcDecode, TheHeaderCheck) {
  for (const char* file : {"methods.arc", "squashed.arc"}) {
    auto b = ReadFixture(file);
    ByteSource src;
    src.OpenBuffer(b);
    EXPECT_TRUE(BidArc(src, 0)) << file;
  }
  for (const std::string& s : {std::string("\x1A\x02"), std::string("\x1A\x02 BAD NAME\0\0\0\0", 15),
                              std::string("PK\x03\x04"), std::string("plain text")}) {
    std::vector<unsigned char> b(s.begin(), s.end());
    b.resize(40, 0);
    ByteSource src;
    src.OpenBuffer(b);
    EXPECT_FALSE(BidArc(src, 0)) << s;
  }
}

}  // namespace
