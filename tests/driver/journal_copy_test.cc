// End-to-end: an index directory copied (cp -r) while an update was open
// holds its journal under new inodes; the next run there recovers it. A
// journal of other files is moved aside with a log line and never blocks.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "index/btree.h"
#include "index/btree_io.h"
#include "index/journal.h"
#include "tests/driver/run_fixture.h"

namespace {

class JournalCopyTest : public BoardTest {
 protected:
  void SetUp() override { WriteConfig(); }
  std::vector<std::string> Drive() const { return {"MORQ_DRIVE_U=" + Node()}; }

  // A process that began an update of the index, added keys, and stopped
  // in its commit when all was written but the journal not yet removed.
  void LeaveOpenUpdate(const std::string& dir) const {
    pid_t pid = fork();
    if (pid == 0) {
      uint16_t words = 0;
      BtreeWorkSize(12, 20, 9, words);
      std::vector<uint16_t> wa(words);
      BtreeStatus st = 0;
      BtreeOpen(dir + "/MORQ.NDX", 12, 20, 9, wa, st);
      if (st != 0 || BtreeLock(wa, BtreeLockKind::Exclusive) != 0 ||
          BtreeBeginTransaction(wa, dir + "/MORQ.JNL", {dir + "/MORQ.DAT", dir + "/MORQ.PTH"},
                                JournalStrength::KilledProcess) != 0)
        _exit(1);
      for (int i = 0; i < 200; ++i) {
        int32_t rec = 1;
        char key[16];
        std::snprintf(key, sizeof key, "%08X0000", 0x10000000u + unsigned(i));
        BtreeInsert(key, wa, rec, st);
        if (st != 0) _exit(1);
      }
      BtreeSetFaultHook([](const BtreeIoEvent& e) {
        return e.kind == BtreeIoKind::Remove ? BtreeFaultAction::Exit : BtreeFaultAction::Proceed;
      });
      (void)BtreeCommitTransaction(wa);
      _exit(1);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == kBtreeFaultExitCode);
    ASSERT_TRUE(dir_exists(dir + "/MORQ.JNL"));
  }
  static bool dir_exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }
};

TEST_F(JournalCopyTest, CopiedDirectoryIsRecoveredAndAForeignJournalMovedAside) {
  for (int i = 0; i < 3; ++i) {
    WriteNode("S" + std::to_string(i) + ".TXT", "seed " + std::to_string(i));
    ASSERT_EQ(Run({"U:\\S" + std::to_string(i) + ".TXT", "UPLOAD"}, Drive()).exitCode, 0);
  }
  const std::string ndx = IndexFile("MORQ.NDX"), dat = IndexFile("MORQ.DAT"),
                    pth = IndexFile("MORQ.PTH");
  ASSERT_NO_FATAL_FAILURE(LeaveOpenUpdate(IndexDir()));
  ASSERT_NE(IndexFile("MORQ.NDX"), ndx);

  // cp -r of the whole directory: new inodes, the same bytes.
  const std::string copy = dir().path() + "/copy";
  ASSERT_EQ(std::system(("cp -r " + IndexDir() + " " + copy).c_str()), 0);
  BoardConfig c;
  c.indexDir = copy;
  WriteConfig(c);
  WriteNode("NEW.TXT", "a new file");
  RunResult r = Run({"U:\\NEW.TXT", "UPLOAD"}, Drive());
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(Log().find(" An interrupted index update was undone.\r\n"), std::string::npos) << Log();
  // The stopped update is gone from the copy; only the new upload was added.
  const std::string copyDat = dir().Read("copy/MORQ.DAT"), copyPth = dir().Read("copy/MORQ.PTH");
  EXPECT_EQ(copyDat.substr(0, dat.size()), dat);
  EXPECT_EQ(copyDat.size(), dat.size() + 38);
  EXPECT_EQ(copyPth, pth + "U:\\NEW.TXT");

  // The original's journal put beside a fresh index of another board.
  const std::string other = dir().path() + "/other";
  ASSERT_EQ(std::system(("mkdir " + other).c_str()), 0);
  c.indexDir = other;
  WriteConfig(c);
  ASSERT_EQ(Run({"U:\\S0.TXT", "UPLOAD"}, Drive()).exitCode, 0);
  dir().Write("other/MORQ.JNL", IndexFile("MORQ.JNL"));
  const std::string otherDat = dir().Read("other/MORQ.DAT");
  r = Run({"U:\\NEW.TXT", "UPLOAD"}, Drive());
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(Log().find("MORQ.JNL belongs to other index files - moved aside as " + other +
                       "/MORQ.JNL.foreign, not applied.\r\n"),
            std::string::npos)
      << Log();
  EXPECT_EQ(dir().Read("other/MORQ.JNL.foreign"), IndexFile("MORQ.JNL"));
  EXPECT_EQ(dir().Read("other/MORQ.DAT").size(), otherDat.size() + 38);
}

}  // namespace
