// The archive directory reader: path rules and statuses, the walk over ZIP
// and ARC headers, masks, accessors, and the members that need the central
// directory (data descriptors, ZIP64).
#include "members/zip/zip_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dos/crc32.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace {

// One member as the accessors report it. The sizes have 64 bits so that ZIP64 members fit.
struct Listed {
  std::string Name;
  uint32_t Crc;
  uint64_t Packed, Unpacked;
};

// Walks the open reader to its end, from the member it stands on.
std::vector<Listed> Rest(ArcReader& r, int16_t status) {
  std::vector<Listed> out;
  // Status 0 means that the reader stands on a member. Its fields must be read before ArcFindNext,
  // which moves the reader on.
  while (status == 0) {
    Listed l;
    // Twelve characters are the least the name call accepts. Longer names make the buffer grow,
    // and shorter ones leave blanks behind, so len decides what is kept.
    std::string buf(12, ' ');
    int32_t len = 0;
    ArcMemberName(r, buf, len);
    l.Name = buf.substr(0, size_t(len));
    ArcMemberCrc(r, l.Crc);
    ArcMemberSizes64(r, l.Unpacked, l.Packed);
    out.push_back(l);
    ArcFindNext(r, status);
  }
  return out;
}

// Opens the bytes as an archive of the given kind, collects the members that match the mask and
// closes the reader. If opening fails the status is not 0 and the result is empty.
std::vector<Listed> WalkBytes(const std::string& bytes, ArcKind kind = ArcKind::Zip,
                              const char* mask = "*.*") {
  ArcReader r;
  int16_t status = 0;
  // The copy stays in scope until after ArcClose, so the bytes outlive the walk.
  std::vector<unsigned char> copy(bytes.begin(), bytes.end());
  ArcOpenBuffer(r, copy, kind, mask, status);
  std::vector<Listed> out = Rest(r, status);
  ArcClose(r);
  return out;
}

std::vector<std::string> Names(const std::vector<Listed>& l) {
  std::vector<std::string> n;
  for (const Listed& x : l) n.push_back(x.Name);
  return n;
}

using V = std::vector<std::string>;

}  // namespace

// Uses the calls without a reader argument, which share one walk between them. That is why the
// failed open is closed before the next one.
TEST(ArcReader, ZipWalkEndsAtTheCentralDirectoryWithEveryAccessor) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  ZipMember third;
  third.Name = "C.BIN";
  third.Data = std::string(3000, 'c');
  // The stated size differs from the 3000 bytes stored, so swapped sizes would be noticed. Method
  // 6 needs no real packed data here, since the walk does not unpack.
  third.Unpacked = 9000;
  third.Method = 6;
  third.Date = DosDateWord(1999, 12, 31);
  // DOS times count seconds in steps of two, so an even number comes back unchanged and 58 is the
  // last one.
  third.Time = DosTimeWord(23, 59, 58);
  ASSERT_TRUE(ZipWriter().Add("A.TXT", "alpha").Add("DIR/B.TXT", "").Add(third).WriteTo("T.ZIP"));

  // The 7 is a value the call must overwrite.
  int16_t status = 7;
  ArcFindFirst("t.zip", "*.*", status);  // the extension's case decides, not the file's
  ASSERT_EQ(status, -1) << "lower-case zip is read as ARC";
  ArcClose();
  ArcFindFirst("T.ZIP", "*.*", status);
  ASSERT_EQ(status, 0);
  std::string method(8, ' ');
  ArcMemberMethod(method);
  EXPECT_EQ(method, " stored ");
  ArcFindNext(status);
  ArcFindNext(status);
  ASSERT_EQ(status, 0);

  // The filler shows which characters the name call writes: five for "C.BIN", and the sixth is
  // still "#".
  std::string buf(65, '#');
  int32_t len = 0;
  ArcMemberName(buf, len);
  EXPECT_EQ(len, 5);
  EXPECT_EQ(buf.substr(0, 6), "C.BIN#") << "the rest of the buffer is left as it was";
  uint32_t crc = 0, unpacked = 0, packed = 0;
  ArcMemberCrc(crc);
  EXPECT_EQ(crc, Crc32(0, third.Data.data(), third.Data.size()));
  ArcMemberSizes(unpacked, packed);
  EXPECT_EQ(unpacked, 9000u);
  EXPECT_EQ(packed, 3000u);
  int16_t a = 0, b = 0, c = 0;
  // The three values come back as month, day and year.
  ArcMemberDate(a, b, c);
  EXPECT_EQ((V{std::to_string(a), std::to_string(b), std::to_string(c)}), (V{"12", "31", "1999"}));
  ArcMemberTime(a, b, c);
  EXPECT_EQ((V{std::to_string(a), std::to_string(b), std::to_string(c)}), (V{"23", "59", "58"}));
  ArcMemberMethod(method);
  EXPECT_EQ(method, "Imploded");
  // Method texts are eight characters wide. A buffer of seven is left alone instead of receiving a
  // shortened text.
  std::string small(7, '-');
  ArcMemberMethod(small);
  EXPECT_EQ(small, "-------");

  ArcFindNext(status);
  EXPECT_EQ(status, -1) << "the central directory ends the walk";
  // Asking again after the end gives the same status and does not start over.
  ArcFindNext(status);
  EXPECT_EQ(status, -1);
  ArcClose();
  ArcClose();  // valid in every state
}

// The statuses separate the failures: 2 for a missing file, 3 for an empty path or one whose
// folder part is no folder, 5 for a folder in the file's place, 63 for a path whose first wildcard
// is "?". The value -1 covers a path whose first wildcard is "*", an empty mask and a file without
// a member at its start.
TEST(ArcReader, PathRulesAndOpenStatuses) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  ASSERT_TRUE(ZipWriter().Add("A.TXT", "a").WriteTo("GOOD.ZIP"));
  ArcMember x;
  x.Name = "X.TXT";
  x.Data = "xx";
  std::string arc = BuildArc({x});
  dir.Write("NODOT.ARC", arc);
  dir.Write("PROG.ZIP", "MZ this is a program, no local header first");
  mkdir("SUB.ZIP", 0755);
  symlink("GOOD.ZIP", "LINK.ZIP");

  struct Case {
    const char* path;
    const char* mask;
    int16_t status;
  } cases[] = {
      {"GOOD.ZIP", "*.*", 0},
      {"NODOT", "*.*", 0},  // opened as NODOT.ARC
      {"", "*.*", 3},
      {"G?OD.ZIP", "*.*", 63},
      {"G*OD.ZIP", "*.*", -1},
      {"G*?D.ZIP", "*.*", -1},  // the first wildcard decides
      {"G?*D.ZIP", "*.*", 63},
      {"GOOD.ZIP", "", -1},
      {"PROG.ZIP", "*.*", -1},
      {"MISSING.ZIP", "*.*", 2},
      {"NOSUCHDIR\\X.ZIP", "*.*", 3},
      {"GOOD.ZIP\\X.ZIP", "*.*", 3},
      {"SUB.ZIP", "*.*", 5},
      {"LINK.ZIP", "*.*", 0},  // an upload may be a link; extracted archives may not
      {"Q:\\X.ZIP", "*.*", 3},
  };
  // The row for drive Q expects no such drive, so a setting from the environment must not supply
  // one.
  unsetenv("MORQ_DRIVE_Q");
  for (const Case& c : cases) {
    // No case expects 99, so a call that leaves the status untouched fails.
    int16_t status = 99;
    ArcFindFirst(c.path, c.mask, status);
    EXPECT_EQ(status, c.status) << c.path << " / " << c.mask;
    // Needed after each case, successful or not: a second ArcFindFirst on an open walk gives -1
    // whatever the path.
    ArcClose();
  }
  int16_t status = 99;
  ArcFindFirst("LINK.ZIP", "*.*", status, /*noFollow=*/true);
  EXPECT_EQ(status, 3) << "the file layer reports a refused link as a missing path";
  ArcClose();
}

TEST(ArcReader, SecondFindFirstFailsAndEndsTheOpenWalk) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  ASSERT_TRUE(ZipWriter().Add("A.TXT", "a").Add("B.TXT", "b").WriteTo("X.ZIP"));
  int16_t status = 0;
  ArcFindFirst("X.ZIP", "*.*", status);
  ASSERT_EQ(status, 0);
  ArcFindFirst("X.ZIP", "*.*", status);
  EXPECT_EQ(status, -1);
  // B.TXT has not been visited yet, but the failed call has ended the walk, so it can no longer be
  // reached.
  ArcFindNext(status);
  EXPECT_EQ(status, -1);
  ArcClose();
  ArcFindFirst("X.ZIP", "*.*", status);
  EXPECT_EQ(status, 0) << "after ArcClose a new walk starts";
  ArcClose();
}

TEST(ArcReader, MaskMatchingOnTwelvePositionForms) {
  struct Case {
    const char* mask;
    std::vector<std::string> names;  // in archive order
    V listed;                        // the walk stops at the first mismatch
  } cases[] = {
      {"*.*", {"", "A.TXT", "NOEXT", "LONGERNAME.TEXT"}, {"", "A.TXT", "NOEXT", "LONGERNAME.TEXT"}},
      {"AB??", {"abcd", "ABxy", "ABC"}, {"abcd", "ABxy"}},
      {"AB??", {"AB"}, {}},
      {"AB??", {"ABCDE"}, {}},
      {"*", {"README", "FILE.", "A.TXT", "B"}, {"README", "FILE."}},
      {"*.TXT", {"a.txt", "LONGNAME1.TxT", "B.TX"}, {"a.txt", "LONGNAME1.TxT"}},
      {"A*.T*", {"ABC.TXT", "A.T", "B.TXT"}, {"ABC.TXT", "A.T"}},
      {"?.?", {"A.B", "A."}, {"A.B"}},
      {"NAME.TXT", {"name.txt", "NAMEX.TXT"}, {"name.txt"}},
      {"12345678.TXTXYZ", {"12345678.TXT", "12345678.TXTQ"}, {"12345678.TXT", "12345678.TXTQ"}},
      {"A.TXT", {"a.txt.old"}, {"a.txt.old"}},  // only three characters after the first "."
  };
  for (const Case& c : cases) {
    ZipWriter w;
    // The data does not matter, but the order does: after A.TXT fails the mask "*", the name B is
    // not listed although it would match.
    for (const std::string& n : c.names) w.Add(n, "data");
    EXPECT_EQ(Names(WalkBytes(w.Build(), ArcKind::Zip, c.mask)), c.listed) << c.mask;
  }
}

TEST(ArcReader, NameBufferOfElevenGivesMinusOneAndLongNamesAreWhole) {
  std::string longName(300, 'N');
  longName += ".TXT";
  std::string bytes = ZipWriter().Add(longName, "x").Build();
  std::vector<unsigned char> copy(bytes.begin(), bytes.end());
  ArcReader r;
  int16_t status = 0;
  ArcOpenBuffer(r, copy, ArcKind::Zip, "*.*", status);
  ASSERT_EQ(status, 0);
  std::string eleven(11, '=');
  // It starts at 5 so that the -1 has to come from the call.
  int32_t len = 5;
  ArcMemberName(r, eleven, len);
  EXPECT_EQ(len, -1);
  EXPECT_EQ(eleven, std::string(11, '='));
  std::string buf(65, ' ');
  ArcMemberName(r, buf, len);
  // The name has 300 + 4 characters. The buffer of 65 was enlarged to hold them, not filled with a
  // shortened name.
  EXPECT_EQ(len, 304);
  EXPECT_EQ(buf, longName);
  ArcClose(r);
}

TEST(ArcReader, ArcMembersMethodsAndSizes) {
  std::vector<ArcMember> members;
  // Each method gets its own packed size, unpacked size and CRC, so a value taken from a
  // neighbouring member would show.
  for (int method = 1; method <= 12; ++method)
    members.push_back({.Name = "M" + std::to_string(method) + ".DAT",
                       .Data = std::string(size_t(method * 10), 'd'),
                       .Method = uint8_t(method),
                       .Crc16 = uint16_t(0xBEEF + method),
                       .Unpacked = 1000u + uint32_t(method)});
  ArcMember twelve;
  // The name has 13 characters and the name field of an ARC header holds 12, so the final X is
  // lost.
  twelve.Name = "TWELVECHARS.X";
  twelve.Data = "z";
  members.push_back(twelve);
  std::string bytes = BuildArc(members);
  bytes += std::string(40, 'A');  // trailing bytes after the end marker are no member
  std::vector<unsigned char> copy(bytes.begin(), bytes.end());
  const char* expectedMethod[] = {"  ----- ", "  ----- ", " Packed ", "Squeezed", "crunched",
                                  "crunched", "Crunched", "Crunched", "Squashed", "Crushed ",
                                  "Distill ", "????????"};
  ArcReader r;
  int16_t status = 0;
  ArcOpenBuffer(r, copy, ArcKind::Arc, "*.*", status);
  for (int method = 1; method <= 12; ++method) {
    ASSERT_EQ(status, 0) << method;
    uint32_t unpacked = 0, packed = 0, crc = 0;
    int16_t crc16 = 0;
    ArcMemberSizes(r, unpacked, packed);
    EXPECT_EQ(packed, uint32_t(method * 10));
    // The header of method 1 has no field for the unpacked size. Its data is not packed, so the
    // packed size, here 10, is reported for both.
    EXPECT_EQ(unpacked, method == 1 ? packed : 1000u + uint32_t(method));
    ArcMemberCrc(r, crc);
    ArcMemberCrc16(r, crc16);
    // ARC stores a 16-bit CRC. The 32-bit call returns it with the upper half zero, so the sign
    // bit must not spread.
    EXPECT_EQ(crc, 0xBEEFu + uint32_t(method));
    // Values from 0xBEF0 on are negative as int16_t, so they are cast back before comparing.
    EXPECT_EQ(uint16_t(crc16), 0xBEEF + method);
    std::string m(8, ' ');
    ArcMemberMethod(r, m);
    EXPECT_EQ(m, expectedMethod[method - 1]);
    ArcFindNext(r, status);
  }
  ASSERT_EQ(status, 0);
  std::string buf(12, ' ');
  int32_t len = 0;
  ArcMemberName(r, buf, len);
  EXPECT_EQ(buf.substr(0, size_t(len)), "TWELVECHARS.");
  ArcFindNext(r, status);
  EXPECT_EQ(status, -1);
  ArcClose(r);
}

// Methods 2 to 5 are the four Reduced levels. Numbers above 6 have no name here, and that includes
// 8, which is deflate.
TEST(ArcReader, ZipMethodNames) {
  struct Case {
    uint16_t method;
    const char* name;
  } cases[] = {{0, " stored "}, {1, " Shrunk "}, {2, "Reduced1"}, {5, "Reduced4"},
               {6, "Imploded"}, {7, "????????"}, {8, "????????"}, {65535, "????????"}};
  for (const Case& c : cases) {
    // The member has no data, because the method name comes from the header field alone.
    ZipMember m;
    m.Name = "X";
    m.Method = c.method;
    std::string bytes = ZipWriter().Add(m).Build();
    std::vector<unsigned char> copy(bytes.begin(), bytes.end());
    ArcReader r;
    int16_t status = 0;
    ArcOpenBuffer(r, copy, ArcKind::Zip, "*.*", status);
    ASSERT_EQ(status, 0);
    std::string name(8, ' ');
    ArcMemberMethod(r, name);
    EXPECT_EQ(name, c.name) << c.method;
    ArcClose(r);
  }
}

TEST(ArcReader, DataDescriptorMembersTakeCrcAndSizeFromTheCentralDirectory) {
  // The signature in front of a data descriptor is optional, so the walk must find the next header
  // in both forms.
  for (bool signature : {true, false}) {
    ZipMember d;
    d.Name = "STREAM.TXT";
    d.Data = "streamed member data";
    d.Descriptor = true;
    d.DescriptorSignature = signature;
    // With a size of 0 there is no data to skip, but the descriptor is still there and must be
    // passed to reach B.TXT.
    ZipMember empty = d;
    empty.Name = "EMPTY.TXT";
    empty.Data = "";
    std::vector<Listed> l =
        WalkBytes(ZipWriter().Add("A.TXT", "a").Add(d).Add(empty).Add("B.TXT", "b").Build());
    ASSERT_EQ(Names(l), (V{"A.TXT", "STREAM.TXT", "EMPTY.TXT", "B.TXT"})) << signature;
    EXPECT_EQ(l[1].Crc, Crc32(0, d.Data.data(), d.Data.size()));
    // The local header does not have this size yet when the member is written as a stream, so it
    // shows that the directory was used.
    EXPECT_EQ(l[1].Packed, d.Data.size());
  }
  // Without a central directory the walk ends after such a member, as the
  // local header alone cannot tell where its data ends.
  ZipMember d;
  d.Name = "STREAM.TXT";
  d.Data = "streamed member data";
  d.Descriptor = true;
  EXPECT_EQ(Names(WalkBytes(ZipWriter().Add(d).Add("B.TXT", "b").NoCentralDirectory().Build())),
            (V{"STREAM.TXT"}));
}

// The three large-format members differ in where the sizes are found: in the local extra field, in
// the central one alone, or in the directory after a streamed member. LAST.TXT is reached only if
// the walk skips each of them by the right length.
TEST(ArcReader, Zip64SizesFromTheLocalOrTheCentralExtraField) {
  ZipMember local;
  local.Name = "LOCAL.BIN";
  local.Data = std::string(700, 'L');
  local.Zip64 = true;
  ZipMember central = local;
  central.Name = "CENTRAL.BIN";
  central.Zip64Local = false;
  ZipMember streamed = local;
  streamed.Name = "STREAM64.BIN";
  streamed.Descriptor = true;
  // The archive must list the same with and without the ZIP64 end records.
  for (bool end64 : {false, true}) {
    std::vector<Listed> l = WalkBytes(
        ZipWriter().Add(local).Add(central).Add(streamed).Add("LAST.TXT", "z").Zip64End(end64).Build());
    ASSERT_EQ(Names(l), (V{"LOCAL.BIN", "CENTRAL.BIN", "STREAM64.BIN", "LAST.TXT"})) << end64;
    // The last member is left out because its data is a single byte.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(l[size_t(i)].Packed, 700u);
      EXPECT_EQ(l[size_t(i)].Unpacked, 700u);
    }
  }
}

TEST(ArcReader, ProgramPrefixGivesMinusOne) {
  // The prefix puts 502 bytes in front of the first local header. The walk wants that header at
  // the very start and does not search for it.
  std::string sfx = ZipWriter().Prefix("MZ" + std::string(500, '\x90')).Add("A.TXT", "a").Build();
  ArcReader r;
  int16_t status = 0;
  std::vector<unsigned char> copy(sfx.begin(), sfx.end());
  ArcOpenBuffer(r, copy, ArcKind::Zip, "*.*", status);
  EXPECT_EQ(status, -1);
  // A failed open leaves the reader in a state where further calls are still allowed and give -1.
  ArcFindNext(r, status);
  EXPECT_EQ(status, -1);
  ArcClose(r);
}

// Damaged local headers: the walk keeps what it read before the damage and
// never reads past the end of the bytes.
TEST(ArcReader, DamagedHeadersEndTheWalkAfterTheGoodMembers) {
  ZipMember bad;
  bad.Name = "BAD.TXT";
  bad.Data = "bad data";
  // What is listed depends on how far the header can be read. A name that runs past the end cannot
  // be returned, so BAD.TXT is missing. With a wrong extra length or packed size the name is
  // already known, but the next header is not found. A packed size of 3 leads into the middle of
  // "bad data", where there is no signature.
  struct Case {
    const char* what;
    ZipMember member;
    V listed;
  } cases[] = {
      {"name length past the end", [&] { ZipMember m = bad; m.NameLengthField = 0xFFFF; return m; }(),
       {"A.TXT"}},
      {"extra length past the end", [&] { ZipMember m = bad; m.ExtraLengthField = 0xFFFF; return m; }(),
       {"A.TXT", "BAD.TXT"}},
      {"packed size past the end",
       [&] { ZipMember m = bad; m.LocalPackedField = 0xFFFFFFF0u; return m; }(), {"A.TXT", "BAD.TXT"}},
      {"packed size short", [&] { ZipMember m = bad; m.LocalPackedField = 3; return m; }(),
       {"A.TXT", "BAD.TXT"}},
      {"ZIP64 mark without extra field",
       [&] { ZipMember m = bad; m.Zip64 = true; m.Zip64Local = false; return m; }(),
       {"A.TXT", "BAD.TXT", "B.TXT"}},  // the central directory has the sizes
  };
  for (const Case& c : cases) {
    std::string bytes = ZipWriter().Add("A.TXT", "a").Add(c.member).Add("B.TXT", "b").Build();
    EXPECT_EQ(Names(WalkBytes(bytes)), c.listed) << c.what;
  }
}

TEST(ArcReader, EveryTruncationIsSafe) {
  ZipMember d;
  d.Name = "STREAM.TXT";
  d.Data = "streamed";
  d.Descriptor = true;
  ZipMember z;
  z.Name = "BIG.BIN";
  z.Data = "zip64";
  z.Zip64 = true;
  std::string zip = ZipWriter().Add("A.TXT", "alpha").AddDir("D/").Add(d).Add(z).Zip64End().Build();
  std::vector<ArcMember> am(2);
  am[0].Name = "ONE.TXT";
  am[0].Data = "one";
  am[1].Name = "TWO.TXT";
  am[1].Data = "two";
  // Method 1 has the shorter header without an unpacked size, so the cuts pass through both header
  // forms.
  am[1].Method = 1;
  std::string arc = BuildArc(am);
  // The loop includes the full length, where the count must be exact. For shorter lengths the
  // count has just an upper limit, since it depends on where the cut falls.
  for (size_t len = 0; len <= zip.size(); ++len) {
    std::vector<Listed> l = WalkBytes(zip.substr(0, len));
    EXPECT_LE(l.size(), 4u);
    if (len == zip.size()) {
      EXPECT_EQ(l.size(), 4u);
    }
  }
  for (size_t len = 0; len <= arc.size(); ++len) {
    std::vector<Listed> l = WalkBytes(arc.substr(0, len), ArcKind::Arc);
    EXPECT_LE(l.size(), 2u);
    if (len == arc.size()) {
      EXPECT_EQ(l.size(), 2u);
    }
  }
}

TEST(ArcReader, RandomBytesAndRandomDamageAreSafe) {
  std::string base = ZipWriter().Add("A.TXT", "alpha").Add("B/C.TXT", "c").Build();
  // The fixed seed makes each run use the same bytes, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 2000; ++round) {
    std::string bytes = base;
    // Up to four bytes of a sound archive are changed, which leaves most of its structure in place
    // for the walk to follow. The values come from the upper bits, as the low bits of such a
    // generator repeat quickly.
    for (int k = 0; k < 4; ++k) bytes[next() % bytes.size()] = char(next() >> 16);
    (void)WalkBytes(bytes);
    std::string noise(next() % 300, '\0');
    for (char& ch : noise) ch = char(next() >> 16);
    // Odd rounds begin with the local header signature, so the walk gets past its first check and
    // reads the noise as header fields. If the noise is shorter than four bytes, the string grows
    // to hold the signature.
    if (round % 2) noise.replace(0, std::min<size_t>(4, noise.size()), "PK\3\4");
    (void)WalkBytes(noise);
    // The first byte becomes the ARC header marker for the same reason. The results are dropped:
    // these walks just have to end without a crash.
    if (!noise.empty()) noise[0] = '\x1a';
    (void)WalkBytes(noise, ArcKind::Arc);
  }
}

TEST(ArcReader, ArcHeaderRules) {
  ArcMember m;
  m.Name = "A.TXT";
  m.Data = "aaaa";
  std::string good = BuildArc({m});
  // Byte 0 is the marker, byte 1 the method and the name starts at byte 2. A method of 0 marks the
  // end, so the sound member behind such a marker is not reached. The full header has 29 bytes,
  // which makes 28 one too few.
  struct Case {
    const char* what;
    std::string bytes;
    size_t listed;
  } cases[] = {
      {"one member", good, 1},
      {"no marker", "X" + good.substr(1), 0},
      {"method 1A", good.substr(0, 1) + "\x1a" + good.substr(2), 0},
      {"name starts with a blank", good.substr(0, 2) + " " + good.substr(3), 0},
      {"end marker first", std::string("\x1a\x00", 2) + good, 0},
      {"header short by one", good.substr(0, 28), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WalkBytes(c.bytes, ArcKind::Arc).size(), c.listed) << c.what;
}

// A file larger than the read window, with descriptor and ZIP64 members and
// a central directory that spans several windows: the walk over the file
// (window moves, central directory read in the middle of the walk) gives
// exactly what the walk over the same bytes in memory gives.
TEST(ArcReader, FileAndBufferWalksAgreeAcrossReadWindows) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  ZipWriter w;
  // The remainders mix the header forms. Member 0 has a descriptor with signature and ZIP64 sizes
  // in the local header. Member 15 has a descriptor without signature and ZIP64 sizes in the
  // directory alone. Names and data vary in length, so headers fall at uneven positions.
  for (int i = 0; i < 600; ++i) {
    ZipMember m;
    m.Name = "DIR" + std::to_string(i % 7) + "/" + std::string(size_t(20 + i % 90), 'n') + std::to_string(i);
    m.Data = std::string(size_t(200 + (i * 37) % 900), char('a' + i % 26));
    m.Descriptor = i % 3 == 0;
    m.DescriptorSignature = i % 2 == 0;
    m.Zip64 = i % 5 == 0;
    m.Zip64Local = i % 10 == 0;
    w.Add(m);
  }
  std::string bytes = w.Zip64End().Build();
  // Guards the purpose of the test: the file must be larger than four blocks of 64 KiB, that is
  // 262144 bytes.
  ASSERT_GT(bytes.size(), 4u * 64 * 1024);
  dir.Write("BIG.ZIP", bytes);
  std::vector<Listed> fromBuffer = WalkBytes(bytes);
  // Without this count two walks that both stopped early would still agree.
  ASSERT_EQ(fromBuffer.size(), 600u);
  ArcReader r;
  int16_t status = 0;
  ArcFindFirst(r, "BIG.ZIP", "*.*", status);
  std::vector<Listed> fromFile = Rest(r, status);
  ArcClose(r);
  // The loop uses one index for both lists, so the sizes must be equal before it starts.
  ASSERT_EQ(fromFile.size(), fromBuffer.size());
  for (size_t i = 0; i < fromFile.size(); ++i) {
    EXPECT_EQ(fromFile[i].Name, fromBuffer[i].Name) << i;
    EXPECT_EQ(fromFile[i].Crc, fromBuffer[i].Crc) << i;
    EXPECT_EQ(fromFile[i].Packed, fromBuffer[i].Packed) << i;
  }
}

// A ZIP64 member of more than 4 GiB (a sparse file): the walk skips its data
// by position with 64-bit sizes and finds the member after it.
TEST(ArcReader, Zip64MemberBeyondFourGiBIsSkippedByPosition) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  // The size is 5368709127. The odd 7 makes a size rounded to whole blocks visible.
  const uint64_t big = (uint64_t(5) << 30) + 7;
  ZipMember m;
  m.Name = "BIG.BIN";
  m.Zip64 = true;
  std::string head = ZipWriter().Add(m).NoCentralDirectory().Build();
  // The writer stored no data; put the true sizes into the local block.
  ASSERT_EQ(head.size(), 30u + 7 + 20);
  // The extra field starts at 37 with 4 bytes for its tag and length. The unpacked size follows at
  // 41 and the packed size at 49, each as eight bytes with the lowest first. Both get the same
  // value, because the member is stored.
  for (int k = 0; k < 8; ++k) {
    head[30 + 7 + 4 + size_t(k)] = char(big >> (8 * k));
    head[30 + 7 + 12 + size_t(k)] = char(big >> (8 * k));
  }
  std::string tail = ZipWriter().Add("AFTER.TXT", "after").NoCentralDirectory().Build();
  FILE* f = std::fopen("BIG.ZIP", "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(head.data(), 1, head.size(), f);
  // Seeking past the end and writing there leaves a hole, so on file systems with sparse files the
  // 5 GiB take almost no space. The second header then lies exactly where the first member's data
  // ends.
  if (fseeko(f, off_t(head.size() + big), SEEK_SET) != 0) GTEST_SKIP() << "no large files";
  std::fwrite(tail.data(), 1, tail.size(), f);
  // Closing writes out what is still buffered, so a full disk may show up only here.
  ASSERT_EQ(std::fclose(f), 0);

  ArcReader r;
  int16_t status = 0;
  ArcFindFirst(r, "BIG.ZIP", "*.*", status);
  std::vector<Listed> l = Rest(r, status);
  ArcClose(r);
  ASSERT_EQ(Names(l), (V{"BIG.BIN", "AFTER.TXT"}));
  EXPECT_EQ(l[0].Packed, big);
  uint32_t unpacked = 0, packed = 0;
  // The first walk was closed above, so the same reader may open the file again. It now stands on
  // BIG.BIN.
  ArcFindFirst(r, "BIG.ZIP", "*.*", status);
  ArcMemberSizes(r, unpacked, packed);
  // The largest 32-bit value stands for too big. Cutting off the upper half would give 1073741831,
  // which looks like a real size.
  EXPECT_EQ(packed, 0xFFFFFFFFu) << "32-bit sizes cannot hold it";
  ArcClose(r);
}
