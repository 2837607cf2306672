// Real SIGKILLs at random moments of a process that adds updates one after
// another: after each kill and a recovery, the index and its data files hold
// whole updates only, and every key reaches its own record.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <thread>

#include "tests/index/journal_fixture.h"

namespace {

constexpr uint32_t kSeed = 40, kPerUpdate = 30;

[[noreturn]] void UpdateForever(Board& board) {
  for (;;) {
    uint64_t have = BtreeCheck(board.ndx).keys;
    if (!board.Update(UpdateKeys(100000 + uint32_t(have), kPerUpdate))) _exit(3);
  }
}

TEST(JournalKillTest, SigkillAtRandomMomentsLeavesWholeUpdatesOnly) {
  Board board;
  ASSERT_TRUE(board.Update(UpdateKeys(0, kSeed)));
  std::mt19937 rng(99);
  uint64_t lastKeys = kSeed;
  int rolledBack = 0;
  for (int round = 0; round < 60; ++round) {
    pid_t pid = fork();
    if (pid == 0) UpdateForever(board);
    std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 8000));
    kill(pid, SIGKILL);
    int ws = 0;
    waitpid(pid, &ws, 0);
    ASSERT_TRUE(WIFSIGNALED(ws)) << "the updating process ended by itself: " << WEXITSTATUS(ws);
    RecoveryResult r = BtreeRecover(board.jnl, board.ndx, board.data());
    ASSERT_NE(r, RecoveryResult::Failed);
    ASSERT_NE(r, RecoveryResult::ForeignMovedAside);
    rolledBack += r == RecoveryResult::RolledBack;
    BtreeCheckReport check = BtreeCheck(board.ndx);
    ASSERT_TRUE(check.ok) << check.problems[0];
    EXPECT_EQ((check.keys - kSeed) % kPerUpdate, 0u) << "a part of an update is left";
    EXPECT_GE(check.keys, lastKeys);
    lastKeys = check.keys;
    EXPECT_EQ(board.dir.Read("MORQ.DAT").size(), check.keys * 38);
    std::string why;
    ASSERT_TRUE(board.KeysReachTheirRecords(&why)) << why;
  }
  EXPECT_GT(lastKeys, kSeed);
  EXPECT_GT(rolledBack, 0);  // some kills did stop an update halfway
}

}  // namespace
