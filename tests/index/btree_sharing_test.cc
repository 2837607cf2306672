// Several work areas and processes on one index: the lock, the header re-read
// that makes another run's keys visible, and the creation of a missing index
// that no opener ever sees shorter than its header.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/index/index_fixture.h"

namespace {

// Whether another descriptor of the file could take `op` at once.
bool OtherCanLock(const std::string& path, int op) {
  int fd = open(path.c_str(), O_RDONLY);
  bool ok = flock(fd, op | LOCK_NB) == 0;
  close(fd);
  return ok;
}

TEST(BtreeSharingTest, LockIsAFlockOnTheIndexDescriptor) {
  TempDir dir;
  std::string path = dir.path() + "/MORQ.NDX";
  IndexHandle ix;
  ASSERT_EQ(ix.Open(path), 0);
  ASSERT_EQ(BtreeLock(ix.wa(), BtreeLockKind::Shared), 0);
  EXPECT_TRUE(OtherCanLock(path, LOCK_SH));
  EXPECT_FALSE(OtherCanLock(path, LOCK_EX));
  ASSERT_EQ(BtreeLock(ix.wa(), BtreeLockKind::Exclusive), 0);
  EXPECT_FALSE(OtherCanLock(path, LOCK_SH));
  ASSERT_EQ(BtreeLock(ix.wa(), BtreeLockKind::Unlock), 0);
  EXPECT_TRUE(OtherCanLock(path, LOCK_EX));
  std::vector<uint16_t> notOpen(ix.wa().size(), 0);
  EXPECT_EQ(BtreeLock(notOpen, BtreeLockKind::Exclusive), 4);
  EXPECT_EQ(BtreeReloadHeader(notOpen), 4);
}

TEST(BtreeSharingTest, ReloadShowsKeysAddedThroughAnotherWorkArea) {
  TempDir dir;
  std::string path = dir.path() + "/MORQ.NDX";
  IndexHandle a, b;
  ASSERT_EQ(a.Open(path), 0);
  ASSERT_EQ(b.Open(path), 0);
  // b writes the root, so its root copy holds it.
  ASSERT_EQ(b.Insert(TestKey(0), 1), 0);
  ASSERT_EQ(BtreeReloadHeader(a.wa()), 0);
  for (uint32_t i = 1; i < 200; ++i) ASSERT_EQ(a.Insert(TestKey(i), int32_t(i + 1)), 0);
  std::string key = TestKey(150);
  int32_t rec = 0;
  // Without a re-read, b still searches its old root copy.
  EXPECT_EQ(b.Find(12, key, rec), 1);
  ASSERT_EQ(BtreeReloadHeader(b.wa()), 0);
  EXPECT_EQ(b.Find(12, key, rec), 0);
  EXPECT_EQ(rec, 151);
  // And b's own inserts now extend the file from where a left it.
  ASSERT_EQ(b.Insert(TestKey(500), 501), 0);
  EXPECT_TRUE(BtreeCheck(path).ok);
  ASSERT_EQ(BtreeReloadHeader(a.wa()), 0);
  key = TestKey(500);
  EXPECT_EQ(a.Find(12, key, rec), 0);
}

TEST(BtreeSharingTest, ReloadRefusesAHeaderThatIsGoneOrChanged) {
  TempDir dir;
  std::string path = dir.path() + "/MORQ.NDX";
  IndexHandle ix;
  ASSERT_EQ(ix.Open(path), 0);
  ASSERT_EQ(ix.Insert(TestKey(1), 1), 0);
  ASSERT_EQ(truncate(path.c_str(), 10), 0);
  EXPECT_EQ(BtreeReloadHeader(ix.wa()), 4);
  dir.Write("MORQ.NDX", std::string(14, '\0') + "\x05\x00" + std::string(1000, '\0'));
  EXPECT_EQ(BtreeReloadHeader(ix.wa()), 4);
}

// Many processes open one missing index at the same moment: every one gets
// status 0 and the 16-byte header, and no temporary name is left behind.
TEST(BtreeSharingTest, RacingOpenersOfAMissingIndexAllSeeTheWholeHeader) {
  for (int round = 0; round < 20; ++round) {
    TempDir dir;
    std::string path = dir.path() + "/MORQ.NDX";
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> kids;
    for (int i = 0; i < 6; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        close(go[1]);
        char c;
        (void)!read(go[0], &c, 1);
        IndexHandle ix;
        BtreeStatus st = ix.Open(path);
        if (st == 0) st = ix.Insert(std::to_string(getpid()), getpid());
        _exit(st == 0 ? 0 : 10 + st);
      }
      kids.push_back(pid);
    }
    close(go[0]);
    close(go[1]);  // everyone starts now
    for (pid_t pid : kids) {
      int ws = 0;
      waitpid(pid, &ws, 0);
      EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << WEXITSTATUS(ws);
    }
    // Six inserts by six runs without the lock may lose entries, but the
    // file always starts with a whole header.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"MORQ.NDX"});
    EXPECT_GE(dir.Read("MORQ.NDX").size(), 16u);
  }
}

// Runs that add keys under the exclusive lock with a re-read lose nothing.
TEST(BtreeSharingTest, LockedWritersInManyProcessesLoseNoKey) {
  TempDir dir;
  std::string path = dir.path() + "/MORQ.NDX";
  const int kids = 4, each = 150;
  std::vector<pid_t> pids;
  for (int k = 0; k < kids; ++k) {
    pid_t pid = fork();
    if (pid == 0) {
      IndexHandle ix;
      if (ix.Open(path) != 0) _exit(1);
      for (int i = 0; i < each; ++i) {
        if (BtreeLock(ix.wa(), BtreeLockKind::Exclusive) != 0 || BtreeReloadHeader(ix.wa()) != 0)
          _exit(2);
        if (ix.Insert(TestKey(uint32_t(k * 1000 + i)), k * 1000 + i) != 0) _exit(3);
        if (BtreeLock(ix.wa(), BtreeLockKind::Unlock) != 0) _exit(4);
      }
      _exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int ws = 0;
    waitpid(pid, &ws, 0);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
  }
  BtreeCheckReport r = BtreeCheck(path);
  EXPECT_TRUE(r.ok) << (r.problems.empty() ? "" : r.problems[0]);
  EXPECT_EQ(r.keys, uint64_t(kids * each));
  IndexHandle ix;
  ASSERT_EQ(ix.Open(path), 0);
  for (int k = 0; k < kids; ++k) {
    for (int i = 0; i < each; ++i) {
      std::string key = TestKey(uint32_t(k * 1000 + i));
      int32_t rec = -1;
      ASSERT_EQ(ix.Find(12, key, rec), 0);
      EXPECT_EQ(rec, k * 1000 + i);
    }
  }
}

}  // namespace
