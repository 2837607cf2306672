// The index lock: a bounded wait blocks in the kernel and ends at the bound;
// a stream of readers whose shared locks overlap cannot starve a writer; a
// shared lock traded for the exclusive one does not stop the writer ahead.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "tests/index/index_fixture.h"

namespace {

class BtreeLockTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string ndx = dir.path() + "/MORQ.NDX";
  void SetUp() override {
    IndexHandle ix;
    ASSERT_EQ(ix.Open(ndx), 0);
  }
  void TearDown() override { BtreeLockWait(kBtreeWaitForever); }

  // A child that takes `kind` and holds it `holdMs`, again and again (or once).
  pid_t Holder(BtreeLockKind kind, int holdMs, bool loop) {
    pid_t pid = fork();
    if (pid == 0) {
      IndexHandle ix;
      if (ix.Open(ndx) != 0) _exit(2);
      do {
        if (BtreeLock(ix.wa(), kind) != 0) _exit(3);
        usleep(useconds_t(holdMs) * 1000);
        if (BtreeLock(ix.wa(), BtreeLockKind::Unlock) != 0) _exit(4);
      } while (loop);
      _exit(0);
    }
    return pid;
  }
  static void Stop(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

double SecondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST_F(BtreeLockTest, ABoundedWaitEndsAtItsBoundAndAGrantedLockIsTaken) {
  pid_t holder = Holder(BtreeLockKind::Exclusive, 30000, false);
  usleep(200000);
  IndexHandle ix;
  ASSERT_EQ(ix.Open(ndx), 0);
  for (BtreeLockKind kind : {BtreeLockKind::Shared, BtreeLockKind::Exclusive}) {
    BtreeLockWait(1);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(BtreeLock(ix.wa(), kind), kBtreeLockTimeout);
    const double waited = SecondsSince(t0);
    EXPECT_GE(waited, 0.99);
    EXPECT_LT(waited, 10.0);  // bounded (a hang meets ctest's limit)
    EXPECT_NE(BtreeLastFailure().find("held by another process"), std::string::npos);
    BtreeLockWait(0);  // try once
    EXPECT_EQ(BtreeLock(ix.wa(), kind), kBtreeLockTimeout);
  }
  Stop(holder);
  BtreeLockWait(1);
  EXPECT_EQ(BtreeLock(ix.wa(), BtreeLockKind::Exclusive), 0);
  EXPECT_EQ(BtreeLock(ix.wa(), BtreeLockKind::Unlock), 0);
}

// Four readers that each hold the shared lock 40 ms at a time, started
// apart, so that the shared lock is never free: the writer still gets in.
TEST_F(BtreeLockTest, ReadersWhoseLocksOverlapCannotStarveAWriter) {
  std::vector<pid_t> readers;
  for (int i = 0; i < 4; ++i) {
    readers.push_back(Holder(BtreeLockKind::Shared, 40, true));
    usleep(10000);
  }
  usleep(200000);
  IndexHandle ix;
  ASSERT_EQ(ix.Open(ndx), 0);
  BtreeLockWait(5);
  for (int round = 0; round < 5; ++round) {
    EXPECT_EQ(BtreeLock(ix.wa(), BtreeLockKind::Exclusive), 0) << round << ": starved";
    EXPECT_EQ(BtreeLock(ix.wa(), BtreeLockKind::Unlock), 0);
    usleep(50000);
  }
  // A shared lock traded for the exclusive one among them: granted too.
  EXPECT_EQ(BtreeLock(ix.wa(), BtreeLockKind::Shared), 0);
  EXPECT_EQ(BtreeLock(ix.wa(), BtreeLockKind::Exclusive), 0);
  EXPECT_EQ(BtreeLock(ix.wa(), BtreeLockKind::Unlock), 0);
  for (pid_t r : readers) Stop(r);
}

}  // namespace
