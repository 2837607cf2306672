// A deletion transaction stopped at its k-th write, for every k (the journal's
// writes, the index's writes and the journal's removal): after recovery the
// index is the old one or the new one, byte for byte.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "index/btree_delete.h"
#include "tests/index/journal_fixture.h"

namespace {

bool DeleteAll(Board& board, const std::vector<std::string>& keys) {
  IndexHandle ix;
  if (ix.Open(board.ndx) != 0 || BtreeLock(ix.wa(), BtreeLockKind::Exclusive) != 0) return false;
  if (BtreeRecover(board.jnl, board.ndx, board.data()) == RecoveryResult::Failed) return false;
  if (BtreeReloadHeader(ix.wa()) != 0) return false;
  if (BtreeBeginTransaction(ix.wa(), board.jnl, board.data(), JournalStrength::KilledProcess) != 0)
    return false;
  for (const std::string& k : keys)
    if (BtreeDelete(ix.wa(), k) != 0) return false;
  return BtreeCommitTransaction(ix.wa()) == 0;
}

TEST(BtreeDeleteKillTest, AStoppedDeletionLeavesTheOldOrTheNewIndex) {
  Board board;
  ASSERT_TRUE(board.Update(UpdateKeys(0, 600)));
  std::vector<std::string> gone;
  for (uint32_t i = 0; i < 600; i += 3) gone.push_back(TestKey(i));  // merges on every level
  const BoardFiles before = board.Snapshot();
  ASSERT_TRUE(DeleteAll(board, gone));
  const BoardFiles after = board.Snapshot();
  ASSERT_NE(before.ndx, after.ndx);
  ASSERT_TRUE(BtreeCheck(board.ndx).ok);
  int oldSeen = 0, newSeen = 0;
  for (int k = 1;; ++k) {
    board.dir.Write("MORQ.NDX", before.ndx);
    pid_t pid = fork();
    if (pid == 0) {
      int seen = 0;
      BtreeSetFaultHook([&](const BtreeIoEvent& e) {
        if (e.kind != BtreeIoKind::Write && e.kind != BtreeIoKind::Remove) return BtreeFaultAction::Proceed;
        if (++seen != k) return BtreeFaultAction::Proceed;
        return e.kind == BtreeIoKind::Write ? BtreeFaultAction::PartialExit : BtreeFaultAction::Exit;
      });
      _exit(DeleteAll(board, gone) ? 0 : 3);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    ASSERT_TRUE(WIFEXITED(ws));
    const int code = WEXITSTATUS(ws);
    ASSERT_TRUE(code == 0 || code == kBtreeFaultExitCode) << code;
    ASSERT_NE(BtreeRecover(board.jnl, board.ndx, board.data()), RecoveryResult::Failed);
    const BoardFiles now = board.Snapshot();
    if (code == 0) {
      EXPECT_EQ(now, after);
      ++newSeen;
      break;
    }
    if (now == before) {
      ++oldSeen;
    } else {
      ASSERT_EQ(now, after) << "stopped at write " << k;  // stopped after the commit
      ++newSeen;
    }
    ASSERT_LT(k, 5000);
  }
  // The journal's start, its images and the node writes come before the commit.
  EXPECT_GE(oldSeen, 3);
  EXPECT_GT(newSeen, 0);
}

}  // namespace
