// The commit of an upload's update as the point of no return, and what may
// run under its exclusive lock. A stop at any step of the run leaves the
// update whole with the verdict's code (a warning on standard error) or
// absent with exit code 4; a failed directory sync or unlock after the
// commit is a warning; a console nobody reads holds up no other run; a log
// that cannot take its lines means nothing is indexed; an index file or a
// data file replaced while the run had it open is an index failure naming
// it. The faults come through the index library's fault seam in a forked
// child that runs the tester in-process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include "driver/run.h"
#include "index/btree_io.h"
#include "tests/driver/run_fixture.h"
#include "tests/support/zip_writer.h"

namespace {

class CommitEndTest : public BoardTest {
 protected:
  void SetUp() override {
    WriteConfig();
    WriteNode("OLD.TXT", "a file that is indexed already");
    ASSERT_EQ(Run({"U:\\OLD.TXT", "UPLOAD"}, Drive()).exitCode, 0);
    ZipWriter zip;
    for (int i = 0; i < 30; ++i) zip.Add("MEMBER" + std::to_string(i) + ".TXT", "member " + std::to_string(i));
    ASSERT_TRUE(zip.WriteTo(Node() + "/NEW.ZIP"));
    seed_ = Snapshot();
  }
  std::vector<std::string> Drive() const { return {"MORQ_DRIVE_U=" + Node()}; }
  void WriteIni(const std::string& text) const { dir().Write("home/MORQ.INI", text); }

  struct Files {
    std::string ndx, dat, pth;
    bool operator==(const Files&) const = default;
  };
  Files Snapshot() const { return {IndexFile("MORQ.NDX"), IndexFile("MORQ.DAT"), IndexFile("MORQ.PTH")}; }
  void Restore() const {
    WriteIndex("MORQ.NDX", seed_.ndx);
    WriteIndex("MORQ.DAT", seed_.dat);
    WriteIndex("MORQ.PTH", seed_.pth);
    std::filesystem::remove(IndexDir() + "/MORQ.JNL");
  }
  // Whether NEW.ZIP's members are in the index: a test run of it is then
  // declined at 100 % (3), else accepted without duplicates (0).
  bool Indexed() const {
    RunResult r = Run({"U:\\NEW.ZIP", "ZTEST"}, Drive());
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 3) << r.exitCode << r.err;
    return r.exitCode == 3;
  }

  // Runs the tester on NEW.ZIP in a child with `hook` as the fault seam;
  // the exit code, and standard error in `err`.
  int RunWithHook(BtreeFaultHook hook, std::string& err) const {
    const std::string errPath = dir().path() + "/err.txt";
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(Node().c_str()) != 0) _exit(127);
      setenv("MORQ_HOME", Home().c_str(), 1);
      setenv("MORQ_DRIVE_U", Node().c_str(), 1);
      if (!freopen("/dev/null", "w", stdout) || !freopen(errPath.c_str(), "w", stderr)) _exit(126);
      setvbuf(stderr, nullptr, _IONBF, 0);
      BtreeSetFaultHook(std::move(hook));
      const int code = RunTester("U:\\NEW.ZIP UPLOAD");
      fflush(nullptr);
      _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    err = dir().Read("err.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  Files seed_;
};

bool Mutates(const BtreeIoEvent& e) { return e.kind != BtreeIoKind::Read; }

// A stop (SIGTERM) at every step of the index work: at each mutating call
// of the library, from the lookups' lock to the last unlock.
TEST_F(CommitEndTest, AStopAtEveryStepKeepsTheWholeUpdateWithItsVerdictOrNothing) {
  int kept = 0, undone = 0;
  for (int k = 1;; ++k) {
    Restore();
    auto seen = std::make_shared<int>(0);
    auto fired = std::make_shared<bool>(false);
    const std::string firedPath = dir().path() + "/fired";
    std::filesystem::remove(firedPath);
    std::string err;
    const int code = RunWithHook(
        [=](const BtreeIoEvent& e) {
          if (Mutates(e) && ++*seen == k) {
            (void)!creat(firedPath.c_str(), 0644);
            kill(getpid(), SIGTERM);
          }
          return BtreeFaultAction::Proceed;
        },
        err);
    if (!std::filesystem::exists(firedPath)) break;  // past the run's last call
    const std::string where = "stop at call " + std::to_string(k);
    const bool indexed = Indexed();
    if (indexed) {
      ++kept;
      EXPECT_EQ(code, 0) << where << ": a kept update without its verdict";
      EXPECT_NE(err.find("morq: warning: stopped by signal 15 after the index update was kept"),
                std::string::npos)
          << where << err;
    } else {
      ++undone;
      EXPECT_EQ(code, 4) << where << ": a stop without an update is no verdict";
      EXPECT_NE(err.find("stopped by signal 15"), std::string::npos) << where << err;
    }
    EXPECT_FALSE(dir().Exists("index/MORQ.JNL")) << where;
    if (HasFailure()) return;
  }
  EXPECT_GT(kept, 0);
  EXPECT_GT(undone, 0);
}

// After the journal's removal: a directory sync that fails (power-loss
// strength) or an unlock that fails is a warning; the verdict stands.
TEST_F(CommitEndTest, AFailedSyncOrUnlockAfterTheCommitIsAWarning) {
  dir().Write("home/MORQ.CFG",
              CrLf({"morq test board", IndexDir(), "N", "50", LogPath(), "N", "declined", "Y"}));
  struct Case {
    const char* name;
    BtreeIoKind kind;
    const char* said;
  };
  for (const Case& c : {Case{"directory sync", BtreeIoKind::SyncDir, "could not be synced"},
                        Case{"unlock", BtreeIoKind::Lock, "lock could not be released"}}) {
    Restore();
    auto committed = std::make_shared<bool>(false);
    std::string err;
    const int code = RunWithHook(
        [=](const BtreeIoEvent& e) {
          if (e.kind == BtreeIoKind::Remove && e.path.ends_with("MORQ.JNL")) *committed = true;
          return *committed && e.kind == c.kind ? BtreeFaultAction::Fail : BtreeFaultAction::Proceed;
        },
        err);
    EXPECT_EQ(code, 0) << c.name << err;
    EXPECT_NE(err.find("morq: warning: the index update was kept"), std::string::npos) << c.name << err;
    EXPECT_NE(err.find(c.said), std::string::npos) << c.name << err;
    EXPECT_NE(Log().find(" Warning: the index update was kept"), std::string::npos) << c.name;
    EXPECT_TRUE(Indexed()) << c.name;
  }
}

// A node whose console nobody reads (a pipe of 4 KiB, never drained) while
// its listing of 300 members is written: another upload meanwhile ends with
// its verdict well within lock_wait.
TEST_F(CommitEndTest, AConsoleThatIsNotReadHoldsUpNoOtherRun) {
  WriteIni("[index]\nlock_wait = 3\n");
  ZipWriter big;
  for (int i = 0; i < 300; ++i) big.Add("LISTED" + std::to_string(i) + ".TXT", "listed " + std::to_string(i));
  ASSERT_TRUE(big.WriteTo(Node() + "/BIG.ZIP"));
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  ASSERT_GE(fcntl(pipeFds[0], F_SETPIPE_SZ, 4096), 0);
  pid_t stuck = fork();
  if (stuck == 0) {
    close(pipeFds[0]);
    dup2(pipeFds[1], 1);
    if (chdir(Node().c_str()) != 0) _exit(127);
    setenv("MORQ_HOME", Home().c_str(), 1);
    setenv("MORQ_DRIVE_U", Node().c_str(), 1);
    execl(MORQ_BINARY, MORQ_BINARY, "U:\\BIG.ZIP", "UPLOAD", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[1]);
  // Until the stuck run is blocked on its console (its title lines fit).
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto t0 = std::chrono::steady_clock::now();
  RunResult other = Run({"U:\\NEW.ZIP", "UPLOAD"}, Drive());
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(other.exitCode, 0) << other.err;
  EXPECT_LT(secs, 3.0);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(stuck, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(out.find("LISTED299.TXT"), std::string::npos);
}

// A log that cannot take the run's lines (the file size limit stands in for
// a full disk): exit code 4 and nothing indexed.
TEST_F(CommitEndTest, ALogThatCannotBeWrittenMeansNothingIsIndexed) {
  const long limit = 200000;
  dir().Write("MORQ.LOG", std::string(size_t(limit) - 40, 'x'));
  RunResult r = Run({"U:\\NEW.ZIP", "UPLOAD"}, Drive(), limit);
  EXPECT_EQ(r.exitCode, 4) << r.err;
  EXPECT_NE(r.err.find("MORQ.LOG"), std::string::npos) << r.err;
  EXPECT_TRUE(Snapshot() == seed_);
  dir().Write("MORQ.LOG", "");
  EXPECT_FALSE(Indexed());
}

// MORQ.NDX or MORQ.DAT renamed over, or the whole index directory replaced
// by a copy, while the run has the files open (here when it first asks for
// a lock): an index failure naming the file; the new files are untouched.
TEST_F(CommitEndTest, AFileOrDirectoryReplacedMidRunIsAnIndexFailureNamingIt) {
  for (const char* replaced : {"MORQ.NDX", "MORQ.DAT", "the directory"}) {
    Restore();
    const std::string what = replaced;
    const std::string index = IndexDir();
    std::string err;
    const int code = RunWithHook(
        [=, done = std::make_shared<bool>(false)](const BtreeIoEvent& e) {
          if (*done || e.kind != BtreeIoKind::Lock) return BtreeFaultAction::Proceed;
          *done = true;
          namespace fs = std::filesystem;
          if (what == "the directory") {
            fs::rename(index, index + ".old");
            fs::copy(index + ".old", index);
          } else {
            fs::copy_file(index + "/" + what, index + "/" + what + ".new");
            fs::rename(index + "/" + what + ".new", index + "/" + what);
          }
          return BtreeFaultAction::Proceed;
        },
        err);
    EXPECT_EQ(code, 5) << what << err;
    const std::string named = what == "MORQ.DAT" ? "MORQ.DAT" : "MORQ.NDX";
    EXPECT_NE(err.find(named + ": replaced by another file while it was open"), std::string::npos)
        << what << err;
    EXPECT_TRUE(Snapshot() == seed_) << what;
    EXPECT_FALSE(Indexed()) << what;
    std::filesystem::remove_all(index + ".old");
  }
}

}  // namespace
