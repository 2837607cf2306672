// Transactions over the index and its data files: a stop at any call leaves,
// after recovery, the old files byte for byte (or the new ones once the
// journal is gone); failed updates roll back; foreign and damaged journals.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dos/crc32.h"
#include "index/btree_delete.h"
#include "tests/index/journal_fixture.h"

namespace {

// The number (from 1) of the journal's removal, the commit, among the
// mutating calls of `work`: a stop there leaves a journal whose update has
// written all it changes.
int CommitCall(const std::function<bool()>& work) {
  std::vector<BtreeIoEvent> calls = MutatingCalls(work);
  for (size_t i = calls.size(); i-- > 0;)
    if (calls[i].kind == BtreeIoKind::Remove) return int(i + 1);
  return 0;
}

class JournalTest : public ::testing::Test {
 protected:
  Board board;
  void TearDown() override {
    BtreeSetFaultHook(nullptr);
    BtreeMapLimit(UINT64_MAX);
    BtreeNodeStoreLimit(0);
  }

  // The board with `seed` keys, then the files before and after `update`.
  void Prepare(uint32_t seed, const std::vector<std::string>& update, JournalStrength strength,
               BoardFiles& before, BoardFiles& after, std::vector<BtreeIoEvent>& calls) {
    ASSERT_TRUE(board.Update(UpdateKeys(0, seed), strength));
    before = board.Snapshot();
    calls = MutatingCalls([&] { return board.Update(update, strength); });
    after = board.Snapshot();
    ASSERT_TRUE(BtreeCheck(board.ndx).ok);
  }

  void Restore(const BoardFiles& f) {
    // Written in place: the index keeps its identity (inode).
    board.dir.Write("MORQ.NDX", f.ndx);
    board.dir.Write("MORQ.DAT", f.dat);
    board.dir.Write("MORQ.PTH", f.pth);
    if (!f.journal) unlink(board.jnl.c_str());
  }

  void ExpectOldOrNew(const BoardFiles& before, const BoardFiles& after, bool committed,
                      const std::string& where) {
    RecoveryResult r = BtreeRecover(board.jnl, board.ndx, board.data());
    EXPECT_NE(r, RecoveryResult::Failed) << where;
    EXPECT_NE(r, RecoveryResult::ForeignMovedAside) << where;
    BoardFiles now = board.Snapshot();
    if (committed)
      EXPECT_TRUE(now == after) << where << ": not the new files";
    else
      EXPECT_TRUE(now == before) << where << ": not the old files";
    BtreeCheckReport check = BtreeCheck(board.ndx);
    EXPECT_TRUE(check.ok) << where << ": " << (check.problems.empty() ? "" : check.problems[0]);
    std::string why;
    EXPECT_TRUE(board.KeysReachTheirRecords(&why)) << where << ": " << why;
  }

  void StopAtEveryCall(JournalStrength strength, BtreeFaultAction writeAction) {
    // 40 keys fill the root leaf; 60 more split it, then split leaves under the new root.
    BoardFiles before, after;
    std::vector<BtreeIoEvent> calls;
    std::vector<std::string> update = UpdateKeys(1000, 60);
    Prepare(40, update, strength, before, after, calls);
    ASSERT_GT(BtreeCheck(board.ndx).height, 1);
    size_t removal = 0;  // the call that removes the journal commits
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i].kind == BtreeIoKind::Remove) removal = i + 1;
    ASSERT_GT(removal, 0u);
    for (int k = 1; k <= int(calls.size()) + 1; ++k) {
      Restore(before);
      bool stopped = StoppedAt(k, writeAction, [&] { return board.Update(update, strength); });
      EXPECT_EQ(stopped, k <= int(calls.size())) << k;
      ExpectOldOrNew(before, after, k > int(removal), "stop at call " + std::to_string(k));
      if (HasFailure()) return;
    }
  }

  // A 425-key update that changes more nodes than the journal's staging
  // block holds, so that images join the journal while the keys go in, long
  // before the commit writes a node; nodes read through the map, or (map
  // limit 0, as the tester reads a large index) with positioned reads into
  // the node store, whose slots then take the new bytes. With a small node
  // store (`storeBytes`), dirty nodes that fill half of it are written to
  // the index before the commit, each after its image is in the journal,
  // and later changes of them add no image. A stop at every call leaves the
  // old files or, after the removal, the new ones; a write that fails at
  // any call before the removal is undone in the same run.
  void StopAtEveryCallOfAnUpdateThatJournalsAsItGoes(uint64_t mapLimit, size_t storeBytes = 0) {
    BtreeMapLimit(mapLimit);
    BtreeNodeStoreLimit(storeBytes);
    BoardFiles before, after;
    std::vector<BtreeIoEvent> calls;
    const std::vector<std::string> update = UpdateKeys(50000, 425);
    Prepare(3000, update, JournalStrength::KilledProcess, before, after, calls);
    // The writes to the journal before the first node write: its start and
    // at least two batches of images.
    Restore(before);
    int journalWrites = 0, journalWritesAfterANode = 0;
    bool nodeWritten = false;
    std::vector<uint64_t> imaged;  // the places of the images, in order
    BtreeSetFaultHook([&](const BtreeIoEvent& e) {
      if (e.kind == BtreeIoKind::Write && e.path == board.ndx) nodeWritten = true;
      if (e.kind == BtreeIoKind::Write && e.path == board.jnl) {
        ++(nodeWritten ? journalWritesAfterANode : journalWrites);
        // Whole image records, after the journal's start.
        const unsigned char* b = static_cast<const unsigned char*>(e.data);
        for (size_t at = 0; e.position != 0 && at + 16 <= e.length;) {
          if (std::memcmp(b + at, "IMG1", 4) != 0) break;
          imaged.push_back(Get64Le(b + at + 4));
          at += 16 + Get32Le(b + at + 12) + 4;
        }
      }
      return BtreeFaultAction::Proceed;
    });
    ASSERT_TRUE(board.Update(update));
    BtreeSetFaultHook(nullptr);
    ASSERT_TRUE(board.Snapshot() == after);
    ASSERT_GE(journalWrites, storeBytes == 0 ? 3 : 2);
    // Nodes went to the index while images still joined the journal.
    if (storeBytes != 0) {
      EXPECT_GE(journalWritesAfterANode, 2);
    }
    std::vector<uint64_t> once = imaged;
    std::sort(once.begin(), once.end());
    EXPECT_EQ(std::unique(once.begin(), once.end()), once.end()) << "a place imaged twice";
    int removal = 0;
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i].kind == BtreeIoKind::Remove) removal = int(i + 1);
    ASSERT_GT(removal, 0);
    for (int k = 1; k <= int(calls.size()) + 1; ++k) {
      Restore(before);
      const BtreeFaultAction action = k % 2 ? BtreeFaultAction::PartialExit : BtreeFaultAction::Exit;
      EXPECT_EQ(StoppedAt(k, action, [&] { return board.Update(update); }), k <= int(calls.size())) << k;
      ExpectOldOrNew(before, after, k > removal, "stop at call " + std::to_string(k));
      if (HasFailure()) return;
    }
    for (int k = 1; k < removal; ++k) {
      if (calls[size_t(k - 1)].kind != BtreeIoKind::Write) continue;
      Restore(before);
      int seen = 0;
      BtreeSetFaultHook([&](const BtreeIoEvent& e) {
        return Mutates(e.kind) && ++seen == k ? BtreeFaultAction::Partial : BtreeFaultAction::Proceed;
      });
      const bool ok = board.Update(update);
      BtreeSetFaultHook(nullptr);
      EXPECT_FALSE(ok) << "write " << k << " failed unnoticed";
      EXPECT_TRUE(board.Snapshot() == before) << "write " << k << " failed: not the old files";
      if (HasFailure()) return;
    }
  }
};

TEST_F(JournalTest, KilledAtEveryCallOfAnUpdateThatSplitsTheRoot) {
  StopAtEveryCall(JournalStrength::KilledProcess, BtreeFaultAction::Exit);
}

TEST_F(JournalTest, KilledHalfwayThroughEveryWrite) {
  StopAtEveryCall(JournalStrength::KilledProcess, BtreeFaultAction::PartialExit);
}

TEST_F(JournalTest, PowerLossStrengthKilledAtEveryCall) {
  StopAtEveryCall(JournalStrength::PowerLoss, BtreeFaultAction::PartialExit);
}

// A 425-key update on a larger index, stopped at calls picked at random.
TEST_F(JournalTest, KilledAtRandomCallsOfAFullUpload) {
  BoardFiles before, after;
  std::vector<BtreeIoEvent> calls;
  std::vector<std::string> update = UpdateKeys(50000, 425);
  Prepare(3000, update, JournalStrength::KilledProcess, before, after, calls);
  size_t removal = 0;
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].kind == BtreeIoKind::Remove) removal = i + 1;
  std::mt19937 rng(425);
  for (int round = 0; round < 40; ++round) {
    int k = 1 + int(rng() % calls.size());
    Restore(before);
    EXPECT_TRUE(StoppedAt(k, rng() % 2 ? BtreeFaultAction::Exit : BtreeFaultAction::PartialExit,
                          [&] { return board.Update(update); }));
    ExpectOldOrNew(before, after, k > int(removal), "stop at call " + std::to_string(k));
    if (HasFailure()) return;
  }
}

TEST_F(JournalTest, KilledOrFailedAtEveryCallWhileImagesJoinTheJournalReadThroughTheMap) {
  StopAtEveryCallOfAnUpdateThatJournalsAsItGoes(UINT64_MAX);
}

TEST_F(JournalTest, KilledOrFailedAtEveryCallWhileImagesJoinTheJournalReadIntoTheNodeStore) {
  StopAtEveryCallOfAnUpdateThatJournalsAsItGoes(0);
}

TEST_F(JournalTest, KilledOrFailedAtEveryCallWhileNodesGoToTheIndexBeforeTheCommit) {
  StopAtEveryCallOfAnUpdateThatJournalsAsItGoes(0, 24 << 10);
}

TEST_F(JournalTest, KilledOrFailedAtEveryCallWhileNodesGoToTheMappedIndexBeforeTheCommit) {
  StopAtEveryCallOfAnUpdateThatJournalsAsItGoes(UINT64_MAX, 24 << 10);
}

// The power-loss strength with a small node store: no node reaches the
// index before the commit has synced the images (the store grows for the
// dirty nodes instead), and a stop anywhere leaves the old or new files.
TEST_F(JournalTest, PowerLossWritesNoNodeBeforeTheImagesAreSynced) {
  BtreeMapLimit(0);
  BtreeNodeStoreLimit(24 << 10);
  BoardFiles before, after;
  std::vector<BtreeIoEvent> calls;
  const std::vector<std::string> update = UpdateKeys(50000, 425);
  Prepare(3000, update, JournalStrength::PowerLoss, before, after, calls);
  size_t removal = 0;
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].kind == BtreeIoKind::Remove) removal = i + 1;
  // Every image goes to the journal and is synced before the first node
  // reaches the index.
  std::vector<std::pair<BtreeIoKind, std::string>> ops;
  Restore(before);
  BtreeSetFaultHook([&](const BtreeIoEvent& e) {
    if (Mutates(e.kind)) ops.emplace_back(e.kind, std::string(e.path));
    return BtreeFaultAction::Proceed;
  });
  ASSERT_TRUE(board.Update(update, JournalStrength::PowerLoss));
  BtreeSetFaultHook(nullptr);
  ASSERT_TRUE(board.Snapshot() == after);
  size_t firstNode = ops.size(), lastImages = 0, lastSync = 0;
  for (size_t i = 0; i < ops.size(); ++i) {
    const bool journal = ops[i].second == board.jnl;
    if (ops[i].first == BtreeIoKind::Write && ops[i].second == board.ndx && firstNode == ops.size()) firstNode = i;
    if (ops[i].first == BtreeIoKind::Write && journal) lastImages = i;
    if (ops[i].first == BtreeIoKind::Sync && journal && i < firstNode) lastSync = i;
  }
  ASSERT_LT(firstNode, ops.size());
  EXPECT_LT(lastImages, firstNode) << "an image joined the journal after a node was written";
  EXPECT_GT(lastSync, lastImages) << "a node was written before the images were synced";
  std::mt19937 rng(24);
  for (int round = 0; round < 30; ++round) {
    const int k = 1 + int(rng() % calls.size());
    Restore(before);
    EXPECT_TRUE(StoppedAt(k, BtreeFaultAction::PartialExit, [&] { return board.Update(update, JournalStrength::PowerLoss); }));
    ExpectOldOrNew(before, after, k > int(removal), "stop at call " + std::to_string(k));
    if (HasFailure()) return;
  }
}

TEST_F(JournalTest, RecoveryStoppedAtEveryCallIsRunAgain) {
  BoardFiles before, after;
  std::vector<BtreeIoEvent> calls;
  std::vector<std::string> update = UpdateKeys(1000, 60);
  Prepare(40, update, JournalStrength::KilledProcess, before, after, calls);
  // Stopped just before the commit: a full journal.
  int lastBeforeRemoval = 0;
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].kind == BtreeIoKind::Remove) lastBeforeRemoval = int(i);
  Restore(before);
  ASSERT_TRUE(StoppedAt(lastBeforeRemoval + 1, BtreeFaultAction::Exit, [&] { return board.Update(update); }));
  BoardFiles stopped = board.Snapshot();
  ASSERT_TRUE(stopped.journal);
  const std::string journal = board.dir.Read("MORQ.JNL");
  std::vector<BtreeIoEvent> recoveryCalls = MutatingCalls([&] {
    return BtreeRecover(board.jnl, board.ndx, board.data()) == RecoveryResult::RolledBack;
  });
  ASSERT_TRUE(board.Snapshot() == before);
  ASSERT_GT(recoveryCalls.size(), 3u);
  for (int k = 1; k <= int(recoveryCalls.size()); ++k) {
    Restore(stopped);
    board.dir.Write("MORQ.JNL", journal);
    EXPECT_TRUE(StoppedAt(k, BtreeFaultAction::PartialExit, [&] {
      return BtreeRecover(board.jnl, board.ndx, board.data()) == RecoveryResult::RolledBack;
    }));
    ExpectOldOrNew(before, after, false, "recovery stopped at call " + std::to_string(k));
    if (HasFailure()) return;
  }
}

// A removal marks the records it frees in place: those bytes of MORQ.DAT go
// to the journal with the index's nodes, so a stop anywhere leaves both
// files old or both new, and a rollback restores the marks' bytes too.
TEST_F(JournalTest, DataOverwrittenInATransactionIsOldOrNewAfterAStopAnywhere) {
  ASSERT_TRUE(board.Update(UpdateKeys(0, 60)));
  const BoardFiles before = board.Snapshot();
  auto work = [&] {
    IndexHandle ix;
    if (ix.Open(board.ndx) != 0 || BtreeLock(ix.wa(), BtreeLockKind::Exclusive) != 0) return false;
    RecoveryResult r = BtreeRecover(board.jnl, board.ndx, board.data());
    if (r == RecoveryResult::Failed || BtreeReloadHeader(ix.wa()) != 0) return false;
    if (BtreeBeginTransaction(ix.wa(), board.jnl, board.data(), JournalStrength::KilledProcess) != 0)
      return false;
    for (uint32_t i = 10; i < 40; i += 3) {
      if (BtreeDelete(ix.wa(), TestKey(i)) != 0) return false;
      if (BtreeOverwriteData(ix.wa(), 0, uint64_t(i) * 38 + 26, "REMOVD") != 0) return false;
    }
    if (BtreeCommitTransaction(ix.wa()) != 0) return (void)BtreeRollbackTransaction(ix.wa()), false;
    return true;
  };
  ASSERT_TRUE(work());
  const BoardFiles after = board.Snapshot();
  EXPECT_EQ(after.dat.substr(13 * 38 + 26, 6), "REMOVD");
  EXPECT_EQ(after.dat.substr(14 * 38, 38), before.dat.substr(14 * 38, 38));
  EXPECT_EQ(after.dat.size(), before.dat.size());
  Restore(before);
  const int commit = CommitCall(work);
  ASSERT_GT(commit, 0);
  for (int k = 1; k <= commit + 1; ++k) {
    Restore(before);
    EXPECT_EQ(StoppedAt(k, BtreeFaultAction::PartialExit, work), k <= commit) << k;
    ExpectOldOrNew(before, after, k > commit, "stop at call " + std::to_string(k));
    if (HasFailure()) return;
  }
  // A place outside the data file's old length, or no transaction, is refused.
  Restore(before);
  IndexHandle ix;
  ASSERT_EQ(ix.Open(board.ndx), 0);
  EXPECT_EQ(BtreeOverwriteData(ix.wa(), 0, 0, "x"), kBtreeInvalid);
  ASSERT_EQ(BtreeLock(ix.wa(), BtreeLockKind::Exclusive), 0);
  ASSERT_EQ(BtreeBeginTransaction(ix.wa(), board.jnl, board.data(), JournalStrength::KilledProcess), 0);
  EXPECT_EQ(BtreeOverwriteData(ix.wa(), 0, before.dat.size() - 2, "xyz"), kBtreeInvalid);
  EXPECT_EQ(BtreeOverwriteData(ix.wa(), 2, 0, "x"), kBtreeInvalid);
  ASSERT_EQ(BtreeOverwriteData(ix.wa(), 1, 0, "x"), kBtreeOk);
  EXPECT_EQ(BtreeRollbackTransaction(ix.wa()), kBtreeOk);
  EXPECT_TRUE(board.Snapshot() == before);
}

TEST_F(JournalTest, FailedWriteIsRolledBackInTheSameRun) {
  BoardFiles before, after;
  std::vector<BtreeIoEvent> calls;
  std::vector<std::string> update = UpdateKeys(1000, 60);
  Prepare(40, update, JournalStrength::KilledProcess, before, after, calls);
  for (int k = 1; k <= int(calls.size()); ++k) {
    if (calls[size_t(k - 1)].kind != BtreeIoKind::Write) continue;
    Restore(before);
    int seen = 0;
    // Fails the k-th call once (the rollback's own writes go through).
    BtreeSetFaultHook([&](const BtreeIoEvent& e) {
      return Mutates(e.kind) && ++seen == k ? BtreeFaultAction::Partial : BtreeFaultAction::Proceed;
    });
    bool ok = board.Update(update);
    BtreeSetFaultHook(nullptr);
    EXPECT_FALSE(ok && k < int(calls.size())) << k;
    if (!ok) {
      EXPECT_TRUE(board.Snapshot() == before) << "k " << k;
    }
    EXPECT_TRUE(BtreeCheck(board.ndx).ok) << k;
  }
}

TEST_F(JournalTest, AnOpenTransactionIsUndoneOnlyUnderTheLock) {
  ASSERT_TRUE(board.Update(UpdateKeys(0, 40)));
  BoardFiles before = board.Snapshot();
  // Closed, or its lock released or changed, with a transaction open: undone
  // while the exclusive lock is still held.
  for (BtreeLockKind end : {BtreeLockKind::Unlock, BtreeLockKind::Shared, BtreeLockKind::Exclusive}) {
    {
      IndexHandle ix;
      ASSERT_EQ(ix.Open(board.ndx), 0);
      // No transaction without the exclusive lock.
      EXPECT_EQ(BtreeBeginTransaction(ix.wa(), board.jnl, board.data(), JournalStrength::KilledProcess), 4);
      ASSERT_EQ(BtreeLock(ix.wa(), BtreeLockKind::Exclusive), 0);
      ASSERT_EQ(BtreeBeginTransaction(ix.wa(), board.jnl, board.data(), JournalStrength::KilledProcess), 0);
      EXPECT_EQ(BtreeBeginTransaction(ix.wa(), board.jnl, board.data(), JournalStrength::KilledProcess), 4);
      for (uint32_t i = 0; i < 30; ++i) ASSERT_EQ(ix.Insert(TestKey(900 + i), 1), 0);
      board.dir.Write("MORQ.DAT", before.dat + std::string(380, 'x'));
      EXPECT_NE(board.Snapshot(), before);
      if (end != BtreeLockKind::Exclusive) {
        ASSERT_EQ(BtreeLock(ix.wa(), end), 0);
        EXPECT_TRUE(board.Snapshot() == before) << int(end);
        EXPECT_EQ(BtreeCommitTransaction(ix.wa()), 4);
      }
    }
    EXPECT_TRUE(board.Snapshot() == before) << int(end);
  }
}

TEST_F(JournalTest, BeginRefusesToOverwriteAJournal) {
  ASSERT_TRUE(board.Update(UpdateKeys(0, 10)));
  board.dir.Write("MORQ.JNL", "left over");
  IndexHandle ix;
  ASSERT_EQ(ix.Open(board.ndx), 0);
  ASSERT_EQ(BtreeLock(ix.wa(), BtreeLockKind::Exclusive), 0);
  EXPECT_EQ(BtreeBeginTransaction(ix.wa(), board.jnl, board.data(), JournalStrength::KilledProcess), 6);
  EXPECT_EQ(board.dir.Read("MORQ.JNL"), "left over");
  EXPECT_EQ(BtreeCommitTransaction(ix.wa()), 4);
  EXPECT_EQ(BtreeRollbackTransaction(ix.wa()), 4);
  std::vector<std::string> tooMany(kMaxJournalDataFiles + 1, board.dat);
  EXPECT_EQ(BtreeBeginTransaction(ix.wa(), board.jnl + "2", tooMany, JournalStrength::KilledProcess), 4);
}

TEST_F(JournalTest, JournalOfOtherFilesIsMovedAsideNeverAppliedNeverABlock) {
  ASSERT_TRUE(board.Update(UpdateKeys(0, 50)));
  Board other;
  ASSERT_TRUE(other.Update(UpdateKeys(100, 50)));
  // A stopped update of the other board, its journal put beside this index.
  Board probe;
  ASSERT_TRUE(probe.Update(UpdateKeys(100, 50)));
  const int commit = CommitCall([&] { return probe.Update(UpdateKeys(200, 50)); });
  ASSERT_TRUE(StoppedAt(commit, BtreeFaultAction::Exit, [&] { return other.Update(UpdateKeys(200, 50)); }));
  std::string foreign = other.dir.Read("MORQ.JNL");
  ASSERT_FALSE(foreign.empty());
  BoardFiles before = board.Snapshot();
  for (const char* name : {"MORQ.JNL.foreign", "MORQ.JNL.foreign2"}) {
    board.dir.Write("MORQ.JNL", foreign);
    std::string movedTo;
    EXPECT_EQ(BtreeRecover(board.jnl, board.ndx, board.data(), &movedTo),
              RecoveryResult::ForeignMovedAside);
    EXPECT_EQ(movedTo, board.dir.path() + "/" + name);
    EXPECT_EQ(board.dir.Read(name), foreign);
    EXPECT_TRUE(board.Snapshot() == before);  // nothing applied, the journal gone
  }
  EXPECT_TRUE(board.Update(UpdateKeys(300, 5)));  // and no block for the next update
  // The other board's own recovery still works.
  EXPECT_EQ(BtreeRecover(other.jnl, other.ndx, other.data()), RecoveryResult::RolledBack);
}

TEST_F(JournalTest, JournalCopiedWithItsIndexFilesIsRecoveredThere) {
  ASSERT_TRUE(board.Update(UpdateKeys(0, 300)));
  const BoardFiles before = board.Snapshot();
  // Stopped late, after nodes and the header were overwritten.
  Board probe;
  ASSERT_TRUE(probe.Update(UpdateKeys(0, 300)));
  const int commit = CommitCall([&] { return probe.Update(UpdateKeys(1000, 80)); });
  ASSERT_TRUE(StoppedAt(commit, BtreeFaultAction::Exit, [&] { return board.Update(UpdateKeys(1000, 80)); }));
  const std::string journal = board.dir.Read("MORQ.JNL");
  ASSERT_FALSE(journal.empty());
  ASSERT_FALSE(board.Snapshot() == before);
  auto copyTo = [&](Board& to) {  // cp -r: the same bytes under new inodes
    for (const char* name : {"MORQ.NDX", "MORQ.DAT", "MORQ.PTH", "MORQ.JNL"})
      to.dir.Write(name, board.dir.Read(name));
  };
  {
    Board copy;
    copyTo(copy);
    EXPECT_EQ(BtreeRecover(copy.jnl, copy.ndx, copy.data()), RecoveryResult::RolledBack);
    BoardFiles recovered = copy.Snapshot();
    EXPECT_TRUE(recovered == before);
    EXPECT_TRUE(copy.Update(UpdateKeys(5000, 10)));
  }
  {
    // A copy whose data file was cut shorter than the journal recorded, or
    // that was changed since (another last text): other files, moved aside.
    for (int damage : {0, 1}) {
      Board copy;
      copyTo(copy);
      std::string pth = before.pth;
      if (damage == 0) pth.resize(pth.size() - 1);
      else pth.back() ^= 1;
      copy.dir.Write("MORQ.PTH", pth);
      BoardFiles kept = copy.Snapshot();
      EXPECT_EQ(BtreeRecover(copy.jnl, copy.ndx, copy.data()), RecoveryResult::ForeignMovedAside)
          << damage;
      kept.journal = false;
      EXPECT_TRUE(copy.Snapshot() == kept) << damage;
    }
  }
  {
    // A journal without a fingerprint (as older versions wrote them) cannot
    // show that it came with the copy: moved aside, never applied.
    Board copy;
    copyTo(copy);
    std::string old = journal;
    const size_t crcAt = 40 + 8 * 2;
    old[10] = 0;
    old[12] = old[13] = old[14] = old[15] = 0;
    uint32_t crc = Crc32(0, reinterpret_cast<const unsigned char*>(old.data()), crcAt);
    for (int i = 0; i < 4; ++i) old[crcAt + size_t(i)] = char((crc >> (8 * i)) & 0xFF);
    copy.dir.Write("MORQ.JNL", old);
    EXPECT_EQ(BtreeRecover(copy.jnl, copy.ndx, copy.data()), RecoveryResult::ForeignMovedAside);
  }
  // The original recovers in place as always.
  EXPECT_EQ(BtreeRecover(board.jnl, board.ndx, board.data()), RecoveryResult::RolledBack);
  EXPECT_TRUE(board.Snapshot() == before);
}

TEST_F(JournalTest, DamagedJournalsAreDiscardedOrCutAtTheDamage) {
  BoardFiles before, after;
  std::vector<BtreeIoEvent> calls;
  std::vector<std::string> update = UpdateKeys(1000, 60);
  Prepare(40, update, JournalStrength::KilledProcess, before, after, calls);
  int beforeRemoval = 0;
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].kind == BtreeIoKind::Remove) beforeRemoval = int(i);
  Restore(before);
  ASSERT_TRUE(StoppedAt(beforeRemoval + 1, BtreeFaultAction::Exit, [&] { return board.Update(update); }));
  const BoardFiles stopped = board.Snapshot();
  const std::string journal = board.dir.Read("MORQ.JNL");
  const size_t startSize = 40 + 16 + 4;
  ASSERT_GT(journal.size(), startSize + 100);

  // A start that is cut short or fails its checksum was never acted on.
  for (std::string bad : {journal.substr(0, 10), journal.substr(0, startSize - 1),
                          std::string("MORQJNL1") + journal.substr(8, 20), std::string()}) {
    Restore(stopped);
    board.dir.Write("MORQ.JNL", bad);
    EXPECT_EQ(BtreeRecover(board.jnl, board.ndx, board.data()), RecoveryResult::DiscardedIncomplete);
    EXPECT_FALSE(board.dir.Exists("MORQ.JNL"));
    BoardFiles now = board.Snapshot();
    EXPECT_EQ(now.ndx, stopped.ndx);
    EXPECT_EQ(now.dat, stopped.dat);
  }
  std::string flipped = journal;
  flipped[33] ^= 1;  // the recorded index length
  Restore(stopped);
  board.dir.Write("MORQ.JNL", flipped);
  EXPECT_EQ(BtreeRecover(board.jnl, board.ndx, board.data()), RecoveryResult::DiscardedIncomplete);

  // Every cut of the images, and scrambled images, beside files that
  // already hold the whole update (a state no stop leaves: an image is
  // whole before its place is overwritten). Recovery never reads past the
  // journal's end and stops at the first image that fails its checksum;
  // what is left is applied only when it rebuilds the files the journal
  // started from, else the journal is moved aside and the files untouched.
  // (The journal is made longer in steps; the bytes after its images are zero.)
  const size_t used = journal.find_last_not_of('\0') + 1;
  auto appliedOrAside = [&](const std::string& bad, const std::string& where) {
    Restore(stopped);
    board.dir.Write("MORQ.JNL", bad);
    RecoveryResult r = BtreeRecover(board.jnl, board.ndx, board.data());
    if (r == RecoveryResult::RolledBack) {
      EXPECT_EQ(board.Snapshot().dat, before.dat) << where;
      EXPECT_EQ(board.Snapshot().ndx.size(), before.ndx.size()) << where;
    } else {
      EXPECT_EQ(r, RecoveryResult::ForeignMovedAside) << where;
      BoardFiles kept = stopped;
      kept.journal = false;
      EXPECT_TRUE(board.Snapshot() == kept) << where;
    }
    unlink((board.jnl + ".foreign").c_str());
    return r;
  };
  int applied = 0;
  for (size_t cut = startSize; cut <= used + 40; cut += 37)
    applied += appliedOrAside(journal.substr(0, cut), "cut " + std::to_string(cut)) == RecoveryResult::RolledBack;
  EXPECT_GT(applied, 0);  // the cuts that keep every image
  std::mt19937 rng(8);
  for (int round = 0; round < 200; ++round) {
    std::string bad = journal;
    for (int i = 0; i < 3; ++i) bad[startSize + rng() % (used - startSize)] = char(rng());
    (void)appliedOrAside(bad, "round " + std::to_string(round));
  }
  Restore(stopped);
  board.dir.Write("MORQ.JNL", journal);
  EXPECT_EQ(BtreeRecover(board.jnl, board.ndx, board.data()), RecoveryResult::RolledBack);
  EXPECT_TRUE(board.Snapshot() == before);
  EXPECT_EQ(BtreeRecover(board.jnl, board.ndx, board.data()), RecoveryResult::NoJournal);
  // Recovery with a different set of data files touches nothing.
  Restore(stopped);
  board.dir.Write("MORQ.JNL", journal);
  EXPECT_EQ(BtreeRecover(board.jnl, board.ndx, {board.dat}), RecoveryResult::Failed);
  EXPECT_TRUE(board.dir.Exists("MORQ.JNL"));
}

TEST_F(JournalTest, CommittedUpdateGivesTheSameFilesAsOneWithoutJournal) {
  Board plain;
  ASSERT_TRUE(board.Update(UpdateKeys(0, 500)));
  ASSERT_TRUE(plain.Update(UpdateKeys(0, 500), JournalStrength::KilledProcess, false));
  ASSERT_TRUE(board.Update(UpdateKeys(7000, 425), JournalStrength::PowerLoss));
  ASSERT_TRUE(plain.Update(UpdateKeys(7000, 425), JournalStrength::KilledProcess, false));
  EXPECT_TRUE(board.Snapshot() == plain.Snapshot());
  EXPECT_FALSE(board.dir.Exists("MORQ.JNL"));
}

}  // namespace
