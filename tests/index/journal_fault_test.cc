// Faults of a commit beside other runs: a failed commit is undone under its
// own lock, so that the run which takes the lock next keeps its whole
// update; a journal removed or replaced under a transaction is noticed; a
// backup restored in place or a directory copied with cp -r beside a journal
// is recovered by content; large journals are read in pieces.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "index/journal_format.h"
#include "index/rewrite.h"
#include "tests/index/journal_fixture.h"

namespace {

bool HasKeys(Board& b, uint32_t from, uint32_t count) {
  IndexHandle ix;
  if (ix.Open(b.ndx) != 0) return false;
  for (uint32_t i = from; i < from + count; ++i) {
    std::string key = TestKey(i);
    int32_t rec = 0;
    if (ix.Find(12, key, rec) != 0) return false;
  }
  return true;
}

class JournalFaultTest : public ::testing::Test {
 protected:
  Board board;
  void TearDown() override { BtreeSetFaultHook(nullptr); }
};

// Run A's commit fails at its k-th call (journal append, image write, node
// write, the index's extension, the header, the journal's removal); A then
// lets go of the lock and keeps its index open. Run B takes the lock and,
// in the middle of its own commit (its journal there, its records written),
// waits while A closes its index. B's update is whole, and A's is absent.
TEST_F(JournalFaultTest, AFailedCommitIsUndoneBeforeTheNextRunTakesTheLock) {
  ASSERT_TRUE(board.Update(UpdateKeys(0, 40)));
  const BoardFiles seed = board.Snapshot();
  Board probe;
  ASSERT_TRUE(probe.Update(UpdateKeys(0, 40)));
  std::vector<BtreeIoEvent> calls = MutatingCalls([&] { return probe.Update(UpdateKeys(1000, 60)); });
  // From the journal's start on (the lock and the journal's making before it).
  size_t first = 0;
  while (calls[first].kind != BtreeIoKind::Create) ++first;
  auto say = [](int fd) { char c = 'x'; (void)!write(fd, &c, 1); };
  auto hear = [](int fd) { char c; return read(fd, &c, 1) == 1; };
  for (size_t k = first + 2; k < calls.size(); ++k) {
    if (calls[k].kind == BtreeIoKind::Lock) continue;
    board.dir.Write("MORQ.NDX", seed.ndx);
    board.dir.Write("MORQ.DAT", seed.dat);
    board.dir.Write("MORQ.PTH", seed.pth);
    int aReady[2], aGo[2], bReady[2], bGo[2];
    ASSERT_EQ(pipe(aReady) | pipe(aGo) | pipe(bReady) | pipe(bGo), 0);
    pid_t a = fork();
    if (a == 0) {
      size_t seen = 0;
      BtreeSetFaultHook([&](const BtreeIoEvent& e) {
        return Mutates(e.kind) && seen++ == k ? BtreeFaultAction::Fail : BtreeFaultAction::Proceed;
      });
      bool told = false;
      auto tell = [&] {
        BtreeSetFaultHook(nullptr);
        told = true;
        say(aReady[1]);
        (void)hear(aGo[0]);
      };
      board.beforeClose = tell;
      const bool ok = board.Update(UpdateKeys(1000, 60));
      if (!told) tell();
      _exit(ok ? 0 : 1);
    }
    ASSERT_TRUE(hear(aReady[0]));
    pid_t b = fork();
    if (b == 0) {
      bool paused = false;
      BtreeSetFaultHook([&](const BtreeIoEvent& e) {
        if (!paused && e.kind == BtreeIoKind::Write && e.path == board.ndx) {
          paused = true;
          say(bReady[1]);
          (void)hear(bGo[0]);
        }
        return BtreeFaultAction::Proceed;
      });
      _exit(board.Update(UpdateKeys(2000, 30)) ? 0 : 1);
    }
    ASSERT_TRUE(hear(bReady[0]));
    say(aGo[1]);
    int aws = 0, bws = 0;
    waitpid(a, &aws, 0);
    say(bGo[1]);
    waitpid(b, &bws, 0);
    for (int* p : {aReady, aGo, bReady, bGo}) close(p[0]), close(p[1]);
    const std::string where = "fault at call " + std::to_string(k + 1);
    EXPECT_TRUE(WIFEXITED(aws) && WEXITSTATUS(aws) == 1) << where << ": A's update was not refused";
    const bool bWhole = WIFEXITED(bws) && WEXITSTATUS(bws) == 0;
    EXPECT_TRUE(bWhole) << where << ": B's update was refused";
    EXPECT_FALSE(board.dir.Exists("MORQ.JNL")) << where;
    EXPECT_TRUE(HasKeys(board, 2000, 30)) << where << ": B's keys lost";
    EXPECT_FALSE(HasKeys(board, 1000, 1)) << where << ": A's update kept";
    BtreeCheckReport check = BtreeCheck(board.ndx);
    EXPECT_TRUE(check.ok) << where << ": " << (check.problems.empty() ? "" : check.problems[0]);
    std::string why;
    EXPECT_TRUE(board.KeysReachTheirRecords(&why)) << where << ": " << why;
    if (HasFailure()) return;
  }
}

// A journal removed, or another file renamed over its name, while its
// transaction is open: the commit writes nothing to the index, undoes the
// data files' appends from its own journal and leaves the other file alone.
TEST_F(JournalFaultTest, AJournalRemovedOrReplacedUnderItsTransactionIsNoticed) {
  ASSERT_TRUE(board.Update(UpdateKeys(0, 40)));
  const BoardFiles before = board.Snapshot();
  for (bool replace : {false, true}) {
    IndexHandle ix;
    ASSERT_EQ(ix.Open(board.ndx), 0);
    ASSERT_EQ(BtreeLock(ix.wa(), BtreeLockKind::Exclusive), 0);
    ASSERT_EQ(BtreeBeginTransaction(ix.wa(), board.jnl, board.data(), JournalStrength::KilledProcess), 0);
    for (uint32_t i = 0; i < 60; ++i) ASSERT_EQ(ix.Insert(TestKey(500 + i), 1), 0);
    board.dir.Write("MORQ.DAT", before.dat + std::string(380, 'x'));
    ASSERT_EQ(unlink(board.jnl.c_str()), 0);
    if (replace) board.dir.Write("MORQ.JNL", "someone else's");
    EXPECT_EQ(BtreeCommitTransaction(ix.wa()), 6) << replace;
    EXPECT_NE(BtreeLastFailure().find("MORQ.JNL"), std::string::npos) << BtreeLastFailure();
    EXPECT_EQ(ix.Close(), 0);
    BoardFiles now = board.Snapshot();
    EXPECT_EQ(now.ndx, before.ndx) << replace;
    EXPECT_EQ(now.dat, before.dat) << replace;
    EXPECT_EQ(now.journal, replace);
    if (replace) {
      EXPECT_EQ(board.dir.Read("MORQ.JNL"), "someone else's");
    }
    unlink(board.jnl.c_str());
  }
}

// A stop at every call of an update; then either a backup of the files from
// before an earlier update is restored in place with cp beside the journal
// (the same inodes, other bytes), or the directory is copied with cp -r
// (new inodes, the same bytes). The backup stays the backup, byte for byte;
// the copy recovers to the old files, or holds the new ones once committed.
TEST_F(JournalFaultTest, RestoreInPlaceAndCopiedDirectoryAreRecoveredByContent) {
  ASSERT_TRUE(board.Update(UpdateKeys(0, 30)));
  const BoardFiles backup = board.Snapshot();
  ASSERT_TRUE(board.Update(UpdateKeys(100, 300)));
  const BoardFiles before = board.Snapshot();
  std::vector<std::string> update = UpdateKeys(1000, 80);
  Board probe;
  probe.dir.Write("MORQ.NDX", before.ndx);
  probe.dir.Write("MORQ.DAT", before.dat);
  probe.dir.Write("MORQ.PTH", before.pth);
  std::vector<BtreeIoEvent> calls = MutatingCalls([&] { return probe.Update(update); });
  const BoardFiles after = probe.Snapshot();
  for (size_t k = 1; k <= calls.size(); ++k) {
    board.dir.Write("MORQ.NDX", before.ndx);
    board.dir.Write("MORQ.DAT", before.dat);
    board.dir.Write("MORQ.PTH", before.pth);
    unlink(board.jnl.c_str());
    ASSERT_TRUE(StoppedAt(int(k), BtreeFaultAction::Exit, [&] { return board.Update(update); })) << k;
    const BoardFiles stopped = board.Snapshot();
    const std::string where = "stop at call " + std::to_string(k);
    {
      Board copy;  // cp -r
      for (const char* name : {"MORQ.NDX", "MORQ.DAT", "MORQ.PTH", "MORQ.JNL"})
        if (board.dir.Exists(name)) copy.dir.Write(name, board.dir.Read(name));
      RecoveryResult r = BtreeRecover(copy.jnl, copy.ndx, copy.data());
      EXPECT_NE(r, RecoveryResult::Failed) << where;
      EXPECT_NE(r, RecoveryResult::ForeignMovedAside) << where;
      BoardFiles now = copy.Snapshot();
      EXPECT_TRUE(now == before || now == after) << where << ": the copy is a mix";
      EXPECT_TRUE(BtreeCheck(copy.ndx).ok) << where;
    }
    if (stopped.journal) {
      // The backup written over the files in place, the journal left there.
      board.dir.Write("MORQ.NDX", backup.ndx);
      board.dir.Write("MORQ.DAT", backup.dat);
      board.dir.Write("MORQ.PTH", backup.pth);
      RecoveryResult r = BtreeRecover(board.jnl, board.ndx, board.data());
      EXPECT_TRUE(r == RecoveryResult::ForeignMovedAside || r == RecoveryResult::DiscardedIncomplete)
          << where << ": " << RecoveryResultText(r);
      BoardFiles now = board.Snapshot();
      now.journal = backup.journal;
      EXPECT_TRUE(now == backup) << where << ": the journal was applied to the backup";
      unlink((board.jnl + ".foreign").c_str());
    }
    if (HasFailure()) return;
  }
}

// The in-place rewrite (compact, rebuild) stopped at every call, its files
// cut shorter than the journal recorded: the directory copied with cp -r is
// recovered in the copy to the old files (or holds the new ones once the
// journal is gone), never a mix; a backup restored in place beside the
// journal is left as it is, unless the journal's images hold every byte of
// the old files (all of them changed), which it then rebuilds whole.
TEST_F(JournalFaultTest, AStoppedRewriteIsRecoveredByContentInACopyAndNeverOverABackup) {
  ASSERT_TRUE(board.Update(UpdateKeys(0, 40)));
  const BoardFiles backup = board.Snapshot();
  ASSERT_TRUE(board.Update(UpdateKeys(100, 260)));
  const BoardFiles before = board.Snapshot();
  Board smaller;  // what the rewrite makes: fewer keys, shorter data files
  ASSERT_TRUE(smaller.Update(UpdateKeys(100, 120)));
  const BoardFiles after = smaller.Snapshot();
  ASSERT_LT(after.dat.size(), before.dat.size());
  RewritePaths paths{board.ndx, board.jnl, board.data()};
  auto rewrite = [&] {
    IndexRewrite rw;
    return rw.Begin(paths, JournalStrength::KilledProcess) == 0 &&
           rw.Commit(after.ndx, {after.dat, after.pth}) == 0;
  };
  auto restore = [&](const BoardFiles& f) {
    board.dir.Write("MORQ.NDX", f.ndx);
    board.dir.Write("MORQ.DAT", f.dat);
    board.dir.Write("MORQ.PTH", f.pth);
  };
  restore(before);
  std::vector<BtreeIoEvent> calls = MutatingCalls(rewrite);
  ASSERT_TRUE(board.Snapshot() == after);
  int keptBackup = 0, rebuiltWhole = 0;
  for (size_t k = 1; k <= calls.size(); ++k) {
    restore(before);
    unlink(board.jnl.c_str());
    ASSERT_TRUE(StoppedAt(int(k), BtreeFaultAction::Exit, rewrite)) << k;
    const std::string where = "rewrite stopped at call " + std::to_string(k);
    {
      Board copy;  // cp -r
      for (const char* name : {"MORQ.NDX", "MORQ.DAT", "MORQ.PTH", "MORQ.JNL"})
        if (board.dir.Exists(name)) copy.dir.Write(name, board.dir.Read(name));
      RecoveryResult r = BtreeRecover(copy.jnl, copy.ndx, copy.data());
      EXPECT_TRUE(r != RecoveryResult::Failed && r != RecoveryResult::ForeignMovedAside)
          << where << ": " << RecoveryResultText(r);
      BoardFiles now = copy.Snapshot();
      EXPECT_TRUE(now == before || now == after) << where << ": the copy is a mix";
    }
    if (board.dir.Exists("MORQ.JNL")) {
      restore(backup);
      RecoveryResult r = BtreeRecover(board.jnl, board.ndx, board.data());
      BoardFiles now = board.Snapshot();
      now.journal = false;
      if (r == RecoveryResult::RolledBack) {
        EXPECT_TRUE(now == before) << where << ": a mix of the backup and the journal";
        ++rebuiltWhole;
      } else {
        EXPECT_TRUE(r == RecoveryResult::ForeignMovedAside || r == RecoveryResult::DiscardedIncomplete)
            << where << ": " << RecoveryResultText(r);
        EXPECT_TRUE(now == backup) << where << ": the journal was applied to the backup";
        ++keptBackup;
      }
      unlink((board.jnl + ".foreign").c_str());
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(keptBackup, 0);
}

// A journal many times the size of recovery's read piece, with images of
// a data file that lie across the pieces' ends: every image is applied.
TEST_F(JournalFaultTest, AJournalLargerThanItsReadPieceIsRecoveredWhole) {
  ASSERT_TRUE(board.Update(UpdateKeys(0, 40)));
  std::string pth(3 << 20, '\0');
  for (size_t i = 0; i < pth.size(); ++i) pth[i] = char('A' + (i * 7 + i / 977) % 26);
  board.dir.Write("MORQ.PTH", pth);
  const BoardFiles before = board.Snapshot();
  int ndx = open(board.ndx.c_str(), O_RDONLY);
  ASSERT_GE(ndx, 0);
  JournalStart start;
  ASSERT_TRUE(MakeJournalStart(JournalStrength::KilledProcess, ndx, board.ndx, before.ndx.size(),
                               board.data(), {before.dat.size(), pth.size()}, start));
  close(ndx);
  std::vector<unsigned char> j = EncodeJournalStart(start);
  const uint32_t crc = Get32Le(&j[j.size() - 4]);
  for (size_t at = 0; at < pth.size(); at += 60001)
    AppendJournalImage(j, crc, 1, at, reinterpret_cast<const unsigned char*>(pth.data()) + at,
                       std::min<size_t>(60001, pth.size() - at));
  ASSERT_GT(j.size(), size_t(3) << 20);
  board.dir.Write("MORQ.JNL", std::string(j.begin(), j.end()));
  // The rewrite the journal saved: the text scrambled and cut short.
  std::string changed = pth.substr(0, pth.size() - 70000);
  for (char& c : changed) c = char(c ^ 0x20);
  board.dir.Write("MORQ.PTH", changed);
  EXPECT_EQ(BtreeRecover(board.jnl, board.ndx, board.data()), RecoveryResult::RolledBack);
  EXPECT_TRUE(board.Snapshot() == before);
}

}  // namespace
