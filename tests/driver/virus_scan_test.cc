// The virus scan of every upload by ClamAV's daemon, end to end: the tests'
// own clamd (tests/support/clamd_daemon.h) finds the EICAR file as a ZIP
// member, in a nested ZIP and in an upload that is no readable ZIP, and the
// project's own test file as a plain upload; through the members' own
// streams it finds EICAR in ARC and PAK members (which the daemon cannot
// unpack), in an LZH, in a 7z inside a ZIP, in a .gz and in a ZIP member
// under verify, each named by its nested path; a clean upload is accepted,
// each decoded member streamed once. Then every way
// the daemon fails (none there, stopped, dead mid-run or during the member
// streams, past the timeout, past its stream limit with the upload or with
// one member) holds the upload, or accepts it with on_failure = accept. Each
// case checks the exit code, the log, PCBFAIL.TXT and the index.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "members/decode/crc16_arc.h"
#include "tests/driver/run_fixture.h"
#include "tests/support/clamd_daemon.h"
#include "tests/support/zip_writer.h"

namespace {

const std::string kFound = " *** VIRUS FOUND in ";
const std::string kDeclined = " Upload Declined: virus found.\r\n";
const std::string kHeld = " Upload Held: no virus scan.\r\n";
const std::string kHeldReport =
    CrLf({"", " Upload held: it could not be checked for viruses.", " The sysop will look at it."});

std::string Random(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  return s;
}

class ScanTest : public BoardTest {
 protected:
  void SetUp() override { WriteConfig(); }
  void WriteIni(const std::string& scanLines) const {
    dir().Write("home/MORQ.INI", "[scan]\n" + scanLines);
  }
  void Upload(const std::vector<ZipEntry>& entries) const {
    MakeZip(Node() + "/UP.ZIP", entries);
  }
  // The upload left no entry in the index.
  void ExpectNotIndexed() const { EXPECT_EQ(IndexFile("MORQ.DAT"), ""); }
  void ExpectHeld(const RunResult& r, const std::string& why) const {
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_NE(r.err.find("morq: virus scan failed ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
    EXPECT_NE(Log().find(" *** Virus scan failed: "), std::string::npos) << Log();
    EXPECT_NE(Log().find(why), std::string::npos) << Log();
    EXPECT_NE(Log().find(kHeld), std::string::npos) << Log();
    EXPECT_EQ(NodeFile("PCBFAIL.TXT"), kHeldReport);
    ExpectNotIndexed();
  }
};

// No daemon can be reached: each case holds the upload, without clamd installed.
TEST_F(ScanTest, NoDaemonHoldsTheUpload) {
  struct Case {
    const char* clamd;
    const char* why;
  } cases[] = {
      {"/nonexistent/clamd.sock", "No such file or directory"},
      {"127.0.0.1:1", "Connection refused"},
      {"192.0.2.1:3310", "not a loopback address"},
      {"clamd.ctl", "neither an absolute socket path nor HOST:PORT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clamd);
    dir().Write("MORQ.LOG", "");
    WriteNode("PCBPASS.TXT", "pass\r\n");
    WriteIni(std::string("clamd = ") + c.clamd + "\n");
    Upload({{"README.TXT", "hello\r\n"}});
    ExpectHeld(Run({"UP.ZIP", "UPLOAD"}), c.why);
    EXPECT_FALSE(NodeHas("PCBPASS.TXT"));
  }
}

TEST_F(ScanTest, OnFailureAcceptAcceptsUnscannedWithALine) {
  WriteIni("clamd = /nonexistent/clamd.sock\non_failure = accept\n");
  Upload({{"README.TXT", "hello\r\n"}});
  RunResult r = Run({"UP.ZIP", "UPLOAD"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(Log().find(" - accepted unscanned ([scan] on_failure = accept)\r\n"),
            std::string::npos)
      << Log();
  EXPECT_NE(Log().find(" NO DUPLICATES - Upload Accepted\r\n"), std::string::npos);
  EXPECT_FALSE(NodeHas("PCBFAIL.TXT"));
  EXPECT_NE(IndexFile("MORQ.DAT"), "");
}

class DaemonTest : public ScanTest {
 protected:
  void SetUp() override {
    if (ClamdProgram().empty()) GTEST_SKIP() << kNoClamd;
    std::string why;
    ASSERT_TRUE(daemon_.Start(why)) << why;
    WriteConfig();
    WriteIni("clamd = " + daemon_.Socket() + "\n");
  }
  ClamdDaemon daemon_;
};

std::string ZipBytes(const TempDir& dir, const std::vector<ZipEntry>& entries) {
  MakeZip(dir.path() + "/inner.zip", entries);
  return dir.Read("inner.zip");
}

// An ARC (or PAK) archive of stored members, with their CRC-16s.
std::string ArcBytes(const std::vector<ZipEntry>& entries) {
  std::vector<ArcMember> members;
  for (const ZipEntry& e : entries)
    members.push_back({e.name, e.content, 2, Crc16Arc(0, e.content.data(), e.content.size())});
  return BuildArc(members);
}

// An archive made by a packer of the test packages (`argv` OUT FILES...) of
// the files given; empty when the packer is missing.
std::string ToolArchive(const TempDir& dir, std::vector<std::string> argv, const std::string& out,
                        const std::vector<ZipEntry>& entries) {
  argv.push_back(out);
  for (const ZipEntry& e : entries) {
    dir.Write(e.name, e.content);
    argv.push_back(e.name);
  }
  (void)std::remove((dir.path() + "/" + out).c_str());
  if (RunTool(argv, dir.path()) != 0) return "";
  return dir.Read(out);
}

std::string SevenZipBytes(const TempDir& dir, const std::vector<ZipEntry>& entries) {
  return ToolArchive(dir, {"7zz", "a", "-bd"}, "inner.7z", entries);
}

// gzip's own output for the bytes.
std::string GzipBytes(const TempDir& dir, const std::string& content) {
  dir.Write("plain", content);
  if (RunTool({"gzip", "-kf", "plain"}, dir.path()) != 0) return "";
  return dir.Read("plain.gz");
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One finding a case: the member the daemon found it in, with its nested
// path (a finding in a member outweighs the same one in the archive that
// holds it), and the upload itself where no member was decoded.
TEST_F(DaemonTest, InfectedUploadsAreDeclinedAndNotIndexed) {
  TempDir scratch;
  const std::string sevenZip = SevenZipBytes(scratch, {{"EICAR.COM", EicarBytes()}});
  ASSERT_FALSE(sevenZip.empty()) << "7zz (package 7zip) makes the 7z fixture";
  const std::string lzh = ToolArchive(scratch, {"jlha", "a"}, "inner.lzh", {{"EICAR.COM", EicarBytes()}});
  ASSERT_FALSE(lzh.empty()) << "jlha (package jlha-utils) makes the LZH fixture";
  struct Case {
    const char* what;
    const char* upload;
    std::string bytes;
    const char* members;  // [members] lines
    const char* found;    // the finding's member
    const char* signature;
  } cases[] = {
      {"member", "UP.ZIP",
       ZipBytes(scratch, {{"README.TXT", "hello\r\n"}, {"EICAR.COM", EicarBytes()}}), "", "UP.ZIP",
       kEicarSignature},
      {"nested ZIP", "UP.ZIP",
       ZipBytes(scratch, {{"README.TXT", "hello\r\n"},
                          {"INNER.ZIP", ZipBytes(scratch, {{"EICAR.COM", EicarBytes()}})}}),
       "", "UP.ZIP -> INNER.ZIP", kEicarSignature},
      // No readable ZIP, so no duplicate verdict: the scan's still stands.
      {"no ZIP at all", "UP.ZIP", EicarBytes(), "", "UP.ZIP", kEicarSignature},
      {"own test file", "UP.ZIP", ZipBytes(scratch, {{"TOOL.EXE", OwnVirusBytes()}}), "", "UP.ZIP",
       kOwnSignature},
      // The daemon does not unpack ARC or PAK: only the member's stream finds it.
      {"ARC member", "UP.ARC", ArcBytes({{"README.TXT", "hello\r\n"}, {"EICAR.COM", EicarBytes()}}),
       "formats = arc\n", "UP.ARC -> EICAR.COM", kEicarSignature},
      {"PAK member", "UP.PAK", ArcBytes({{"EICAR.COM", EicarBytes()}}), "formats = arc\n",
       "UP.PAK -> EICAR.COM", kEicarSignature},
      // Decoded in this process by libarchive.
      {"LZH member", "UP.LZH", lzh, "formats = lzh\n", "UP.LZH -> EICAR.COM", kEicarSignature},
      // Decoded in the decoding child, streamed through its records.
      {"7z in a ZIP", "UP.ZIP", ZipBytes(scratch, {{"README.TXT", "hi"}, {"INNER.7Z", sevenZip}}),
       "formats = 7z\n", "UP.ZIP -> INNER.7Z -> EICAR.COM", kEicarSignature},
      {".gz", "UP.GZ", GzipBytes(scratch, OwnVirusBytes()), "formats = gz\n", "UP.GZ -> UP",
       kOwnSignature},
      {"ZIP member verified", "UP.ZIP", ZipBytes(scratch, {{"EICAR.COM", EicarBytes()}}),
       "verify = yes\n", "UP.ZIP -> EICAR.COM", kEicarSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir().Write("MORQ.LOG", "");
    WriteNode("PCBPASS.TXT", "pass\r\n");
    WriteIni("clamd = " + daemon_.Socket() + "\n[members]\n" + c.members);
    WriteNode(c.upload, c.bytes);
    RunResult r = Run({c.upload, "UPLOAD"});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(Log().find(kFound + c.found + ": " + c.signature + "\r\n"), std::string::npos) << Log();
    EXPECT_EQ(Count(Log(), kFound), 1u) << Log();
    EXPECT_NE(Log().find(kDeclined), std::string::npos) << Log();
    EXPECT_EQ(NodeFile("PCBFAIL.TXT"),
              CrLf({"", " Upload declined: a virus was found.",
                    std::string(" ") + c.found + ": " + c.signature}));
    EXPECT_FALSE(NodeHas("PCBPASS.TXT"));
    ExpectNotIndexed();
    (void)std::remove((Node() + "/" + c.upload).c_str());
  }
}

// Every decoded member is streamed once (the nested 7z and ARC under verify
// too, which the nested pass decodes again but does not stream again); a
// member that does not decode has its line.
TEST_F(DaemonTest, CleanDecodedMembersAreStreamedOnceAndAccepted) {
  TempDir scratch;
  const std::string sevenZip = SevenZipBytes(scratch, {{"CLEAN.TXT", "nothing here"}});
  ASSERT_FALSE(sevenZip.empty());
  std::vector<ArcMember> arc{{"A.TXT", "plain text", 2, Crc16Arc(0, "plain text", 10)},
                             {"B.BIN", "\x01\x02packed", 10, 0, DosDateWord(1990, 6, 1),
                              DosTimeWord(8, 0, 0), 20}};
  WriteIni("clamd = " + daemon_.Socket() + "\n[members]\nformats = 7z arc\nverify = yes\n");
  Upload({{"README.TXT", "hello\r\n"}, {"INNER.7Z", sevenZip}, {"INNER.ARC", BuildArc(arc)}});
  RunResult r = Run({"UP.ZIP", "UPLOAD"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // README.TXT, INNER.7Z, INNER.ARC, CLEAN.TXT and A.TXT.
  EXPECT_NE(Log().find(" Virus scan (clamd): no virus found (the upload and 5 decoded members)\r\n"),
            std::string::npos)
      << Log();
  EXPECT_NE(Log().find(" Virus scan of member UP.ZIP -> INNER.ARC -> B.BIN: not decoded whole "
                       "(packed with method 10, which is not decoded here) - covered by the "
                       "whole-upload scan only\r\n"),
            std::string::npos)
      << Log();
  EXPECT_NE(Log().find(" NO DUPLICATES - Upload Accepted\r\n"), std::string::npos) << Log();
  EXPECT_FALSE(NodeHas("PCBFAIL.TXT"));
}

// A member decoded past the daemon's limit, in an upload within it: the
// member's stream holds the upload, or is accepted unscanned.
TEST_F(DaemonTest, MemberPastTheDaemonsLimitHoldsOrAccepts) {
  WriteIni("clamd = " + daemon_.Socket() + "\n[members]\nverify = yes\n");
  Upload({{"ZERO.BIN", std::string(kDaemonStreamLimit + kDaemonStreamLimit / 2, '\0')}});
  ExpectHeld(Run({"UP.ZIP", "UPLOAD"}),
             "INSTREAM size limit exceeded. ERROR (the member UP.ZIP -> ZERO.BIN is larger than "
             "the daemon's StreamMaxLength)");
  WriteIni("clamd = " + daemon_.Socket() + "\non_failure = accept\n[members]\nverify = yes\n");
  (void)std::remove((Node() + "/PCBFAIL.TXT").c_str());
  RunResult r = Run({"UP.ZIP", "UPLOAD"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(Log().find("StreamMaxLength) - accepted unscanned"), std::string::npos) << Log();
  EXPECT_FALSE(NodeHas("PCBFAIL.TXT"));
}

TEST_F(DaemonTest, CleanUploadIsAcceptedAndIndexed) {
  Upload({{"README.TXT", "hello\r\n"}, {"TOOL.EXE", "MZ tool"}});
  RunResult r = Run({"UP.ZIP", "UPLOAD"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(Log().find(" Virus scan (clamd): no virus found\r\n"), std::string::npos) << Log();
  EXPECT_NE(Log().find(" NO DUPLICATES - Upload Accepted\r\n"), std::string::npos) << Log();
  EXPECT_FALSE(NodeHas("PCBFAIL.TXT"));
  EXPECT_EQ(IndexFile("MORQ.DAT").size(), 2u * 38u);
}

// The duplicate verdict is still made: an infected upload whose members are
// all known already ends as a decline at 100 %; test mode writes no PCBFAIL.TXT.
TEST_F(DaemonTest, DuplicateVerdictStandsBesideTheVirus) {
  Upload({{"EICAR.COM", EicarBytes()}});
  dir().Write("home/MORQ.INI", "");  // indexed once by a board that did not scan
  ASSERT_EQ(Run({"UP.ZIP", "UPLOAD"}).exitCode, 0);
  std::string indexed = IndexFile("MORQ.DAT");
  WriteIni("clamd = " + daemon_.Socket() + "\n");
  RunResult test = Run({"UP.ZIP", "ZTEST"});
  EXPECT_EQ(test.exitCode, 3) << test.err;
  EXPECT_FALSE(NodeHas("PCBFAIL.TXT"));
  RunResult r = Run({"UP.ZIP", "UPLOAD"});
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_NE(Log().find(" 100 % Duplication of existing BBS files\r\n" + kDeclined),
            std::string::npos)
      << Log();
  EXPECT_EQ(IndexFile("MORQ.DAT"), indexed);
}

TEST_F(DaemonTest, DaemonStoppedBeforeTheRunHoldsIt) {
  daemon_.Stop();
  Upload({{"README.TXT", "hello\r\n"}});
  ExpectHeld(Run({"UP.ZIP", "UPLOAD"}), "clamd " + daemon_.Socket());
}

// The daemon takes the connection, then dies before it answers.
TEST_F(DaemonTest, DaemonDeadMidRunHoldsIt) {
  Upload({{"README.TXT", "hello\r\n"}});
  daemon_.Pause();
  pid_t run = Start({"UP.ZIP", "UPLOAD"});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  daemon_.Kill();
  int status = 0;
  waitpid(run, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4);
  EXPECT_NE(Log().find(" *** Virus scan failed: clamd " + daemon_.Socket()), std::string::npos)
      << Log();
  EXPECT_NE(Log().find(kHeld), std::string::npos) << Log();
  EXPECT_EQ(NodeFile("PCBFAIL.TXT"), kHeldReport);
  ExpectNotIndexed();
}

// The small upload is sent whole before the daemon dies; the member decoded
// from it is still being streamed.
TEST_F(DaemonTest, DaemonKilledDuringTheMemberStreamsHoldsIt) {
  WriteIni("clamd = " + daemon_.Socket() + "\n[members]\nverify = yes\n");
  Upload({{"ZERO.BIN", std::string(kDaemonStreamLimit - 4096, '\0')}});
  daemon_.Pause();
  pid_t run = Start({"UP.ZIP", "UPLOAD"});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  daemon_.Kill();
  int status = 0;
  waitpid(run, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4);
  EXPECT_NE(Log().find(" *** Virus scan failed: clamd " + daemon_.Socket() +
                       ": the daemon closed the session"),
            std::string::npos)
      << Log();
  EXPECT_NE(Log().find(" (streaming the member UP.ZIP -> ZERO.BIN)\r\n"), std::string::npos) << Log();
  EXPECT_NE(Log().find(kHeld), std::string::npos) << Log();
  EXPECT_EQ(NodeFile("PCBFAIL.TXT"), kHeldReport);
  ExpectNotIndexed();
}

TEST_F(DaemonTest, SlowDaemonPastTheTimeoutHoldsIt) {
  WriteIni("clamd = " + daemon_.Socket() + "\ntimeout = 1\n");
  Upload({{"README.TXT", "hello\r\n"}});
  daemon_.Pause();
  auto start = std::chrono::steady_clock::now();
  RunResult r = Run({"UP.ZIP", "UPLOAD"});
  auto took = std::chrono::steady_clock::now() - start;
  daemon_.Resume();
  ExpectHeld(r, "no answer in time ([scan] timeout = 1 s)");
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST_F(DaemonTest, StreamPastTheDaemonsLimitHoldsOrAccepts) {
  Upload({{"BIG.BIN", Random(kDaemonStreamLimit + kDaemonStreamLimit / 2)}});
  ExpectHeld(Run({"UP.ZIP", "UPLOAD"}),
             "INSTREAM size limit exceeded. ERROR (the upload is larger than the daemon's "
             "StreamMaxLength)");
  WriteIni("clamd = " + daemon_.Socket() + "\non_failure = accept\n");
  (void)std::remove((Node() + "/PCBFAIL.TXT").c_str());
  RunResult r = Run({"UP.ZIP", "UPLOAD"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(Log().find("StreamMaxLength) - accepted unscanned"), std::string::npos) << Log();
  EXPECT_FALSE(NodeHas("PCBFAIL.TXT"));
}

}  // namespace
