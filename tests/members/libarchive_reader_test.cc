// The libarchive walk: CRC-32s from the decoded data for every kind, the
// header checks, entries that get no CRC (encrypted, damaged, bounded), the
// LZH fallback, names, reading from a sub-range, and the child's bounds.
#include "members/kinds/libarchive_bids.h"
#include "members/kinds/libarchive_reader.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>

#include "dos/crc32.h"
#include "tests/members/la_fixture.h"

namespace {

// What one walk gave: its closing result and the members in the order they were delivered. Tests
// compare Crcs() with a map computed from the plain data. The map is keyed by name, so of two
// members with one name the later would win, and a member without a CRC is simply absent from it.
struct Walked {
  LaResult Result;
  std::vector<DecodedMember> Members;
  // Regular members with a CRC: name -> CRC.
  std::map<std::string, uint32_t> Crcs() const {
    std::map<std::string, uint32_t> m;
    for (const auto& d : Members)
      if (d.Regular && d.HasCrc) m[d.Name] = d.Crc;
    return m;
  }
};

// Runs one walk over bytes in memory, either directly or through the child, with the same
// arguments and callback, so that tests can compare the two. Each call makes a new budget, so
// nothing used up by one walk counts against the next. With a start other than 0 the bound passed
// is still the size of the whole buffer, not what remains after start.
Walked Walk(const std::vector<unsigned char>& bytes, unsigned formats,
            const DecodeLimits& limits = DecodeLimits(), uint64_t start = 0, bool child = false) {
  ByteSource src;
  src.OpenBuffer(bytes);
  DecodeBudget budget(limits);
  Walked w;
  auto take = [&](const DecodedMember& m) {
    w.Members.push_back(m);
    return true;
  };
  w.Result = child ? ListWithLibarchive(src, start, bytes.size(), formats, budget, take)
                   : WalkWithLibarchive(src, start, bytes.size(), formats, budget, take);
  return w;
}

// An empty file has CRC-32 0 and stays in the map, so a walk must give EMPTY.TXT a CRC of 0 and
// not leave it without one.
std::map<std::string, uint32_t> ExpectedCrcs(const std::vector<FixtureFile>& files) {
  std::map<std::string, uint32_t> m;
  for (const auto& f : files) m[f.Name] = Crc32(0, f.Data.data(), f.Data.size());
  return m;
}

// The committed archives hold another NUMS.TXT than StandardFiles() makes, so their CRCs are
// constants and cannot be computed from that set.
std::map<std::string, uint32_t> FixtureCrcs(const std::string& sub = "SUB/ARCHIVE.H") {
  return {{"HELLO.TXT", kFixtureCrcs[0]},
          {"NUMS.TXT", kFixtureCrcs[1]},
          {"EMPTY.TXT", kFixtureCrcs[2]},
          {sub, kFixtureCrcs[3]}};
}

constexpr unsigned kAll = kLa7z | kLaLzh | kLaTar | kLaCab | kLaIso;

using BidFn = bool (*)(ByteSource&, uint64_t);

// One archive with the single format bit that may read it, the one header check that may accept
// it, and the CRCs of its regular files. The label is also compared by value: the tests for the
// child and for truncation pick cases by it.
struct KindCase {
  const char* Label;
  std::vector<unsigned char> Bytes;
  unsigned Format;
  BidFn Bid;
  std::map<std::string, uint32_t> Crcs;
};

// A compressed tar has the same format bit and header check as a plain one, so BidTar has to
// recognise a tar through gzip, xz, bzip2 and zstd.
std::vector<KindCase> KindCases() {
  const auto files = StandardFiles();
  const auto made = ExpectedCrcs(files);
  return {
      {"7z", WriteArchive("7zip", "", files), kLa7z, Bid7z, made},
      {"tar", WriteArchive("ustar", "", files), kLaTar, BidTar, made},
      {"tar.gz", WriteArchive("ustar", "gzip", files), kLaTar, BidTar, made},
      {"tar.xz", WriteArchive("ustar", "xz", files), kLaTar, BidTar, made},
      {"tar.bz2", WriteArchive("ustar", "bzip2", files), kLaTar, BidTar, made},
      {"tar.zst", WriteArchive("ustar", "zstd", files), kLaTar, BidTar, made},
      {"iso", WriteArchive("iso9660", "", files), kLaIso, BidIso, made},
      {"cab", ReadFixture("mszip.cab"), kLaCab, BidCab, FixtureCrcs()},
      // DOS LZH stores "\" between directories; libarchive gives "/".
      {"lzh level 0", ReadFixture("level0.lzh"), kLaLzh, BidLzh, FixtureCrcs()},
      {"lzh level 1", ReadFixture("level1.lzh"), kLaLzh, BidLzh, FixtureCrcs()},
      {"lzh level 2", ReadFixture("level2.lzh"), kLaLzh, BidLzh, FixtureCrcs()},
      // -lh4-, which only liblhasa decodes.
      {"lzh lh4", ReadFixture("lh4.lzh"), kLaLzh, BidLzh, FixtureCrcs()},
  };
}

TEST(LibarchiveReader, EveryKindGivesTheCrcOfEachMembersData) {
  for (const auto& c : KindCases()) {
    SCOPED_TRACE(c.Label);
    ASSERT_FALSE(c.Bytes.empty());
    Walked w = Walk(c.Bytes, kAll);
    EXPECT_EQ(w.Result.Status, LaStatus::Done) << w.Result.Detail;
    EXPECT_EQ(w.Crcs(), c.Crcs);
    for (const auto& m : w.Members) {
      if (m.Regular) {
        EXPECT_GE(m.Year, 1980) << m.Name;
      }
    }
    // Only the archive's own format reads it.
    EXPECT_EQ(Walk(c.Bytes, kAll & ~c.Format).Crcs().size(), 0u);
  }
}

TEST(LibarchiveReader, EachHeaderCheckAcceptsItsOwnKindOnly) {
  const std::vector<BidFn> bids = {Bid7z, BidTar, BidIso, BidCab, BidLzh};
  for (const auto& c : KindCases()) {
    SCOPED_TRACE(c.Label);
    ByteSource src;
    src.OpenBuffer(c.Bytes);
    for (BidFn b : bids) {
      // Compares function pointers: for each archive exactly one of the five checks must say yes,
      // and the other four no.
      EXPECT_EQ(b(src, 0), b == c.Bid);
    }
  }
  // A text file, and a 7z signature whose start header does not check out.
  std::string text = "1\n2\n3\n";
  std::vector<unsigned char> bytes(text.begin(), text.end());
  auto sevenZip = WriteArchive("7zip", "", StandardFiles());
  // Byte 13 lies in the next-header offset (bytes 12 to 19), which the start header's CRC-32 at
  // bytes 8 to 11 covers. The signature in the first six bytes stays intact, so a check of the
  // signature alone would still accept the archive.
  sevenZip[13] ^= 1;
  for (const auto& b : {bytes, sevenZip}) {
    ByteSource src;
    src.OpenBuffer(b);
    for (BidFn f : bids) EXPECT_FALSE(f(src, 0));
  }
}

// Archives whose skips decode (compressed tar, CAB) or whose decoders
// declare their memory (7z) go to the child, killed at the deadline; those
// walked by seeking stay here.
TEST(LibarchiveReader, ArchivesWhoseSkipsDecodeAreWalkedInTheChild) {
  const std::set<std::string> inChild = {"7z", "tar.gz", "tar.xz", "tar.bz2", "tar.zst", "cab"};
  for (const auto& c : KindCases()) {
    ByteSource src;
    src.OpenBuffer(c.Bytes);
    EXPECT_EQ(LibarchiveRunsHere(src, 0, c.Format), inChild.count(c.Label) == 0) << c.Label;
  }
}

TEST(LibarchiveReader, ReadsAnArchiveBehindAProgramStub) {
  auto archive = WriteArchive("7zip", "", StandardFiles());
  // The archive starts at byte 307200, behind filler that begins with "MZ". Both the check and the
  // walk are given this position; neither is asked to search for it.
  const size_t at = 300 * 1024;
  std::vector<unsigned char> sfx(at + archive.size(), 0x90);
  sfx[0] = 'M';
  sfx[1] = 'Z';
  std::copy(archive.begin(), archive.end(), sfx.begin() + long(at));
  ByteSource src;
  src.OpenBuffer(sfx);
  EXPECT_TRUE(Bid7z(src, at));
  Walked w = Walk(sfx, kLa7z, DecodeLimits(), at);
  EXPECT_EQ(w.Result.Status, LaStatus::Done);
  EXPECT_EQ(w.Crcs(), ExpectedCrcs(StandardFiles()));
}

TEST(LibarchiveReader, EncryptedMembersAndDirectoriesGetNoCrc) {
  Walked w = Walk(ReadFixture("encrypted.7z"), kAll);
  ASSERT_EQ(w.Members.size(), 1u);
  EXPECT_FALSE(w.Members[0].HasCrc);
  EXPECT_NE(w.Members[0].Problem, "");
  // An ISO image lists its directories; they are entries without a CRC.
  Walked iso = Walk(WriteArchive("iso9660", "", StandardFiles()), kLaIso);
  // Without this flag the loop would also pass on an image that listed no directory at all.
  bool sawDirectory = false;
  for (const auto& m : iso.Members)
    if (!m.Regular) {
      sawDirectory = true;
      EXPECT_FALSE(m.HasCrc);
    }
  EXPECT_TRUE(sawDirectory);
}

TEST(LibarchiveReader, DosNamesAreReadAsCodePage437) {
  auto lzh = ReadFixture("level0.lzh");
  // The first member's name "HELLO.TXT" at 22 becomes "H\x81LLO.TXT" (u umlaut).
  ASSERT_EQ(lzh[22], 'H');
  lzh[23] = 0x81;
  // A level 0 header keeps its length in byte 0 and, in byte 1, the low eight bits of the sum of
  // the bytes that follow. The changed name byte alters that sum, so it is computed anew over
  // bytes 2 to length + 1; otherwise the header would no longer match its checksum.
  unsigned sum = 0;
  for (size_t i = 2; i < size_t(lzh[0]) + 2; ++i) sum += lzh[i];
  lzh[1] = uint8_t(sum);
  Walked w = Walk(lzh, kLaLzh);
  ASSERT_FALSE(w.Members.empty());
  // Byte 0x81 is u umlaut in code page 437, U+00FC, which is C3 BC in UTF-8.
  EXPECT_EQ(w.Members[0].Name, "H\xC3\xBCLLO.TXT");
}

// Every prefix of every kind: no crash, and a CRC that comes out is the
// right one (a cut member never gives the CRC of what was left of it).
TEST(LibarchiveReader, TruncatedArchivesNeverGiveAWrongCrc) {
  for (const auto& c : KindCases()) {
    if (std::string(c.Label) == "iso") continue;  // 380 KB of padding: too many prefixes
    SCOPED_TRACE(c.Label);
    // Cuts at 0, 7, 14 and so on, which keeps the number of walks down. A cut may lose members,
    // but a name that comes out with a CRC must be one of the archive's own, with its full CRC.
    for (size_t n = 0; n < c.Bytes.size(); n += 7) {
      std::vector<unsigned char> cut(c.Bytes.begin(), c.Bytes.begin() + long(n));
      Walked w = Walk(cut, kAll);
      for (const auto& [name, crc] : w.Crcs()) {
        auto it = c.Crcs.find(name);
        ASSERT_NE(it, c.Crcs.end()) << n << " " << name;
        EXPECT_EQ(crc, it->second) << n << " " << name;
      }
    }
  }
}

// The large member sits between two small ones: the first shows that decoding worked before the
// bound was met, the last whether the walk went on after it.
std::vector<FixtureFile> Bomb(size_t bytes) {
  return {{"SMALL.TXT", "small\n"}, {"ZEROS.BIN", std::string(bytes, '\0')}, {"LAST.TXT", "last\n"}};
}

TEST(LibarchiveReader, AMemberPastThePerArchiveCapGetsNoCrcAndTheWalkGoesOn) {
  DecodeLimits limits;
  // 1 MiB against a member of 8 MiB. Passing this cap costs only the member that crosses it: the
  // walk still ends as Done and LAST.TXT gets its CRC.
  limits.ArchiveBytes = 1 << 20;
  for (const char* filter : {"gzip", "xz"}) {
    SCOPED_TRACE(filter);
    Walked w = Walk(WriteArchive("ustar", filter, Bomb(8 << 20)), kLaTar, limits);
    EXPECT_EQ(w.Result.Status, LaStatus::Done);
    ASSERT_EQ(w.Members.size(), 3u);
    EXPECT_TRUE(w.Members[0].HasCrc);
    EXPECT_FALSE(w.Members[1].HasCrc);
    EXPECT_NE(w.Members[1].Problem.find("limit"), std::string::npos) << w.Members[1].Problem;
    EXPECT_LE(w.Members[1].Produced, limits.ArchiveBytes);
    EXPECT_TRUE(w.Members[2].HasCrc);
  }
}

TEST(LibarchiveReader, TheRunsByteBudgetEndsTheWalkInTheChildToo) {
  DecodeLimits limits;
  // Unlike the cap per archive, the limit per run ends the walk. ZEROS.BIN is still reported,
  // without a CRC, and LAST.TXT is not reached, hence two members and not three.
  limits.RunBytes = 2 << 20;
  auto bomb = WriteArchive("7zip", "", Bomb(8 << 20));
  for (bool child : {false, true}) {
    SCOPED_TRACE(child);
    Walked w = Walk(bomb, kLa7z, limits, 0, child);
    EXPECT_EQ(w.Result.Status, LaStatus::Bounded);
    EXPECT_NE(w.Result.Detail.find("per run"), std::string::npos) << w.Result.Detail;
    ASSERT_EQ(w.Members.size(), 2u);
    EXPECT_TRUE(w.Members[0].HasCrc);
    EXPECT_FALSE(w.Members[1].HasCrc);
  }
}

TEST(LibarchiveReader, TheChildGivesTheSameMembersAsTheWalk) {
  for (const auto& c : KindCases()) {
    SCOPED_TRACE(c.Label);
    // The direct walk is the reference. The member count is asserted first because the loop
    // indexes both lists by the same i.
    Walked in = Walk(c.Bytes, kAll), out = Walk(c.Bytes, kAll, DecodeLimits(), 0, true);
    EXPECT_EQ(out.Result.Status, in.Result.Status);
    ASSERT_EQ(out.Members.size(), in.Members.size());
    for (size_t i = 0; i < in.Members.size(); ++i) {
      EXPECT_EQ(out.Members[i].Name, in.Members[i].Name);
      EXPECT_EQ(out.Members[i].HasCrc, in.Members[i].HasCrc);
      EXPECT_EQ(out.Members[i].Crc, in.Members[i].Crc);
      EXPECT_EQ(out.Members[i].Day, in.Members[i].Day);
    }
  }
}

// What a tap is handed: each member's path, bytes and end.
struct RecordingSink : MemberSink {
  struct Got {
    std::string Path, Bytes, Why;
    bool Ended = false;
  };
  std::vector<Got> Members;
  void Begin(std::string_view path) override { Members.push_back({std::string(path), "", "", false}); }
  void Bytes(const unsigned char* p, size_t n) override {
    ASSERT_FALSE(Members.empty());
    Members.back().Bytes.append(reinterpret_cast<const char*>(p), n);
  }
  void End(std::string_view why) override {
    ASSERT_FALSE(Members.empty());
    Members.back().Why = why;
    Members.back().Ended = true;
  }
  void NotDecoded(std::string_view path, std::string_view why) override {
    Members.push_back({std::string(path), "", std::string(why), true});
  }
};

// Every regular member's decoded bytes reach the tap whole, in this process
// and from the decoding child (through its records, a large member in
// several chunks), the same either way.
TEST(LibarchiveReader, EveryMembersBytesGoThroughTheTap) {
  std::vector<KindCase> cases = KindCases();
  std::string big;
  for (uint32_t x = 7, i = 0; i < (700u << 10); ++i) big += char((x = x * 1103515245u + 12345u) >> 24);
  std::vector<FixtureFile> withBig = StandardFiles();
  withBig.push_back({"BIG.BIN", big});
  cases.push_back({"7z, a member of 700 KiB", WriteArchive("7zip", "", withBig), kLa7z, Bid7z,
                   ExpectedCrcs(withBig)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    RecordingSink here, child;
    for (bool inChild : {false, true}) {
      RecordingSink& sink = inChild ? child : here;
      ByteSource src;
      src.OpenBuffer(c.Bytes);
      DecodeBudget budget;
      const MemberTap tap(&sink, "UP");
      auto take = [](const DecodedMember&) { return true; };
      LaResult r = inChild ? ListWithLibarchive(src, 0, c.Bytes.size(), kAll, budget, take, {}, tap)
                           : WalkWithLibarchive(src, 0, c.Bytes.size(), kAll, budget, take, {}, false, tap);
      EXPECT_EQ(r.Status, LaStatus::Done) << r.Detail;
    }
    std::map<std::string, uint32_t> got;
    for (const auto& m : here.Members) {
      EXPECT_TRUE(m.Ended) << m.Path;
      EXPECT_EQ(m.Why, "") << m.Path;
      ASSERT_EQ(m.Path.rfind("UP -> ", 0), 0u) << m.Path;
      got[m.Path.substr(6)] = Crc32(0, m.Bytes.data(), m.Bytes.size());
    }
    EXPECT_EQ(got, c.Crcs);
    ASSERT_EQ(child.Members.size(), here.Members.size());
    for (size_t i = 0; i < here.Members.size(); ++i) {
      EXPECT_EQ(child.Members[i].Path, here.Members[i].Path);
      EXPECT_EQ(child.Members[i].Bytes, here.Members[i].Bytes);
      EXPECT_TRUE(child.Members[i].Ended);
    }
  }
}

// A decoding child that ends in the middle of a member's bytes (killed here
// after the member's first chunk came back, as the kernel or a stop would)
// leaves that member ended with the reason, its bytes cut short, and no
// record of it: the walk does not report it as decoded.
TEST(LibarchiveReader, AChildKilledWithinAMemberEndsThatMembersStream) {
  std::string big;
  for (uint32_t x = 11, i = 0; i < (700u << 10); ++i) big += char((x = x * 1103515245u + 12345u) >> 24);
  std::vector<FixtureFile> files = StandardFiles();
  files.push_back({"BIG.BIN", big});
  const std::vector<unsigned char> bytes = WriteArchive("7zip", "", files);
  const std::string children = "/proc/self/task/" + std::to_string(gettid()) + "/children";
  if (access(children.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << children << " on this system";
  // Kills every child of this thread at the first bytes of BIG.BIN.
  struct KillingSink : RecordingSink {
    std::string ChildrenPath;
    int Kills = 0;
    void Bytes(const unsigned char* p, size_t n) override {
      RecordingSink::Bytes(p, n);
      if (Kills > 0 || Members.back().Path.find("BIG.BIN") == std::string::npos) return;
      std::ifstream in(ChildrenPath);
      for (pid_t pid; in >> pid;) Kills += kill(pid, SIGKILL) == 0;
    }
  } sink;
  sink.ChildrenPath = children;
  ByteSource src;
  src.OpenBuffer(bytes);
  DecodeBudget budget;
  std::set<std::string> reported;
  auto take = [&](const DecodedMember& m) { return reported.insert(m.Name), true; };
  LaResult r = ListWithLibarchive(src, 0, bytes.size(), kAll, budget, take, {}, MemberTap(&sink, "UP"));
  ASSERT_EQ(sink.Kills, 1);
  EXPECT_NE(r.Status, LaStatus::Done);
  ASSERT_FALSE(sink.Members.empty());
  const RecordingSink::Got& last = sink.Members.back();
  EXPECT_EQ(last.Path, "UP -> BIG.BIN");
  EXPECT_TRUE(last.Ended);
  EXPECT_EQ(last.Why, "the decoding process ended within it");
  EXPECT_LT(last.Bytes.size(), big.size());
  EXPECT_EQ(last.Bytes, big.substr(0, last.Bytes.size()));
  EXPECT_EQ(reported.count("BIG.BIN"), 0u);
  for (size_t i = 0; i + 1 < sink.Members.size(); ++i) EXPECT_EQ(sink.Members[i].Why, "") << sink.Members[i].Path;
}

TEST(LibarchiveReader, TheChildStopsAtTheDeadline) {
  DecodeLimits limits;
  // With zero seconds the deadline is due at once, so the test does not depend on how fast the
  // machine decodes.
  limits.Seconds = 0;
  Walked w = Walk(WriteArchive("7zip", "", StandardFiles()), kLa7z, limits, 0, true);
  EXPECT_EQ(w.Result.Status, LaStatus::Bounded);
  EXPECT_NE(w.Result.Detail.find("second"), std::string::npos) << w.Result.Detail;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the address sanitizer through __has_feature, GCC by defining __SANITIZE_ADDRESS__.
// The two #if lines are nested because a compiler without __has_feature could not parse the call
// in the same condition.
#define MORQ_TEST_ASAN 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(MORQ_TEST_ASAN)
// A 7z whose LZMA dictionary (64 MiB at level 9) is more than the memory
// bound: the child cannot allocate it, the member gets no CRC, the run goes on.
TEST(LibarchiveReader, ADictionaryAboveTheMemoryBoundIsRefusedInTheChild) {
  DecodeLimits limits;
  // 16 MiB, a quarter of the 64 MiB dictionary. The data is only about 1 MiB, so it is the
  // dictionary and not the output that exceeds the bound. The last check decodes the same bytes
  // under the default limits, which shows that the archive itself is sound.
  limits.MemoryBytes = 16 << 20;
  auto big = WriteArchive("7zip", "", Bomb(1 << 20), "7zip:compression-level=9");
  Walked w = Walk(big, kLa7z, limits, 0, true);
  EXPECT_NE(w.Result.Status, LaStatus::Done);
  for (const auto& m : w.Members) EXPECT_FALSE(m.HasCrc) << m.Name;
  // With the default bound it decodes.
  EXPECT_EQ(Walk(big, kLa7z, DecodeLimits(), 0, true).Crcs().size(), 3u);
}
#endif

}  // namespace
