// End-to-end: with MORQ.INI turning the archive kinds on, the same files
// reach the index whatever they arrive in. The first upload (a ZIP) is
// accepted and indexed; the same files as ARJ, RAR, RAR5, 7z, LZH, tar.gz,
// CAB, ARC and a plain .gz are each declined at 100 %, every row's CRC the
// one `unzip -v` shows. Kinds whose reader is not built in are skipped.
// Without MORQ.INI an ARJ upload stays one file, as before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "dos/bytes.h"
#include "dos/crc32.h"
#include "members/archive_kinds.h"
#include "tests/driver/run_fixture.h"

namespace {

// A RAR 1.5-4 archive holding `data` stored (method 0x30) under `name`,
// its header stating `crc` (no free program writes RAR).
std::string StoredRar4(const std::string& name, const std::string& data, uint32_t crc) {
  auto block = [](std::string body) {  // body from the type on
    unsigned char c[2];
    Put16Le(c, uint16_t(Crc32(0, body.data(), body.size()) & 0xFFFF));
    return std::string(reinterpret_cast<char*>(c), 2) + body;
  };
  auto le = [](uint64_t v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += char((v >> (8 * i)) & 0xFF);
    return out;
  };
  std::string rar = "Rar!\x1A\x07";
  rar += '\0';
  rar += block("\x73" + le(0, 2) + le(13, 2) + le(0, 6));
  rar += block("\x74" + le(0x8000, 2) + le(32 + name.size(), 2) + le(data.size(), 4) + le(data.size(), 4) +
               le(0, 1) + le(crc, 4) + le(0x5A210000, 4) + le(20, 1) + le(0x30, 1) + le(name.size(), 2) +
               le(0x20, 4) + name);
  rar += data;
  rar += block("\x7B" + le(0x4000, 2) + le(7, 2));
  return rar;
}

class KindsUploadTest : public BoardTest {
 protected:
  void SetUp() override {
    WriteConfig();
    // The files of libarchive's RAR samples, so that those take part too.
    for (const char* x : {"a", "b", "c", "d"})
      dir().Write(std::string("node/src/") + x + ".txt", std::string("This is from ") + x + ".txt");
  }
  void TurnKindsOn() const {
    dir().Write("home/MORQ.INI", "[members]\nformats = zip arj rar lzh 7z tar cab iso arc gz\n");
  }
  bool Sh(const std::string& command) const {
    return std::system(("(cd '" + Node() + "/src' && " + command + ") >/dev/null 2>&1").c_str()) == 0;
  }
  void CopyRar(const std::string& from, const std::string& to) const {
    std::ifstream in(std::string(MORQ_SOURCE_DIR) + "/tests/fixtures/rar/" + from, std::ios::binary);
    WriteNode(to, std::string(std::istreambuf_iterator<char>(in), {}));
  }
  RunResult Upload(const std::string& name) const {
    return Run({"U:\\" + name, "UPLOAD"}, {"MORQ_DRIVE_U=" + Node()});
  }
  // The CRC column of `unzip -v`.
  std::set<std::string> UnzipCrcs(const std::string& zip) const {
    const std::string list = Node() + "/unzip.txt";
    EXPECT_EQ(std::system(("unzip -v '" + zip + "' > '" + list + "'").c_str()), 0);
    std::ifstream in(list);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::set<std::string> crcs;
    std::regex crc(" ([0-9a-f]{8})  ");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), crc); it != std::sregex_iterator(); ++it) {
      std::string c = (*it)[1];
      for (char& ch : c) ch = char(std::toupper(ch));
      crcs.insert(c);
    }
    return crcs;
  }
};

// The CRCs of the console's member lines that carry the "Dup" mark, and
// of all member lines.
void ConsoleCrcs(const std::string& out, std::set<std::string>& dups, int& lines) {
  std::regex line("^(Dup|   ) +\\S+ +([0-9A-F]{8}) ");
  lines = 0;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::smatch m;
    const std::string l = out.substr(start, end - start);
    if (std::regex_search(l, m, line)) {
      ++lines;
      if (m[1] == "Dup") dups.insert(m[2]);
    }
    start = end + 1;
  }
}

TEST_F(KindsUploadTest, TheSameFilesAreCaughtInEveryKind) {
  TurnKindsOn();
  ASSERT_TRUE(Sh("zip -q ../FIRST.ZIP a.txt b.txt c.txt d.txt"));
  const std::set<std::string> reference = UnzipCrcs(Node() + "/FIRST.ZIP");
  ASSERT_EQ(reference.size(), 4u);
  RunResult first = Upload("FIRST.ZIP");
  ASSERT_EQ(first.exitCode, 0) << first.err;

  struct Case {
    const char* Upload;
    ArchiveKind Kind;
    const char* Make;  // empty: a RAR sample
    size_t Rows;
  } cases[] = {
      {"UP.ARJ", ArchiveKind::Arj, "arj a ../UP.ARJ a.txt b.txt c.txt d.txt", 4},
      {"UP.RAR", ArchiveKind::Rar, "", 4},
      {"UP5.RAR", ArchiveKind::Rar5, "", 2},  // b and d: encrypted, mixed CRCs
      {"UP.7Z", ArchiveKind::SevenZip, "7zz a ../UP.7Z a.txt b.txt c.txt d.txt", 4},
      {"UP.LZH", ArchiveKind::Lzh, "jlha a ../UP.LZH a.txt b.txt c.txt d.txt", 4},
      {"UP.TGZ", ArchiveKind::Tar, "tar czf ../UP.TGZ a.txt b.txt c.txt d.txt", 4},
      {"UP.CAB", ArchiveKind::Cab, "gcab -c -z ../UP.CAB a.txt b.txt c.txt d.txt", 4},
      {"UP.ARC", ArchiveKind::Arc, "arc a ../UP.ARC a.txt b.txt c.txt d.txt", 4},
      {"A.TXT.GZ", ArchiveKind::Gz, "gzip -c a.txt > ../A.TXT.GZ", 1},
      // A RAR sent as a ZIP is still a RAR, and a ZIP sent as a RAR a ZIP.
      {"RAR.ZIP", ArchiveKind::Rar, "", 4},
      {"ZIP.RAR", ArchiveKind::Zip, "zip -q ../ZIP.RAR a.txt b.txt c.txt d.txt", 4},
  };
  std::vector<std::string> skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Upload);
    if (c.Kind != ArchiveKind::Zip && KindRowOf(c.Kind)->Walk == nullptr) {
      skipped.push_back(c.Upload);
      continue;
    }
    if (*c.Make != '\0') {
      ASSERT_TRUE(Sh(c.Make));
    } else {
      CopyRar(c.Kind == ArchiveKind::Rar5 ? "rar5_encrypted.rar" : "rar4_encrypted.rar", c.Upload);
    }
    RunResult r = Upload(c.Upload);
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;  // every member a duplicate
    std::set<std::string> dups;
    int lines = 0;
    ConsoleCrcs(r.out, dups, lines);
    EXPECT_EQ(size_t(lines), c.Rows) << r.out;
    EXPECT_EQ(dups.size(), c.Rows) << r.out;
    for (const std::string& crc : dups) EXPECT_EQ(reference.count(crc), 1u) << crc;
    EXPECT_NE(Log().find(" 100 % Duplication of existing BBS files"), std::string::npos);
  }
  if (!skipped.empty()) {
    std::string list;
    for (const std::string& s : skipped) list += " " + s;
    GTEST_SKIP() << "kinds without a reader yet:" << list;
  }
}

// A whole ZIP of duplicates behind a small archive of another kind (its
// offsets moved by `zip -A`, as every ZIP reader then extracts it), or behind
// a decoy local header, is listed beside that archive's members: the upload
// is declined. A ZIP under another name is listed from its own directory too.
TEST_F(KindsUploadTest, AZipBehindAnArchiveOfAnotherKindIsListedToo) {
  TurnKindsOn();
  ASSERT_TRUE(Sh("zip -q ../FIRST.ZIP a.txt b.txt c.txt d.txt"));
  ASSERT_EQ(Upload("FIRST.ZIP").exitCode, 0);
  struct Case {
    const char* Make;  // writes FRONT in src/
    int Lines;         // member lines: the front's and the ZIP's four
  } cases[] = {
      {"arj a FRONT n.txt && mv FRONT.arj FRONT", 5},
      {"jlha a FRONT.LZH n.txt && mv FRONT.LZH FRONT", 5},
      {"7zz a -bd FRONT.7Z n.txt && mv FRONT.7Z FRONT", 5},
      {"gcab -c -z FRONT n.txt", 5},
      {"tar cf FRONT n.txt", 5},
      {"tar cjf FRONT n.txt", 5},
      {"gzip -c n.txt > FRONT", 5},
      {"arc a FRONT.ARC n.txt && mv FRONT.ARC FRONT", 5},
      // A decoy local header: no member of its own, nothing hidden.
      {"printf 'PK\\003\\004\\012\\000\\000\\000\\000\\000' > FRONT", 4},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Make);
    const std::string up = "HID" + std::to_string(n) + ".ZIP";
    WriteNode("src/n.txt", "a new file, case " + std::to_string(n++));
    ASSERT_TRUE(Sh(std::string("rm -f FRONT* && ") + c.Make + " && cat FRONT ../FIRST.ZIP > ../" + up +
                   " && zip -qA ../" + up));
    RunResult r = Upload(up);
    std::set<std::string> dups;
    int lines = 0;
    ConsoleCrcs(r.out, dups, lines);
    EXPECT_EQ(lines, c.Lines) << r.out << Log();
    EXPECT_EQ(dups.size(), 4u) << r.out;
    EXPECT_GE(r.exitCode, 2) << r.out << r.err;
  }
}

TEST_F(KindsUploadTest, ArchivesOfEveryKindNestedInAZipAreOpened) {
  TurnKindsOn();
  ASSERT_TRUE(Sh("zip -q ../FIRST.ZIP a.txt b.txt c.txt d.txt"));
  ASSERT_EQ(Upload("FIRST.ZIP").exitCode, 0);
  CopyRar("rar4_encrypted.rar", "src/INNER.RAR");
  ASSERT_TRUE(Sh("arj a INNER.ARJ a.txt b.txt && gzip -c c.txt > C.TXT.GZ && "
                 "zip -q ../OUTER.ZIP INNER.RAR INNER.ARJ C.TXT.GZ"));
  RunResult r = Upload("OUTER.ZIP");
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;  // the three archives' own rows are new
  for (const char* line : {"Dup           b.txt         A9FA1485      032224        (INNER.RAR) U:\\OUTER.ZIP",
                           "Dup           a.txt         EE5A6E55", "(INNER.ARJ) U:\\OUTER.ZIP",
                           "Dup           C.TXT         949A3D35", "(C.TXT.GZ) U:\\OUTER.ZIP"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  std::set<std::string> dups;
  int lines = 0;
  ConsoleCrcs(r.out, dups, lines);
  EXPECT_EQ(lines, 3 + 4 + 2 + 1) << r.out;

}

// An archive stored as it is in an upload of another kind (RAR5, ARJ -m0,
// and an ARJ nested in one) is read from the upload's bytes, checked against
// its CRC-32 and opened as nested ZIPs are; one packed by a method nothing
// here decodes is a log line.
TEST_F(KindsUploadTest, ArchivesStoredInUploadsOfOtherKindsAreOpened) {
  TurnKindsOn();
  CopyRar("rar5_zip_in_rar.rar", "UP.RAR");
  RunResult r = Upload("UP.RAR");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("36973DFA"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(inner.zip) U:\\UP.RAR"), std::string::npos) << r.out;

  // A RAR4 holding a stored ZIP: opened when the bytes give the stated
  // CRC-32, reported damaged when they do not.
  WriteNode("src/h.txt", "in the RAR4");
  ASSERT_TRUE(Sh("zip -q H.ZIP h.txt"));
  const std::string hzip = NodeFile("src/H.ZIP");
  const uint32_t hcrc = Crc32(0, hzip.data(), hzip.size());
  WriteNode("UP4.RAR", StoredRar4("H.ZIP", hzip, hcrc));
  r = Upload("UP4.RAR");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("(H.ZIP) U:\\UP4.RAR"), std::string::npos) << r.out << Log();
  WriteNode("BAD4.RAR", StoredRar4("H.ZIP", hzip, hcrc ^ 1));
  r = Upload("BAD4.RAR");
  EXPECT_NE(Log().find("*** ERROR in U:\\BAD4.RAR(H.ZIP) - was NOT a .ZIP file or was damaged!"),
            std::string::npos)
      << Log();

  dir().Write("node/src/e.txt", std::string(4000, 'e'));
  ASSERT_TRUE(Sh("zip -q -0 INNER.ZIP e.txt && arj a -m0 MID.ARJ INNER.ZIP && arj a -m0 ../UP.ARJ MID.ARJ"));
  r = Upload("UP.ARJ");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("(INNER.ZIP) U:\\UP.ARJ"), std::string::npos) << r.out << Log();
  EXPECT_NE(r.out.find("(MID.ARJ) U:\\UP.ARJ"), std::string::npos) << r.out;

  // Decoded for their CRC-32 anyway: a ZIP in a tar.gz, an ARC and a 7z
  // is kept from that decoding and opened.
  dir().Write("node/src/f.txt", "in the tar.gz");
  dir().Write("node/src/g.txt", "in the 7z");
  dir().Write("node/src/k.txt", "in the ARC");
  ASSERT_TRUE(Sh("zip -q F.ZIP f.txt && tar czf ../UP.TGZ F.ZIP && zip -q G.ZIP g.txt && "
                 "7zz a -bd ../UP.7Z G.ZIP && zip -q K.ZIP k.txt && arc a ../UP.ARC K.ZIP"));
  for (const char* up : {"UP.TGZ", "UP.ARC", "UP.7Z"}) {
    r = Upload(up);
    EXPECT_EQ(r.exitCode, 0) << up << r.out << r.err;
  }
  EXPECT_NE(r.out.find("(G.ZIP) U:\\UP.7Z"), std::string::npos) << r.out << Log();

  dir().Write("node/src/THIS_IS_INSIDE_THE_ZIP.txt", "inner content");
  ASSERT_TRUE(Sh("zip -q ../LATER.ZIP THIS_IS_INSIDE_THE_ZIP.txt e.txt f.txt g.txt h.txt k.txt"));
  r = Upload("LATER.ZIP");
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;  // every member a duplicate
  // The log names where each was first seen.
  for (const char* source : {"(inner.zip) U:\\UP.RAR", "(H.ZIP) U:\\UP4.RAR", "(INNER.ZIP) U:\\UP.ARJ", "(F.ZIP) U:\\UP.TGZ", "(K.ZIP) U:\\UP.ARC",
                             "(G.ZIP) U:\\UP.7Z"})
    EXPECT_NE(Log().find(source), std::string::npos) << source << "\n" << Log();

  // Packed by ARJ's own method: not decoded here, and the log says so.
  ASSERT_TRUE(Sh("arj a -m1 ../OUT.ARJ INNER.ZIP b.txt"));
  r = Upload("OUT.ARJ");
  EXPECT_NE(Log().find("ZIP INNER.ZIP within U:\\OUT.ARJ NOT Processed!"), std::string::npos) << Log();
}

// A ZIP inside a tar.gz that decodes to more than the bound per archive is
// stopped there and not opened; the run ends with its verdict and leaves no
// work directory.
TEST_F(KindsUploadTest, ABombInsideATarGzStopsAtTheBound) {
  dir().Write("home/MORQ.INI", "[members]\nformats = tar\n[limits]\narchive_bytes = 1M\n");
  ASSERT_TRUE(Sh("head -c 8388608 /dev/zero > z.bin && zip -q -0 BOMB.ZIP z.bin && zip -q OK.ZIP a.txt && "
                 "tar czf ../BOMB.TGZ BOMB.ZIP OK.ZIP"));
  RunResult r = Upload("BOMB.TGZ");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(Log().find("U:\\BOMB.TGZ member BOMB.ZIP: stopped at the 1 MiB limit per archive"),
            std::string::npos)
      << Log();
  EXPECT_EQ(r.out.find("z.bin"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(OK.ZIP) U:\\BOMB.TGZ"), std::string::npos) << r.out;
  EXPECT_FALSE(NodeHas("MORQ.TMP"));
}

// An archive whose signature is there but whose headers are cut (a 7z from
// an incomplete transfer keeps its headers at its end; a RAR or CAB cut
// inside its first header) gets the documented line and is one file; cut
// further on, the members before the damage stay. Inside a ZIP it is the
// nested line.
TEST_F(KindsUploadTest, AnArchiveCutShortIsSaidAndListedAsOneFile) {
  TurnKindsOn();
  ASSERT_TRUE(Sh("7zz a -bd ../FULL.7Z a.txt b.txt"));
  CopyRar("rar.rar", "FULL.RAR");
  const std::string sevenZip = NodeFile("FULL.7Z"), rar = NodeFile("FULL.RAR");
  struct Case {
    std::string Name, Bytes, Label;
  } cases[] = {
      {"CUT.7Z", sevenZip.substr(0, 40), "7Z"},
      {"CUT2.7Z", sevenZip.substr(0, sevenZip.size() - 10), "7Z"},
      {"CUT.RAR", rar.substr(0, 12), "RAR"},
      {"CUT.CAB", std::string("MSCF\0\0\0\0", 8), "CAB"},
  };
  for (const Case& c : cases) {
    WriteNode(c.Name, c.Bytes);
    RunResult r = Upload(c.Name);
    EXPECT_EQ(r.exitCode, 0) << c.Name;
    const std::string want = "*** ERROR in U:\\" + c.Name + " - " + c.Label +
                             " headers damaged or unreadable, listed as one file\r\n";
    EXPECT_NE(Log().find(want), std::string::npos) << c.Name << "\n" << Log();
    EXPECT_NE(r.out.find("U:\\" + c.Name), std::string::npos) << r.out;
  }
  MakeZip(Node() + "/OUTER.ZIP", {{"INNER.7Z", sevenZip.substr(0, 41)}});
  ASSERT_EQ(Upload("OUTER.ZIP").exitCode, 0);
  EXPECT_NE(Log().find("*** ERROR in U:\\OUTER.ZIP(INNER.7Z) - was NOT a .7Z file or was damaged!"),
            std::string::npos)
      << Log();
}

TEST_F(KindsUploadTest, WithoutMorqIniAnArchiveStaysOneFile) {
  ASSERT_TRUE(Sh("arj a ../UP.ARJ a.txt b.txt"));
  RunResult r = Upload("UP.ARJ");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::set<std::string> dups;
  int lines = 0;
  ConsoleCrcs(r.out, dups, lines);
  EXPECT_EQ(lines, 1) << r.out;
  EXPECT_NE(r.out.find("U:\\UP.ARJ"), std::string::npos);
}

TEST_F(KindsUploadTest, AnUnknownWordIsAWarningOnStandardErrorAndInTheLog) {
  dir().Write("home/MORQ.INI", "[members]\nformats = arj zoo\n");
  WriteNode("X.TXT", "x");
  RunResult r = Upload("X.TXT");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find("[members] formats: \"zoo\" names no archive kind, ignored"), std::string::npos)
      << r.err;
  EXPECT_NE(Log().find("[members] formats: \"zoo\" names no archive kind, ignored"), std::string::npos);
}

}  // namespace
