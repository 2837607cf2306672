// Whole indexes made at once (packed, sound, every key found; streamed, the
// same bytes, or as full as asked) and rewritten in
// place: a rewrite stopped at any of its calls leaves, after recovery, the old
// or the new three files byte for byte; one whose journal cannot be written
// changes nothing.
#include "index/rewrite.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "index/btree_build.h"
#include "index/btree_io.h"
#include "tests/index/journal_fixture.h"

namespace {

BuildKeys SortedEntries(uint32_t n, uint16_t k) {
  std::map<std::string, uint32_t> keys;
  for (uint32_t i = 0; i < n; ++i) keys.emplace(TestKey(i).substr(0, k), i + 1);
  BuildKeys out(k);
  for (auto& [key, rec] : keys) out.Add(key, rec);
  return out;
}

TEST(BtreeBuildTest, PackedTreesAreSoundAndFull) {
  TempDir dir;
  for (uint16_t d : {1, 2, 20}) {
    for (uint32_t n : {0u, 1u, 2u, 3u, 40u, 41u, 81u, 82u, 1000u, 20000u}) {
      const uint16_t k = d == 20 ? 12 : 8;
      BuildKeys entries = SortedEntries(n, k);
      std::string bytes;
      ASSERT_TRUE(BuildIndexBytes(d, entries, bytes));
      dir.Write("B.NDX", bytes);
      BtreeCheckReport r = BtreeCheck(dir.path() + "/B.NDX");
      ASSERT_TRUE(r.ok) << "d " << d << " n " << n << ": " << r.problems[0];
      EXPECT_EQ(r.keys, entries.Size());
      EXPECT_EQ(r.freeNodes, 0u);
      if (n >= 1000) {
        EXPECT_GT(r.fill, 0.9) << d << " " << n;
      }
      IndexHandle ix(k, d, 12);
      ASSERT_EQ(ix.Open(dir.path() + "/B.NDX"), 0);
      for (size_t i = 0; i < entries.Size(); i += 7) {
        std::string key(entries.Key(i));
        int32_t rec = 0;
        ASSERT_EQ(ix.Find(k, key, rec), 0);
        EXPECT_EQ(uint32_t(rec), entries.records[i]);
      }
      // Insertion goes on from a packed tree as from any other.
      ASSERT_EQ(ix.Insert(std::string(k, '~'), 1), 0);
      ASSERT_EQ(ix.Close(), 0);
      EXPECT_TRUE(BtreeCheck(dir.path() + "/B.NDX").ok);
    }
  }
  std::string bytes;
  BuildKeys unsorted(1), twice(1), torn(2);
  unsorted.Add("B", 1);
  unsorted.Add("A", 2);
  EXPECT_FALSE(BuildIndexBytes(2, unsorted, bytes));
  twice.Add("A", 1);
  twice.Add("A", 2);
  EXPECT_FALSE(BuildIndexBytes(2, twice, bytes));
  torn.Add("AB", 1);
  torn.keys.pop_back();  // a block that is not Size() * K bytes
  EXPECT_FALSE(BuildIndexBytes(2, torn, bytes));
}

// Streamed key by key, or handed over one at a time: at 2d entries a node
// the very bytes of the build in memory; emptier nodes make a sound tree as
// full as asked, every key found; keys out of order (or not as many as
// announced) fail.
TEST(BtreeBuildTest, StreamedBuildsMatchTheBuildInMemory) {
  TempDir dir;
  const std::string path = dir.path() + "/S.NDX";
  auto stream = [&](uint16_t d, const BuildKeys& entries, uint32_t perNode) {
    std::filesystem::remove(path);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    size_t i = 0;
    const bool ok = BuildIndexFile(d, entries.K, entries.Size(), perNode,
                                   [&](char* key, uint32_t& rec) {
                                     std::memcpy(key, entries.Key(i).data(), entries.K);
                                     rec = entries.records[i++];
                                   },
                                   fd, path);
    close(fd);
    return ok;
  };
  for (uint16_t d : {1, 2, 20}) {
    const uint16_t k = d == 20 ? 12 : 8;
    for (uint32_t n : {0u, 1u, 3u, 41u, 82u, 1000u, 20000u}) {
      BuildKeys entries = SortedEntries(n, k);
      std::string bytes;
      ASSERT_TRUE(BuildIndexBytes(d, entries, bytes));
      ASSERT_TRUE(stream(d, entries, 2 * d));
      EXPECT_EQ(dir.Read("S.NDX"), bytes) << "d " << d << " n " << n;
      // Handed over one at a time, the count known first.
      IndexBuilder builder;
      std::string handed;
      ASSERT_TRUE(builder.Start(d, k, n, handed));
      for (size_t i = 0; i < entries.Size(); ++i) builder.Add(entries.Key(i).data(), entries.records[i]);
      ASSERT_TRUE(builder.Finish());
      EXPECT_EQ(handed, bytes) << "d " << d << " n " << n;
      for (uint32_t per : {uint32_t(d), uint32_t(d + (d + 1) / 2)}) {
        ASSERT_TRUE(stream(d, entries, per));
        BtreeCheckReport r = BtreeCheck(path);
        ASSERT_TRUE(r.ok) << "d " << d << " n " << n << " per " << per << ": " << r.problems[0];
        EXPECT_EQ(r.keys, n);
        if (n >= 1000) {
          EXPECT_NEAR(r.fill, double(per) / (2 * d), 0.05) << d << " " << n << " " << per;
        }
        // Half-full nodes of order 1 make deep trees.
        IndexHandle ix(k, d, uint16_t(std::max(12u, r.height + 1u)));
        ASSERT_EQ(ix.Open(path), 0);
        for (size_t i = 0; i < entries.Size(); i += 7) {
          std::string key(entries.Key(i));
          int32_t rec = 0;
          ASSERT_EQ(ix.Find(k, key, rec), 0) << d << " " << n << " " << per << " " << r.height;
          EXPECT_EQ(uint32_t(rec), entries.records[i]);
        }
        ASSERT_EQ(ix.Close(), 0);
      }
    }
  }
  BuildKeys unsorted(1);
  unsorted.Add("B", 1);
  unsorted.Add("A", 2);
  EXPECT_FALSE(stream(2, unsorted, 4));
  // Out of order, or more or fewer keys than announced.
  for (uint64_t announced : {2, 1, 3}) {
    IndexBuilder builder;
    std::string out;
    ASSERT_TRUE(builder.Start(2, 1, announced, out));
    builder.Add(announced == 2 ? "B" : "A", 1);
    builder.Add(announced == 2 ? "A" : "B", 2);
    EXPECT_FALSE(builder.Finish()) << announced;
  }
}

// Holds the contents the three files should end up with, not their paths.
struct NewFiles {
  std::string ndx, dat, pth;
};

// With `indexOnly` the data files are left unread (but MORQ.DAT) and as they are.
BtreeStatus Rewrite(Board& board, const NewFiles& n, JournalStrength strength, bool indexOnly = false) {
  IndexRewrite rw;
  // The limit counts data files from the front of data(), so 1 reads MORQ.DAT alone. Commit's
  // contents must follow that same order, and an empty list keeps both files.
  BtreeStatus st = rw.Begin({board.ndx, board.jnl, board.data()}, strength, indexOnly ? 1 : SIZE_MAX);
  if (st != 0) return st;
  return indexOnly ? rw.Commit(n.ndx, {}) : rw.Commit(n.ndx, {n.dat, n.pth});
}

// Runs `work` in a child that ends itself at the k-th call that changes a
// file (reads and locks go on; a write is cut short): the child's exit
// code, 0 when the work was done, kBtreeFaultExitCode when it was stopped,
// -1 when it did not exit.
int ExitCodeStoppedAtCall(int k, const std::function<bool()>& work) {
  pid_t pid = fork();
  if (pid == 0) {
    int seen = 0;
    BtreeSetFaultHook([&](const BtreeIoEvent& e) {
      if (e.kind == BtreeIoKind::Read || e.kind == BtreeIoKind::Lock) return BtreeFaultAction::Proceed;
      if (++seen != k) return BtreeFaultAction::Proceed;
      return e.kind == BtreeIoKind::Write ? BtreeFaultAction::PartialExit : BtreeFaultAction::Exit;
    });
    _exit(work() ? 0 : 3);
  }
  int ws = 0;
  waitpid(pid, &ws, 0);
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

TEST(IndexRewriteTest, AStoppedRewriteLeavesTheOldOrTheNewFiles) {
  Board board;
  ASSERT_TRUE(board.Update(UpdateKeys(0, 900)));
  const BoardFiles before = board.Snapshot();
  // The new files: a smaller index, a data file with its middle changed and
  // cut short, a longer text file.
  NewFiles n;
  ASSERT_TRUE(BuildIndexBytes(20, SortedEntries(300, 12), n.ndx));
  n.dat = before.dat.substr(0, before.dat.size() / 2);
  n.dat[n.dat.size() / 2] = '#';
  n.pth = before.pth + std::string(100000, 'x');
  // The index alone rewritten, the data files kept unread and unchanged.
  const NewFiles indexOnly{n.ndx, before.dat, before.pth};
  for (int run = 0; run < 3; ++run) {
    const JournalStrength strength = run == 1 ? JournalStrength::PowerLoss : JournalStrength::KilledProcess;
    const bool only = run == 2;
    const NewFiles& want = only ? indexOnly : n;
    int oldSeen = 0, newSeen = 0;
    for (int k = 1;; ++k) {
      board.dir.Write("MORQ.NDX", before.ndx);
      board.dir.Write("MORQ.DAT", before.dat);
      board.dir.Write("MORQ.PTH", before.pth);
      const int code = ExitCodeStoppedAtCall(k, [&] { return Rewrite(board, n, strength, only) == 0; });
      ASSERT_TRUE(code == 0 || code == kBtreeFaultExitCode) << code;
      ASSERT_NE(BtreeRecover(board.jnl, board.ndx, board.data()), RecoveryResult::Failed);
      BoardFiles now = board.Snapshot();
      if (now == before) {
        ++oldSeen;
      } else {
        ASSERT_EQ(now.ndx, want.ndx) << "stopped at call " << k;
        ASSERT_EQ(now.dat, want.dat) << "stopped at call " << k;
        ASSERT_EQ(now.pth, want.pth) << "stopped at call " << k;
        ASSERT_FALSE(now.journal);
        ++newSeen;
      }
      if (code == 0) break;
      ASSERT_LT(k, 500);
    }
    EXPECT_GT(oldSeen, 3);
    EXPECT_GT(newSeen, 0);
  }
}

// Files larger than one batch of the sweep (a few MiB), the new data made
// piece by piece: the images of each batch are written just before its
// pieces, so a stop between any two writes, or inside one, must still
// leave the old or the new files. Runs of pieces change here and there, a
// text file grows, and the data file is cut short.
TEST(IndexRewriteTest, AStoppedRewriteOfFilesLargerThanABatchLeavesTheOldOrTheNewFiles) {
  Board board;
  ASSERT_TRUE(board.Update(UpdateKeys(0, 300)));
  const BoardFiles small = board.Snapshot();
  const size_t kPiece = 32768;
  std::string dat(9 << 20, '\0'), pth(5 << 20, '\0');
  for (size_t i = 0; i < dat.size(); ++i) dat[i] = char('A' + (i * 7 + i / 977) % 26);
  for (size_t i = 0; i < pth.size(); ++i) pth[i] = char('a' + (i * 5 + i / 613) % 26);
  NewFiles n{small.ndx, dat.substr(0, dat.size() - 3 * kPiece - 100), pth + std::string(70000, 'x')};
  // Three pieces in every eleven change, in both files.
  for (std::string* f : {&n.dat, &n.pth})
    for (size_t at = 5 * kPiece; at + 3 * kPiece < f->size() && at < dat.size(); at += 11 * kPiece)
      for (size_t b = at; b < at + 3 * kPiece; b += 4096) (*f)[b] = '#';
  int oldSeen = 0, newSeen = 0;
  for (int k = 1;; ++k) {
    board.dir.Write("MORQ.NDX", small.ndx);
    board.dir.Write("MORQ.DAT", dat);
    board.dir.Write("MORQ.PTH", pth);
    const int code = ExitCodeStoppedAtCall(k, [&] {
      IndexRewrite rw;
      if (rw.Begin({board.ndx, board.jnl, board.data()}, JournalStrength::KilledProcess) != 0) return false;
      std::vector<RewriteContent> contents(2);
      for (size_t f = 0; f < 2; ++f) {
        const std::string& bytes = f == 0 ? n.dat : n.pth;
        contents[f].size = bytes.size();
        contents[f].fill = [&bytes](uint64_t at, char* out, size_t len) { std::memcpy(out, bytes.data() + at, len); };
      }
      return rw.CommitContents(n.ndx, contents) == 0;
    });
    ASSERT_TRUE(code == 0 || code == kBtreeFaultExitCode) << code;
    ASSERT_NE(BtreeRecover(board.jnl, board.ndx, board.data()), RecoveryResult::Failed);
    const BoardFiles now = board.Snapshot();
    ASSERT_FALSE(now.journal);
    if (now.dat == dat && now.pth == pth) {
      ++oldSeen;
    } else {
      ASSERT_TRUE(now.dat == n.dat && now.pth == n.pth) << "stopped at call " << k;
      ++newSeen;
    }
    if (code == 0) break;
    ASSERT_LT(k, 500);
  }
  EXPECT_GT(oldSeen, 10);
  EXPECT_EQ(newSeen, 1);
}

TEST(IndexRewriteTest, AJournalThatCannotBeWrittenChangesNothing) {
  Board board;
  ASSERT_TRUE(board.Update(UpdateKeys(0, 300)));
  const BoardFiles before = board.Snapshot();
  NewFiles n{before.ndx.substr(0, 16 + 810), "", ""};
  ASSERT_TRUE(BuildIndexBytes(20, BuildKeys(12), n.ndx));
  BtreeSetFaultHook([&](const BtreeIoEvent& e) {
    return e.kind == BtreeIoKind::Write && e.path == board.jnl ? BtreeFaultAction::Partial
                                                                : BtreeFaultAction::Proceed;
  });
  IndexRewrite rw;
  ASSERT_EQ(rw.Begin({board.ndx, board.jnl, board.data()}, JournalStrength::KilledProcess), 0);
  EXPECT_EQ(rw.Commit(n.ndx, {n.dat, n.pth}), kBtreeIoError);
  BtreeSetFaultHook(nullptr);
  EXPECT_NE(rw.Error().find("journal"), std::string::npos) << rw.Error();
  EXPECT_EQ(board.Snapshot(), before);
}

}  // namespace
