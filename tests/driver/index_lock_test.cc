// A lock on an index that cannot be taken, or a header that cannot be read
// again under it, ends the run as an index failure (exit code 5, the log's
// failure line) before anything is looked up, recovered or changed. The
// failures are made with the index library's fault seam in a forked child
// that runs the tester in-process.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "driver/run.h"
#include "index/btree_io.h"
#include "tests/driver/run_fixture.h"

namespace {

class IndexLockTest : public BoardTest {
 protected:
  void SetUp() override {
    WriteConfig();
    // An index with something in it, so that "unchanged" means something.
    WriteNode("OLD.TXT", "a file that is indexed already");
    ASSERT_EQ(Run({"U:\\OLD.TXT", "UPLOAD"}, Drive()).exitCode, 0);
    WriteNode("NEW.TXT", "a file that is new to the board");
  }
  std::vector<std::string> Drive() const { return {"MORQ_DRIVE_U=" + Node()}; }

  // Runs the tester in a child with `hook` as the fault seam; its exit code.
  int RunWithHook(const std::string& commandTail, BtreeFaultHook hook) const {
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(Node().c_str()) != 0) _exit(127);
      setenv("MORQ_HOME", Home().c_str(), 1);
      setenv("MORQ_DRIVE_U", Node().c_str(), 1);
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      BtreeSetFaultHook(std::move(hook));
      _exit(RunTester(commandTail));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  struct Files {
    std::string ndx, dat, pth, ads, jnl;
    bool operator==(const Files&) const = default;
  };
  Files Snapshot() const {
    return {IndexFile("MORQ.NDX"), IndexFile("MORQ.DAT"), IndexFile("MORQ.PTH"),
            IndexFile("MORQ-BBA.NDX"), IndexFile("MORQ.JNL")};
  }
};

// Fails the n-th event that `match` selects.
BtreeFaultHook FailNth(std::function<bool(const BtreeIoEvent&)> match, int n) {
  auto seen = std::make_shared<int>(0);
  return [=](const BtreeIoEvent& e) {
    return match(e) && ++*seen == n ? BtreeFaultAction::Fail : BtreeFaultAction::Proceed;
  };
}

bool IsLock(const BtreeIoEvent& e, int op) {
  return e.kind == BtreeIoKind::Lock && e.position == uint64_t(op);
}
bool IsHeaderRead(const BtreeIoEvent& e) {
  return e.kind == BtreeIoKind::Read && e.position == 0 && e.length == 16;
}

TEST_F(IndexLockTest, ALockOrReloadThatFailsIsAnIndexFailureAndChangesNothing) {
  struct Case {
    const char* what;
    std::string commandTail;
    BtreeFaultHook hook;
    const char* logEnd;
  };
  const Case cases[] = {
      // An upload's lookups take the main index's exclusive lock and keep it
      // through the update (which takes no lock of its own); the ads index
      // gets a shared one.
      {"the upload lookups' exclusive lock", "U:\\NEW.TXT UPLOAD",
       FailNth([](const BtreeIoEvent& e) { return IsLock(e, LOCK_EX); }, 1), "*DOS I/O error\r\n"},
      {"the ads index's shared lock", "U:\\NEW.TXT UPLOAD",
       FailNth([](const BtreeIoEvent& e) { return IsLock(e, LOCK_SH); }, 1), "*DOS I/O error\r\n"},
      {"the header re-read under the shared lock", "U:\\NEW.TXT UPLOAD",
       FailNth(IsHeaderRead, 3), "*Invalid Btree file or work area\r\n"},
      {"the release of the lookups' lock", "U:\\NEW.TXT UPLOAD",
       FailNth([](const BtreeIoEvent& e) { return IsLock(e, LOCK_UN); }, 1), "*DOS I/O error\r\n"},
      {"the test mode's shared lock", "U:\\NEW.TXT ZTEST",
       FailNth([](const BtreeIoEvent& e) { return IsLock(e, LOCK_SH); }, 1), "*DOS I/O error\r\n"},
      {"the test mode's shared lock of the ads index", "U:\\NEW.TXT ZTEST",
       FailNth([](const BtreeIoEvent& e) { return IsLock(e, LOCK_SH); }, 2), "*DOS I/O error\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Files before = Snapshot();
    EXPECT_EQ(RunWithHook(c.commandTail, c.hook), 5);
    EXPECT_TRUE(Snapshot() == before);
    std::string log = Log();
    ASSERT_GE(log.size(), std::string(c.logEnd).size());
    EXPECT_EQ(log.substr(log.size() - std::string(c.logEnd).size()), c.logEnd) << log;
    // Each fails before the lookups: no verdict is logged.
    EXPECT_EQ(log.find("Upload Accepted", log.rfind("---------")), std::string::npos) << log;
  }
  // Without a fault the same upload is accepted and indexed.
  const Files before = Snapshot();
  EXPECT_EQ(RunWithHook("U:\\NEW.TXT UPLOAD", nullptr), 0);
  EXPECT_FALSE(Snapshot() == before);
}

TEST_F(IndexLockTest, NoRecoveryWithoutTheExclusiveLock) {
  // A run stopped in the middle of its update leaves the journal behind.
  auto writes = std::make_shared<int>(0);
  EXPECT_EQ(RunWithHook("U:\\NEW.TXT UPLOAD",
                        [=](const BtreeIoEvent& e) {
                          bool ndx = e.path.ends_with("MORQ.NDX");
                          return e.kind == BtreeIoKind::Write && ndx && ++*writes == 1
                                     ? BtreeFaultAction::Exit
                                     : BtreeFaultAction::Proceed;
                        }),
            kBtreeFaultExitCode);
  const Files stopped = Snapshot();
  ASSERT_FALSE(stopped.jnl.empty());

  // The next run (a test, whose lookups share the lock; an upload's take the
  // exclusive one at once) finds the journal under its shared lock and cannot
  // trade it for the exclusive one: nothing is undone, nothing looked up.
  EXPECT_EQ(RunWithHook("U:\\NEW.TXT ZTEST",
                        FailNth([](const BtreeIoEvent& e) { return IsLock(e, LOCK_EX); }, 1)),
            5);
  EXPECT_TRUE(Snapshot() == stopped);
  EXPECT_EQ(Log().find("interrupted index update was undone"), std::string::npos);

  // With the lock, the run after it undoes the stopped update and goes on.
  EXPECT_EQ(RunWithHook("U:\\NEW.TXT UPLOAD", nullptr), 0);
  EXPECT_NE(Log().find("interrupted index update was undone"), std::string::npos);
  EXPECT_FALSE(dir().Exists("index/MORQ.JNL"));
}

}  // namespace

namespace {

// A journal that cannot be applied (here a directory where MORQ.JNL
// stands): every mode ends as an index failure
// before it looks anything up or changes anything.
TEST_F(IndexLockTest, AFailedRecoveryIsAnIndexFailureBeforeAnyLookup) {
  WriteNode("OLD2.TXT", "a file that is indexed already");
  const Files before = Snapshot();
  ASSERT_EQ(mkdir((IndexDir() + "/MORQ.JNL").c_str(), 0755), 0);
  for (const char* mode : {"ZTEST", "UPLOAD"}) {
    const size_t logged = Log().size();
    RunResult r = Run({"U:\\OLD2.TXT", mode}, Drive());
    EXPECT_EQ(r.exitCode, 5) << mode;
    EXPECT_NE(Log().find("interrupted index update could not be undone"), std::string::npos) << mode;
    EXPECT_EQ(Log().find("Duplicate file(s)", logged), std::string::npos) << mode << ": looked up";
    EXPECT_NE(r.err.find("MORQ.JNL"), std::string::npos) << mode << ": " << r.err;
    EXPECT_TRUE(Snapshot() == before) << mode;
  }
  EXPECT_TRUE(!NodeHas("MORQ-TST.OUT") || NodeFile("MORQ-TST.OUT").empty());
}

}  // namespace
