// morq-hook on bad input and awkward uploads: usage errors write nothing and
// exit 1; a quarantine that is missing, a symbolic link or full keeps the
// upload and answers the map's error code; a directory, a FIFO or a missing
// FILE is "no verdict" at once; --caller, --test, --exit-map and
// --report json=FILE each do what they say.
#ifdef MORQ_HOOK_BINARY
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "dos/ascii_case.h"
#include "tests/support/zip_writer.h"
#include "tests/tools/hook_fixture.h"

namespace {

namespace fs = std::filesystem;

class HookInputTest : public HookTest {
 protected:
  void SetUp() override {
    WriteConfig();
    MakeZip(Ftp() + "/BASE.ZIP", {{"A.TXT", "alpha\n"}, {"B.TXT", "beta\n"}});
    ASSERT_EQ(Hook({Ftp() + "/BASE.ZIP"}).exitCode, 0);
  }
  // An upload that repeats every member of BASE.ZIP.
  std::string Repeat(const std::string& name) const {
    MakeZip(Ftp() + "/" + name, {{"A.TXT", "alpha\n"}, {"B.TXT", "beta\n"}});
    return Ftp() + "/" + name;
  }
  std::vector<std::string> Listing(const std::string& d) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(HookInputTest, UsageErrorsWriteNothingAndExitOne) {
  std::string up = Repeat("UP.ZIP");
  WriteIni("[hook]\n");  // no quarantine for the FTP hosts
  const std::vector<std::vector<std::string>> bad = {
      {"--host", "telegard", up},
      {"--exit-map", "0,1,2", up},
      {"--exit-map", "0,1,2,3,256", up},
      {"--exit-map", "0,1,2,3,4,5,6,7", up},
      {"--exit-map", "a,b,c,d,e", up},
      {"--exit-map", "0,,2,3,4", up},
      {"--report", "xml", up},
      {"--report", "json=", up},
      {"--reason", "stderr", up},
      {"--on-decline", "move=", up},
      {"--on-decline", "shred", up},
      {"--report", "json", "--reason", "stdout", up},
      {"--host", "glftpd", up},
      {"--host", "pureftpd", up},
      {"--host", "proftpd", up},
      {up, up},
      {"--no-such-option", up},
      {},
  };
  std::string logBefore = Log(), datBefore = IndexFile("MORQ.DAT");
  for (const auto& words : bad) {
    RunResult r = Hook(words);
    std::string cmd;
    for (const auto& w : words) cmd += w + " ";
    EXPECT_EQ(r.exitCode, 1) << cmd << r.err;
    EXPECT_EQ(r.out, "") << cmd;
    EXPECT_NE(r.err, "") << cmd;
  }
  EXPECT_EQ(Log(), logBefore);
  EXPECT_EQ(IndexFile("MORQ.DAT"), datBefore);
  EXPECT_TRUE(fs::exists(up));
  EXPECT_EQ(Listing(Node()), std::vector<std::string>{});
  EXPECT_EQ(StrayEntries(), std::vector<std::string>{});

  WriteIni("[hook]\nhost = telegard\n");
  RunResult r = Hook({up});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("[hook] host \"telegard\""), std::string::npos) << r.err;
}

TEST_F(HookInputTest, QuarantineThatCannotTakeTheUploadKeepsItAndAnswersTheErrorCode) {
  fs::create_directories(dir().path() + "/real");
  fs::create_symlink(dir().path() + "/real", dir().path() + "/link");
  struct Case {
    std::string dir;
    const char* said;
  } cases[] = {
      {dir().path() + "/missing", "cannot open the quarantine"},
      {dir().path() + "/link", "symbolic link is not followed"},
      {Ftp() + "/BASE.ZIP", "not a directory"},
  };
  for (const Case& c : cases) {
    std::string up = Repeat("UP.ZIP");
    RunResult r = Hook({"--host", "proftpd", "--on-decline", "move=" + c.dir, up});
    EXPECT_EQ(r.exitCode, 1) << c.dir;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the upload is kept"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(up)) << c.dir;
  }
  EXPECT_EQ(Listing(dir().path() + "/real"), std::vector<std::string>{});

  // glFTPd reads 1 as "keep the file"; enigma's error code is 2.
  std::string up = Repeat("UP2.ZIP");
  RunResult r = Hook({"--host", "enigma", "--on-decline", "move=" + dir().path() + "/missing", up});
  EXPECT_EQ(r.exitCode, 2);
  nlohmann::json j = nlohmann::json::parse(r.out);
  ExpectSchema(j);
  EXPECT_EQ(j["verdict"], "declined-100");
  EXPECT_EQ(j["exit_code"], 2);
  EXPECT_TRUE(j["error"].is_string());
}

TEST_F(HookInputTest, FullQuarantineOnAnotherFileSystemKeepsTheUploadWhole) {
  // A quarantine on another file system is filled by a copy; a limit on the
  // size of written files stands in for a full disk.
  struct stat a{}, b{};
  if (stat("/dev/shm", &b) != 0 || stat(dir().path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  std::string q = "/dev/shm/morq-hook-test-" + std::to_string(getpid());
  fs::create_directories(q);
  std::string up = Ftp() + "/BIG.ZIP";
  std::string noise(200000, '\0');
  uint32_t x = 1;
  for (char& c : noise) c = char((x = x * 1103515245u + 12345u) >> 24);  // does not compress
  MakeZip(up, {{"A.TXT", "alpha\n"}, {"B.TXT", "beta\n"}, {"PAD.BIN", noise}});
  std::string before = dir().Read("ftp/BIG.ZIP");
  RunResult r = Hook({"--host", "pureftpd", "--on-decline", "move=" + q, up}, {}, 150000);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("cannot write BIG.ZIP in the quarantine"), std::string::npos) << r.err;
  EXPECT_EQ(dir().Read("ftp/BIG.ZIP"), before);
  EXPECT_EQ(Listing(q), std::vector<std::string>{});

  // Without the limit the copy lands whole and the upload is gone.
  RunResult ok = Hook({"--host", "pureftpd", "--on-decline", "move=" + q, up});
  EXPECT_EQ(ok.exitCode, 1) << ok.err;
  EXPECT_FALSE(fs::exists(up));
  std::ifstream in(q + "/BIG.ZIP", std::ios::binary);
  std::string moved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(moved, before);
  fs::remove_all(q);
}

// A morq-hook killed at any moment while it moves a declined upload into a
// quarantine on another file system: under the upload's name there is the
// whole upload or nothing, and the upload is gone only once its copy stands.
TEST_F(HookInputTest, AMoveToAnotherFileSystemKilledAnywhereLeavesTheUploadWholeOrInPlace) {
  struct stat a{}, b{};
  if (stat("/dev/shm", &b) != 0 || stat(dir().path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  std::string q = "/dev/shm/morq-hook-kill-" + std::to_string(getpid());
  fs::create_directories(q);
  std::string up = Ftp() + "/BIG.ZIP";
  std::string noise(size_t(32) << 20, '\0');
  uint32_t x = 1;
  for (char& c : noise) c = char((x = x * 1103515245u + 12345u) >> 24);
  MakeZip(up, {{"A.TXT", "alpha\n"}, {"B.TXT", "beta\n"}, {"PAD.BIN", noise}});
  const std::string whole = dir().Read("ftp/BIG.ZIP");
  int movedWhole = 0, keptInPlace = 0;
  for (int round = 0; round < 12; ++round) {
    dir().Write("ftp/BIG.ZIP", whole);
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(Node().c_str()) != 0) _exit(127);
      setenv("MORQ_HOME", Home().c_str(), 1);
      setenv("TMPDIR", dir().path().c_str(), 1);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      execl(MORQ_HOOK_BINARY, MORQ_HOOK_BINARY, "--host", "pureftpd", "--on-decline",
            ("move=" + q).c_str(), up.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    usleep(useconds_t(20000 + round * 20000));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    bool standing = false;
    for (const auto& e : fs::directory_iterator(q)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(".BIG.ZIP.morq-partial-", 0) == 0) continue;  // a copy not yet in place
      std::ifstream in(e.path(), std::ios::binary);
      std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(got.size(), whole.size()) << "round " << round << ": " << name << " is a part";
      EXPECT_TRUE(got == whole) << "round " << round << ": " << name;
      standing = true;
    }
    if (!fs::exists(up)) {
      EXPECT_TRUE(standing) << "round " << round << ": the upload is gone and no whole copy stands";
    }
    movedWhole += standing;
    keptInPlace += fs::exists(up) && !standing;
    for (const auto& e : fs::directory_iterator(q)) fs::remove(e.path());
    if (HasFailure()) break;
  }
  std::printf("moved whole %d, kept in place %d of 12\n", movedWhole, keptInPlace);
  fs::remove_all(q);
}

TEST_F(HookInputTest, MoveNeverReplacesAFileInTheQuarantine) {
  dir().Write("quarantine/UP.ZIP", "an earlier one");
  dir().Write("quarantine/UP.ZIP.1", "and another");
  std::string up = Repeat("UP.ZIP");
  RunResult r = Hook({"--on-decline", "move=" + Quarantine(), "--report", "json", up});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(dir().Read("quarantine/UP.ZIP"), "an earlier one");
  EXPECT_EQ(dir().Read("quarantine/UP.ZIP.1"), "and another");
  EXPECT_TRUE(fs::exists(Quarantine() + "/UP.ZIP.2"));
  EXPECT_EQ(nlohmann::json::parse(r.out)["moved_to"], Quarantine() + "/UP.ZIP.2");

  std::string del = Repeat("DEL.ZIP");
  EXPECT_EQ(Hook({"--host", "mystic", "--on-decline", "delete", del}).exitCode, 1);
  EXPECT_FALSE(fs::exists(del));
}

TEST_F(HookInputTest, DirectoryFifoOrMissingFileIsNoVerdictAtOnce) {
  fs::create_directories(Ftp() + "/DIR.ZIP");
  ASSERT_EQ(mkfifo((Ftp() + "/PIPE.ZIP").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((Ftp() + "/PIPE").c_str(), 0644), 0);
  for (const char* name : {"DIR.ZIP", "PIPE.ZIP", "PIPE", "GONE.ZIP"}) {
    auto start = std::chrono::steady_clock::now();
    RunResult r = Hook({"--host", "enigma", Ftp() + "/" + name});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << name;
    EXPECT_EQ(r.exitCode, 2) << name << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out);
    ExpectSchema(j);
    EXPECT_EQ(j["verdict"], "none") << name;
    EXPECT_NE(r.err.find("NOT FOUND"), std::string::npos) << r.err;
    // The FTP hosts leave what is not a regular file where it is.
    WriteIni("[hook]\nquarantine = " + Quarantine() + "\n");
    EXPECT_EQ(Hook({"--host", "pureftpd", Ftp() + "/" + name}).exitCode, 1) << name;
  }
  EXPECT_TRUE(fs::is_directory(Ftp() + "/DIR.ZIP"));
  EXPECT_TRUE(fs::is_fifo(Ftp() + "/PIPE.ZIP"));
  EXPECT_EQ(Listing(Quarantine()), std::vector<std::string>{});
}

// A nested archive left unchecked because the extractor its method needs is
// missing: the run is no verdict, never an accept, with or without other
// duplicates; standard error says why. With the extractor it is caught.
TEST_F(HookInputTest, MembersLeftUncheckedForWantOfTheExtractorAreNoVerdict) {
  fs::create_directories(Ftp() + "/src");
  MakeZip(Ftp() + "/src/INNER.ZIP", {{"A.TXT", "alpha\n"}, {"B.TXT", "beta\n"}});
  std::ofstream(Ftp() + "/src/N.TXT") << "new\n";
  ASSERT_EQ(std::system(("cd '" + Ftp() + "/src' && 7zz a -bd -tzip -mm=Deflate64 ../OUT64.ZIP INNER.ZIP N.TXT >/dev/null 2>&1").c_str()), 0);
  RunResult r = Hook({"--host", "enigma", Ftp() + "/OUT64.ZIP"}, {"PATH=/nonexistent"});
  EXPECT_EQ(r.exitCode, 2) << r.err;  // enigma's no-verdict code
  nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["verdict"], "none");
  EXPECT_NE(r.err.find("1 nested archive(s) not checked: the extractor is missing"), std::string::npos) << r.err;
  RunResult with = Hook({"--host", "enigma", Ftp() + "/OUT64.ZIP"});
  EXPECT_EQ(nlohmann::json::parse(with.out)["verdict"], "declined") << with.out;
}

TEST_F(HookInputTest, CallerWinsOverPcboardSysAndTestModeChangesNothing) {
  std::string sys(128, ' ');
  sys.replace(84, 9, "SYS NAME ");
  WriteNode("PCBOARD.SYS", sys);
  std::string up = Repeat("UP.ZIP");
  std::string dat = IndexFile("MORQ.DAT");
  RunResult r = Hook({"--host", "pcboard", "--caller", "Jane Doe", "--test", "--on-decline",
                      "delete", "--report", "json=" + dir().path() + "/r.json", up});
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_TRUE(fs::exists(up)) << "--test never deletes";
  EXPECT_EQ(IndexFile("MORQ.DAT"), dat) << "--test never indexes";
  EXPECT_NE(NodeFile("MORQ-TST.OUT").find("A.TXT"), std::string::npos);
  EXPECT_FALSE(NodeHas("PCBFAIL.TXT"));
  std::string log = Log();
  EXPECT_NE(log.find("/UP.ZIP | Jane Doe                 \r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("SYS NAME"), std::string::npos);
  nlohmann::json j = nlohmann::json::parse(dir().Read("r.json"));
  ExpectSchema(j);
  EXPECT_EQ(j["mode"], "test");
  EXPECT_EQ(j["duplicates"], 2);
  EXPECT_EQ(j["percent"], 100);
  EXPECT_EQ(j["members"][0]["earlier_source"], UpperAscii(Ftp()) + "/BASE.ZIP");
  EXPECT_EQ(j["members"][0]["size"], 6);  // "alpha\n"

  // Without --caller the name comes from PCBOARD.SYS, as the tester reads it.
  EXPECT_EQ(Hook({"--host", "pcboard", "--test", up}).exitCode, 3);
  EXPECT_NE(Log().find("/UP.ZIP | SYS NAME"), std::string::npos);
}

TEST_F(HookInputTest, ExitMapOverridesTheProfileAndTheReportFileIsWholeOrAbsent) {
  std::string up = Repeat("UP.ZIP");
  // Five codes without a profile: no verdict follows "accepted".
  EXPECT_EQ(Hook({"--exit-map", "10,11,12,13,14", "--test", up}).exitCode, 13);
  dir().Write("ftp/BAD.ZIP", "PK\x03\x04 broken");
  EXPECT_EQ(Hook({"--exit-map", "10,11,12,13,14", Ftp() + "/BAD.ZIP"}).exitCode, 10);
  EXPECT_EQ(Hook({"--exit-map", "10,11,12,13,14,15", Ftp() + "/BAD.ZIP"}).exitCode, 15);
  // With a profile, five codes keep the profile's "no verdict".
  EXPECT_EQ(Hook({"--host", "glftpd", "--exit-map", "0,0,3,3,1", "BAD.ZIP", Ftp()}).exitCode, 2);

  // A report that cannot be written is an error; no part of it is left.
  RunResult r = Hook({"--host", "mystic", "--report", "json=" + dir().path() + "/none/r.json",
                      "--test", up});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("cannot write the report"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir().path() + "/none"));

  // A MORQ.CFG that is missing is an error of the map, said on standard error.
  fs::remove(Home() + "/MORQ.CFG");
  RunResult missing = Hook({"--host", "enigma", up});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_EQ(nlohmann::json::parse(missing.out)["verdict"], "none");
  EXPECT_NE(missing.err.find("MORQ.CFG not found"), std::string::npos) << missing.err;
  EXPECT_EQ(Hook({up}).exitCode, 4) << "no profile: a run that could not be made";
}

TEST_F(HookInputTest, NamesThatAreNotUtf8StillGiveAReportThatParses) {
  // A DOS code-page name (0x81 is "u with diaeresis" in CP437).
  MakeZip(Ftp() + "/CP437.ZIP", {{"M\x81LLER.TXT", "alpha\n"}, {"NEW.TXT", "new\n"}});
  RunResult r = Hook({"--host", "enigma", Ftp() + "/CP437.ZIP"});
  EXPECT_EQ(r.exitCode, 1) << r.err;  // one of two members repeats BASE.ZIP
  nlohmann::json j = nlohmann::json::parse(r.out);
  ExpectSchema(j);
  ASSERT_EQ(j["members"].size(), 2u);
  EXPECT_EQ(j["members"][0]["name"], "M\xEF\xBF\xBDLLER.TXT");  // U+FFFD
  EXPECT_EQ(j["members"][0]["mark"], "dup");
}

TEST_F(HookInputTest, UpperCasedNameThatFindsAnotherFileIsRefused) {
  MakeZip(Ftp() + "/NEW.ZIP", {{"X.TXT", "other\n"}});
  std::string lower = Repeat("new.zip");
  std::string dat = IndexFile("MORQ.DAT");
  RunResult r = Hook({"--host", "enigma", lower});
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(r.err.find("would find instead"), std::string::npos) << r.err;
  EXPECT_EQ(IndexFile("MORQ.DAT"), dat);
}

// Member names with control bytes (ESC, LF, CR LF, NUL) reach the host's
// standard output as the files have them: one line each, no control byte.
TEST_F(HookInputTest, TheReasonOnStandardOutputIsPrintable) {
  ZipWriter().Add("ESC\x1B[2J.TXT", "alpha\n").Add(std::string("LF\nCR\r\nNUL\0X.TXT", 16), "beta\n")
      .WriteTo(Ftp() + "/EVIL.ZIP");
  RunResult r = Hook({"--reason", "stdout", Ftp() + "/EVIL.ZIP"});
  ASSERT_NE(r.out.find("ESC?[2J.TXT"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("LF?CR??NUL?X.TXT"), std::string::npos) << r.out;
  for (char c : r.out) EXPECT_TRUE(c == '\n' || (unsigned char)(c) >= 0x20) << int(c);
}

// Stopped by a signal, the hook ends as the tester does (nothing indexed,
// the error code) and leaves no private node directory; one that a killed
// run left (its owner file not locked) is removed by the next run, one whose
// owner is alive stays.
TEST_F(HookInputTest, StopSignalsAndLeftOverNodeDirectories) {
  const std::string script = dir().path() + "/slow.sh";
  std::ofstream(script) << "#!/bin/sh\necho $$ > '" << dir().path() << "/EXTRACTOR.PID'\n"
                        << "while :; do echo data >> \"$2$3\"; sleep 0.01; done\n";
  chmod(script.c_str(), 0755);
  ZipWriter().Add("N.TXT", "new").Add("INNER.ZIP", ZipWriter().Add("B", "b").Build()).WriteTo(Ftp() + "/UP.ZIP");
  const std::string dat = IndexFile("MORQ.DAT");
  const pid_t pid = StartProgram(MORQ_HOOK_BINARY, {Ftp() + "/UP.ZIP"},
                                 {"TMPDIR=" + dir().path(), "PKUNZIP=" + script});
  bool started = false;
  for (int i = 0; i < 1000 && !started; ++i) {
    started = dir().Exists("EXTRACTOR.PID") && !dir().Read("EXTRACTOR.PID").empty();
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(started);
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_EQ(IndexFile("MORQ.DAT"), dat);
  unlink((dir().path() + "/EXTRACTOR.PID").c_str());
  EXPECT_EQ(StrayEntries(), std::vector<std::string>{"slow.sh"});

  // Left by a killed run, and one whose owner lives (this test holds it).
  for (const char* d : {"morq-hook-KILLED", "morq-hook-ALIVE"}) {
    dir().Write(std::string(d) + "/MORQHOOK.OWN", "");
    dir().Write(std::string(d) + "/MORQ.TMP/BIG", std::string(1000, 'x'));
  }
  const int held = open((dir().path() + "/morq-hook-ALIVE/MORQHOOK.OWN").c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  MakeZip(Ftp() + "/OTHER.ZIP", {{"O.TXT", "other\n"}});
  EXPECT_EQ(Hook({Ftp() + "/OTHER.ZIP"}).exitCode, 0);
  EXPECT_FALSE(dir().Exists("morq-hook-KILLED"));
  EXPECT_TRUE(dir().Exists("morq-hook-ALIVE/MORQ.TMP/BIG"));
  close(held);
}

}  // namespace
#endif  // MORQ_HOOK_BINARY
