// The decode budget's bounds and the in-process ZIP member decoder: stored
// and deflated members by local header position, the CRC of what came out,
// damage (short data, output past the stated size) and every bound hit.
#include <gtest/gtest.h>

#include <string>

#include "dos/crc32.h"
#include "members/zip/zip_inflate.h"
#include "tests/support/deflate.h"
#include "tests/support/method_packer.h"
#include "tests/support/zip_writer.h"

namespace {

// The span points into s and copies nothing, so s must outlive each use of it.
std::span<const unsigned char> Bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

uint32_t CrcOf(const std::string& s) { return Crc32(0, s.data(), s.size()); }

// The decoder's result together with the bytes it put out, as a string so that tests can compare
// it with plain text.
struct Decoded {
  InflateResult R;
  std::string Out;
};

// Decodes the member whose local header starts at pos. The source and the directory index are new
// for each call, but the budget belongs to the caller, so bytes produced by several calls add up
// in it.
Decoded DecodeAt(const std::string& zip, uint64_t pos, DecodeBudget& budget) {
  ByteSource src;
  src.OpenBuffer(Bytes(zip));
  ZipCentralIndex central;
  std::vector<unsigned char> out;
  Decoded d;
  d.R = ZipInflateToMemory(src, central, pos, budget, out);
  d.Out.assign(out.begin(), out.end());
  return d;
}

}  // namespace

// Three items are taken from one budget. Each has its own declared size and its own count against
// the 100 bytes per archive, while the 240 bytes of the run are shared. A refused Take adds
// nothing to the counts, so a smaller one may still succeed after it.
TEST(DecodeBudget, BoundsInTheOrderTheyBite) {
  DecodeLimits lim;
  lim.ArchiveBytes = 100;
  lim.RunBytes = 240;
  DecodeBudget b(lim);
  DecodeItem small = b.Begin(50);
  EXPECT_EQ(small.Cap, 50u);
  EXPECT_EQ(b.Take(small, 50), DecodeBound::None);
  // The item declared 50 bytes and has used them, so the 51st is refused although the archive and
  // the run still have room.
  EXPECT_EQ(b.Take(small, 1), DecodeBound::DeclaredSize);
  DecodeItem big = b.Begin(1000);
  EXPECT_EQ(b.Take(big, 100), DecodeBound::None);
  // With 1000 bytes declared, the archive limit of 100 is reached first.
  EXPECT_EQ(b.Take(big, 1), DecodeBound::ArchiveBytes);
  DecodeItem third = b.Begin(1000);
  EXPECT_EQ(b.Take(third, 60), DecodeBound::None);
  // The item itself would stand at 60 + 31 = 91, below its archive limit of 100, so the run limit
  // is the one that answers.
  EXPECT_EQ(b.Take(third, 31), DecodeBound::RunBytes);  // 210 + 31 > 240
  EXPECT_EQ(b.Take(third, 30), DecodeBound::None);
  // The accepted amounts are 50 + 100 + 60 + 30 = 240, exactly the limit. The three refused ones
  // are not in the sum.
  EXPECT_EQ(b.RunProduced(), 240u);
  EXPECT_EQ(b.CheckTime(), DecodeBound::None);
  EXPECT_EQ(b.BoundText(DecodeBound::ArchiveBytes), "stopped at the 100 bytes limit per archive");

  lim.Seconds = 0;
  // With zero seconds allowed the time is used up at the first check, so the test need not wait.
  EXPECT_EQ(DecodeBudget(lim).CheckTime(), DecodeBound::Seconds);
  lim.MemoryBytes = 10;
  EXPECT_EQ(DecodeBudget(lim).CheckMemory(11), DecodeBound::Memory);
}

TEST(DecodeBudget, DiskMarginOfTheOutputFileSystem) {
  DecodeLimits lim;
  lim.DiskMarginBytes = UINT64_MAX / 2;  // more than any disk holds
  // CheckDisk takes a descriptor, and tmpfile gives a real one that is removed again by fclose.
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(DecodeBudget(lim).CheckDisk(fileno(f), 1), DecodeBound::DiskMargin);
  lim.DiskMarginBytes = 0;
  EXPECT_EQ(DecodeBudget(lim).CheckDisk(fileno(f), 1), DecodeBound::None);
  fclose(f);
}

// One budget serves the three decodes, so the last check can add up what they produced.
TEST(ZipInflate, StoredAndDeflatedByPosition) {
  const std::string text(100000, 'x');
  const std::string plain = "plain " + text;
  std::string zip = ZipWriter().Add("A.TXT", "stored bytes").Add(DeflatedMember("B.TXT", plain)).Build();
  DecodeBudget budget;
  Decoded a = DecodeAt(zip, 0, budget);
  EXPECT_EQ(a.R.Status, InflateStatus::Ok);
  EXPECT_EQ(a.Out, "stored bytes");
  EXPECT_EQ(a.R.Crc, CrcOf("stored bytes"));
  EXPECT_EQ(a.R.Crc, a.R.StoredCrc);
  // The second local header follows the first member's data.
  const uint64_t second = 30 + 5 + 12;
  // The position is 47: 30 bytes of fixed header, 5 of the name "A.TXT" and 12 of "stored bytes".
  Decoded b = DecodeAt(zip, second, budget);
  EXPECT_EQ(b.R.Status, InflateStatus::Ok);
  EXPECT_EQ(b.R.Method, 8);
  EXPECT_EQ(b.Out, plain);
  EXPECT_EQ(b.R.Crc, CrcOf(plain));
  EXPECT_EQ(b.R.StoredCrc, CrcOf(plain));

  ByteSource src;
  src.OpenBuffer(Bytes(zip));
  ZipCentralIndex central;
  // This call returns the checksum without handing out the bytes, yet they are charged to the
  // budget like the others.
  InflateResult c = ZipMemberCrc(src, central, second, budget);
  EXPECT_EQ(c.Status, InflateStatus::Ok);
  EXPECT_EQ(c.Crc, CrcOf(plain));
  // plain has 6 + 100000 = 100006 bytes and was decoded twice, which makes 12 + 200012 = 200024.
  EXPECT_EQ(budget.RunProduced(), 12 + 2 * plain.size());
}

// A member with a descriptor is decoded twice, first with a central directory and then without
// one. The stored CRC is compared in the first case alone, where the directory supplies it.
TEST(ZipInflate, DescriptorMembersTakeTheirSizesFromTheDirectory) {
  ZipMember m = DeflatedMember("D.TXT", std::string(5000, 'd'));
  m.Descriptor = true;
  std::string zip = ZipWriter().Add(m).Build();
  DecodeBudget budget;
  Decoded d = DecodeAt(zip, 0, budget);
  EXPECT_EQ(d.R.Status, InflateStatus::Ok);
  EXPECT_EQ(d.Out, std::string(5000, 'd'));
  EXPECT_EQ(d.R.StoredCrc, d.R.Crc);

  // Without the directory a deflated member still ends by itself.
  std::string bare = ZipWriter().Add(m).NoCentralDirectory().Build();
  // Deflate marks its last block in the stream, so the decoder can find the end without a packed
  // size.
  Decoded e = DecodeAt(bare, 0, budget);
  EXPECT_EQ(e.R.Status, InflateStatus::Ok);
  EXPECT_EQ(e.Out, std::string(5000, 'd'));
}

// Each member differs from a sound one in a single respect, so the status can be put down to that
// one change.
TEST(ZipInflate, DamageAndUnsupported) {
  const std::string plain(20000, 'q');
  struct Case {
    const char* what;
    ZipMember m;
    InflateStatus want;
  };
  ZipMember tooBig = DeflatedMember("X", plain);
  tooBig.Unpacked = 1000;  // says 1000, gives 20000
  ZipMember tooSmall = DeflatedMember("X", plain);
  // The stream ends properly after 20000 bytes, but 30000 were stated. A clean end of stream is
  // not enough; the length must match too.
  tooSmall.Unpacked = 30000;
  ZipMember cut = DeflatedMember("X", plain);
  cut.Data.resize(cut.Data.size() / 2);
  ZipMember garbage = DeflatedMember("X", plain);
  // The low three bits of 0xFF announce a last block of type 3, which deflate reserves, so the
  // data fails at its first byte.
  garbage.Data = std::string(64, '\xff');
  ZipMember storedLong;
  storedLong.Name = "S";
  storedLong.Data = "0123456789";
  // Ten bytes are stored and four are stated.
  storedLong.Unpacked = 4;
  ZipMember deflate64 = DeflatedMember("X", plain);
  // The data is still ordinary deflate, so the method number is the sole ground for refusing it.
  deflate64.Method = 9;
  Case cases[] = {
      {"output past its size", tooBig, InflateStatus::Damaged},
      {"output short of its size", tooSmall, InflateStatus::Damaged},
      {"data cut", cut, InflateStatus::Damaged},
      {"not deflate", garbage, InflateStatus::Damaged},
      {"stored past its size", storedLong, InflateStatus::Damaged},
      {"method 9 (deflate64)", deflate64, InflateStatus::Unsupported},
  };
  for (const Case& c : cases) {
    std::string zip = ZipWriter().Add(c.m).Build();
    // A new budget for each case keeps the bytes of one from counting against the next.
    DecodeBudget budget;
    EXPECT_EQ(DecodeAt(zip, 0, budget).R.Status, c.want) << c.what;
  }
  DecodeBudget budget;
  // The signature is right, but only 10 bytes are there and a local header needs 30.
  EXPECT_EQ(DecodeAt("PK\x03\x04 short", 0, budget).R.Status, InflateStatus::NoHeader);
  // Position 1 is one byte past the signature of a sound archive.
  EXPECT_EQ(DecodeAt(ZipWriter().Add("A", "a").Build(), 1, budget).R.Status, InflateStatus::NoHeader);
}

// bzip2, LZMA, Zstandard and XZ members decode in-process to their bytes;
// every cut of the packed data, garbage in its place and a stated size
// that lies are damage; a window beyond [limits] memory is refused as the
// memory bound before it is allocated.
TEST(ZipInflate, EveryMethodALinkedLibraryDecodes) {
  std::string plain;
  // The numbers run 0, 919, 838 and so on, repeating after 1000 steps. That gives the packers text
  // that is neither constant nor random, and the same on each run.
  for (int i = 0; i < 30000; ++i) plain += std::to_string(i * 7919 % 1000) + (i % 13 ? " " : "\n");
  for (uint16_t method : {12, 14, 93, 95}) {
    SCOPED_TRACE(method);
    EXPECT_TRUE(ZipMethodDecodable(method));
    const ZipMember m = MethodMember("M.TXT", plain, method);
    DecodeBudget budget;
    Decoded d = DecodeAt(ZipWriter().Add(m).Build(), 0, budget);
    ASSERT_EQ(d.R.Status, InflateStatus::Ok);
    EXPECT_EQ(d.Out, plain);
    EXPECT_EQ(d.R.Crc, CrcOf(plain));
    EXPECT_EQ(d.R.Method, method);
    // The cuts run from no data at all to a single missing byte at the end. The member keeps the
    // size and CRC of the full text.
    for (size_t cut : {size_t(0), size_t(3), size_t(10), m.Data.size() / 2, m.Data.size() - 1}) {
      ZipMember c = m;
      c.Data.resize(cut);
      DecodeBudget b;
      EXPECT_EQ(DecodeAt(ZipWriter().Add(c).Build(), 0, b).R.Status, InflateStatus::Damaged) << cut;
    }
    ZipMember garbage = m;
    // The first 12 bytes stay as they are, so the damage lies further into the data. XOR with a
    // nonzero value changes each byte it touches.
    for (size_t i = 12; i < garbage.Data.size(); i += 7) garbage.Data[i] = char(garbage.Data[i] ^ 0x5A);
    DecodeBudget gb;
    EXPECT_EQ(DecodeAt(ZipWriter().Add(garbage).Build(), 0, gb).R.Status, InflateStatus::Damaged);
    ZipMember lying = m;
    // The stream gives 100 bytes more than stated, so decoding must not end in success at the
    // stated size.
    lying.Unpacked = uint32_t(plain.size() - 100);
    DecodeBudget lb;
    EXPECT_EQ(DecodeAt(ZipWriter().Add(lying).Build(), 0, lb).R.Status, InflateStatus::Damaged);
  }
  // A dictionary of 64 MiB against a memory bound of 8 MiB.
  DecodeLimits small;
  small.MemoryBytes = 8 << 20;
  for (uint16_t method : {14, 95}) {
    DecodeBudget b(small);
    Decoded d = DecodeAt(ZipWriter().Add(MethodMember("M.TXT", plain, method, 64 << 20)).Build(), 0, b);
    EXPECT_EQ(d.R.Status, InflateStatus::Bound) << method;
    EXPECT_EQ(d.R.Bound, DecodeBound::Memory) << method;
  }
  // Older number of Zstandard.
  ZipMember old = MethodMember("M.TXT", plain, 93);
  old.Method = 20;
  DecodeBudget ob;
  // The packed data is that of method 93; just the number in the header differs.
  EXPECT_EQ(DecodeAt(ZipWriter().Add(old).Build(), 0, ob).Out, plain);
}

TEST(ZipInflate, BombStopsAtTheCapWithoutTheWholeOutput) {
  // 64 MiB of zeros in about 64 KiB; the cap per archive is 1 MiB.
  std::string zip = ZipWriter().Add(ZeroBombMember("BOMB.BIN", uint64_t(64) << 20)).Build();
  // Makes sure that the input really is tiny compared with its 64 MiB of output.
  ASSERT_LT(zip.size(), 200000u);
  DecodeLimits lim;
  lim.ArchiveBytes = 1 << 20;
  DecodeBudget budget(lim);
  ByteSource src;
  src.OpenBuffer(Bytes(zip));
  ZipCentralIndex central;
  uint64_t seen = 0;
  // The sink counts what is delivered, which checks the limit without relying on the budget's own
  // figures.
  InflateResult r = ZipInflateMember(src, central, 0, budget, [&](const unsigned char*, size_t n) {
    seen += n;
    return true;
  });
  EXPECT_EQ(r.Status, InflateStatus::Bound);
  EXPECT_EQ(r.Bound, DecodeBound::ArchiveBytes);
  // The piece that would cross the limit must not reach the sink, so seen may fall short of 1 MiB
  // but not pass it.
  EXPECT_LE(seen, uint64_t(1) << 20);

  // The run's cap holds across members, and a refusing sink stops at once.
  lim.ArchiveBytes = UINT64_MAX;
  // The archive limit was lifted just above, so the 64 MiB member can only run into these 3 MiB.
  lim.RunBytes = 3 << 20;
  DecodeBudget run(lim);
  EXPECT_EQ(ZipMemberCrc(src, central, 0, run).Bound, DecodeBound::RunBytes);
  // The first budget is used again although it hit its archive limit, because that count starts
  // anew with each member. The sink is therefore reached, and its false becomes SinkFailed instead
  // of Bound.
  EXPECT_EQ(ZipInflateMember(src, central, 0, budget,
                             [](const unsigned char*, size_t) { return false; })
                .Status,
            InflateStatus::SinkFailed);
}
