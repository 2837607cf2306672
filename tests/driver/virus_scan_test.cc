// The virus scan of every upload by ClamAV's daemon, end to end: the tests'
// own clamd (tests/support/clamd_daemon.h) finds the EICAR file as a ZIP
// member, in a nested ZIP and in an upload that is no readable ZIP, and the
// project's own test file as a plain upload; a clean upload is accepted.
// Then every way the daemon fails (none there, stopped, dead mid-run, past
// the timeout, past its stream limit) holds the upload, or accepts it with
// on_failure = accept. Each case checks the exit code, the log, PCBFAIL.TXT
// and the index.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "tests/driver/run_fixture.h"
#include "tests/support/clamd_daemon.h"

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
    if (ClamdProgram().empty()) GTEST_SKIP() << "clamd is not installed (package clamav-daemon)";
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

TEST_F(DaemonTest, InfectedUploadsAreDeclinedAndNotIndexed) {
  TempDir scratch;
  struct Case {
    const char* what;
    std::string upload;  // the bytes of UP.ZIP
    const char* signature;
  } cases[] = {
      {"member", ZipBytes(scratch, {{"README.TXT", "hello\r\n"}, {"EICAR.COM", EicarBytes()}}),
       kEicarSignature},
      {"nested ZIP",
       ZipBytes(scratch, {{"README.TXT", "hello\r\n"},
                          {"INNER.ZIP", ZipBytes(scratch, {{"EICAR.COM", EicarBytes()}})}}),
       kEicarSignature},
      // No readable ZIP, so no duplicate verdict: the scan's still stands.
      {"no ZIP at all", EicarBytes(), kEicarSignature},
      {"own test file", ZipBytes(scratch, {{"TOOL.EXE", OwnVirusBytes()}}), kOwnSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir().Write("MORQ.LOG", "");
    WriteNode("PCBPASS.TXT", "pass\r\n");
    WriteNode("UP.ZIP", c.upload);
    RunResult r = Run({"UP.ZIP", "UPLOAD"});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(Log().find(kFound + "UP.ZIP: " + c.signature + "\r\n"), std::string::npos) << Log();
    EXPECT_NE(Log().find(kDeclined), std::string::npos) << Log();
    EXPECT_EQ(NodeFile("PCBFAIL.TXT"),
              CrLf({"", " Upload declined: a virus was found.",
                    std::string(" UP.ZIP: ") + c.signature}));
    EXPECT_FALSE(NodeHas("PCBPASS.TXT"));
    ExpectNotIndexed();
  }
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
