// rebuild, compact and prune end to end: a damaged MORQ.NDX made sound from
// MORQ.DAT, the advertisement index from files; compact dropping what no key
// needs and keeping every verdict; prune removing what is gone and keeping
// what cannot be resolved; a stopped rebuild or compact leaves the old or
// the new three files byte for byte; a full disk changes nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "index/btree_check.h"
#include "index/journal.h"
#include "tests/driver/run_fixture.h"

namespace {

class RewriteCommandsTest : public BoardTest {
 protected:
  void SetUp() override { WriteConfig(); }
  RunResult Tool(const std::vector<std::string>& words, long fileSizeLimit = 0) const {
    return RunProgram(MORQ_INDEX_BINARY, words, {"MORQ_DRIVE_U=" + Node()}, fileSizeLimit);
  }
  RunResult Upload(const std::string& name) const {
    return Run({"U:\\" + name, "UPLOAD"}, {"MORQ_DRIVE_U=" + Node()});
  }
  BtreeCheckReport Check(const char* name = "MORQ.NDX") const {
    return BtreeCheck(IndexDir() + "/" + name);
  }
  struct Files {
    std::string ndx, dat, pth, siz;
    bool operator==(const Files&) const = default;
  };
  Files Snapshot() const {
    return {IndexFile("MORQ.NDX"), IndexFile("MORQ.DAT"), IndexFile("MORQ.PTH"), IndexFile("MORQ.SIZ")};
  }
  void Restore(const Files& f) const {
    WriteIndex("MORQ.NDX", f.ndx);
    WriteIndex("MORQ.DAT", f.dat);
    WriteIndex("MORQ.PTH", f.pth);
    WriteIndex("MORQ.SIZ", f.siz);
  }
  // A data file of `n` records as uploads leave them, CRCs repeating now and
  // then, with a size entry each.
  void WriteData(int n) const {
    std::string dat, pth, siz;
    for (int i = 0; i < n; ++i) {
      char crc[9];
      std::snprintf(crc, sizeof crc, "%08X", unsigned(i % 7 == 3 ? i - 1 : i) * 2654435761u);
      std::string text = "U:\\UP" + std::to_string(i / 5) + ".ZIP";
      std::string name = "F" + std::to_string(i) + ".TXT";
      name.resize(12, ' ');
      std::string rec = std::string(crc) + name + "010105" + "122526";
      const uint32_t pos = uint32_t(pth.size() + 1);
      rec += std::string{char(pos), char(pos >> 8), char(pos >> 16), char(pos >> 24), char(text.size()), 0};
      dat += rec;
      pth += text;
      for (int b = 0; b < 8; ++b) siz += char(b == 0 ? (i % 250) + 1 : b == 1 ? i >> 8 : 0);
    }
    WriteIndex("MORQ.DAT", dat);
    WriteIndex("MORQ.PTH", pth);
    WriteIndex("MORQ.SIZ", siz);
    // An empty advertisement index: end of file 16, no root, no free node, K 12, d 20.
    WriteIndex("MORQ-BBA.NDX", std::string("\x10\0\0\0\0\0\0\0\0\0\0\0\x0c\0\x14\0", 16));
  }
};

TEST_F(RewriteCommandsTest, RebuildMakesASoundIndexFromTheDataFileWhateverTheIndexHolds) {
  WriteData(500);
  for (const std::string& ndx : {std::string("garbage"), std::string(5000, '\x07'), std::string()}) {
    WriteIndex("MORQ.NDX", ndx);
    RunResult r = Tool({"rebuild"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("MORQ.NDX rebuilt from MORQ.DAT: 500 keys"), std::string::npos) << r.out;
    BtreeCheckReport c = Check();
    ASSERT_TRUE(c.ok) << c.problems[0];
    EXPECT_EQ(c.keys, 500u);
    EXPECT_EQ(c.freeNodes, 0u);
    EXPECT_EQ(Tool({"check"}).exitCode, 0);
  }
  // A repeated CRC gets the next suffix; the record number is the position.
  RunResult f = Tool({"find", IndexFile("MORQ.DAT").substr(38 * 3, 8)});
  EXPECT_NE(f.out.find("2 entries"), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("0000  F2.TXT"), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("0001  F3.TXT"), std::string::npos) << f.out;
  // A torn last record and a record without a CRC are reported and left out.
  std::string dat = IndexFile("MORQ.DAT");
  dat.replace(38 * 10, 8, "NOTACRC!");
  WriteIndex("MORQ.DAT", dat + "1234ABCD partial");
  RunResult torn = Tool({"rebuild"});
  EXPECT_EQ(torn.exitCode, 1);
  EXPECT_NE(torn.out.find("499 keys"), std::string::npos) << torn.out;
  EXPECT_NE(torn.out.find("1 records skipped: their CRC is not 8 hexadecimal digits"), std::string::npos);
  EXPECT_NE(torn.out.find("torn record of 16 bytes"), std::string::npos) << torn.out;
  EXPECT_TRUE(Check().ok);

  dir().Write("AD.TXT", "an advert\n");
  MakeZip(dir().path() + "/ADS.ZIP", {{"A1.NFO", "one\n"}, {"A2.NFO", "two\n"}});
  WriteIndex("MORQ-BBA.NDX", "damaged beyond use");
  RunResult ads = Tool({"rebuild", "--ads", dir().path() + "/AD.TXT", dir().path() + "/ADS.ZIP"});
  EXPECT_EQ(ads.exitCode, 0) << ads.err;
  EXPECT_EQ(Check("MORQ-BBA.NDX").keys, 3u);
  EXPECT_TRUE(Check("MORQ-BBA.NDX").ok);
  EXPECT_GT(Tool({"rebuild", "--ads"}).exitCode, 2);
  // Without MORQ.DAT nothing is rebuilt (the index would be emptied).
  const std::string kept = IndexFile("MORQ.NDX");
  std::filesystem::remove(IndexDir() + "/MORQ.DAT");
  RunResult noData = Tool({"rebuild"});
  EXPECT_EQ(noData.exitCode, 2);
  EXPECT_NE(noData.err.find("nothing to rebuild from"), std::string::npos) << noData.err;
  EXPECT_EQ(IndexFile("MORQ.NDX"), kept);
  EXPECT_GT(Tool({"rebuild", dir().path() + "/AD.TXT"}).exitCode, 2);
}

TEST_F(RewriteCommandsTest, CompactDropsWhatNoKeyNeedsAndKeepsEveryVerdict) {
  for (int u = 0; u < 12; ++u)
    MakeZip(Node() + "/U" + std::to_string(u) + ".ZIP",
            {{"A.TXT", "a" + std::to_string(u)}, {"B.TXT", "b" + std::to_string(u)}});
  for (int u = 0; u < 12; ++u) ASSERT_EQ(Upload("U" + std::to_string(u) + ".ZIP").exitCode, 0);
  for (int u = 0; u < 12; u += 2)
    ASSERT_EQ(Tool({"remove", "--source", "U:\\U" + std::to_string(u) + ".ZIP"}).exitCode, 0);
  const Files before = Snapshot();
  // With power-loss safety (every image journalled and synced first, each
  // new piece made a second time to be written) the same bytes come out.
  dir().Write("home/MORQ.INI", "[index]\npower_loss = yes\n");
  ASSERT_EQ(Tool({"compact"}).exitCode, 0);
  const Files synced = Snapshot();
  dir().Write("home/MORQ.INI", "");
  Restore(before);
  RunResult r = Tool({"compact"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Snapshot() == synced);
  EXPECT_NE(r.out.find("12 keys, 12 records kept, 12 dropped"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("before: MORQ.NDX " + std::to_string(before.ndx.size())), std::string::npos) << r.out;
  EXPECT_EQ(IndexFile("MORQ.DAT").size(), 12u * 38);
  EXPECT_LT(IndexFile("MORQ.PTH").size(), before.pth.size());
  EXPECT_EQ(Tool({"check"}).exitCode, 0);
  EXPECT_EQ(Check().freeNodes, 0u);
  // Removed uploads are new again; kept ones are still duplicates, with their source.
  EXPECT_EQ(Upload("U0.ZIP").exitCode, 0);
  EXPECT_EQ(Upload("U1.ZIP").exitCode, 3);
  RunResult f = Tool({"find", CrcText("a5")});
  EXPECT_NE(f.out.find("U:\\U5.ZIP"), std::string::npos) << f.out;
  EXPECT_EQ(Tool({"check"}).exitCode, 0);

  // A damaged index is refused: nothing changes.
  std::string bad = IndexFile("MORQ.NDX");
  bad[16 + 8] = '\x7f';
  WriteIndex("MORQ.NDX", bad);
  const Files damaged = Snapshot();
  RunResult refused = Tool({"compact"});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("damaged"), std::string::npos) << refused.err;
  EXPECT_TRUE(Snapshot() == damaged);
}

TEST_F(RewriteCommandsTest, CompactOnAFullDiskChangesNothing) {
  WriteData(3000);
  ASSERT_EQ(Tool({"rebuild"}).exitCode, 0);
  std::vector<std::string> words = {"remove"};
  for (int i = 0; i < 3000; i += 2) words.push_back(IndexFile("MORQ.DAT").substr(size_t(i) * 38, 8));
  ASSERT_EQ(Tool(words).exitCode, 0);
  const Files before = Snapshot();
  // Room for the files as they are, not for the journal as well.
  RunResult r = Tool({"compact"}, long(before.dat.size()) / 2);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("journal"), std::string::npos) << r.err;
  EXPECT_TRUE(Snapshot() == before);
  EXPECT_FALSE(std::filesystem::exists(IndexDir() + "/MORQ.JNL"));
  EXPECT_EQ(Tool({"check"}).exitCode, 0);
}

TEST_F(RewriteCommandsTest, AKilledRebuildOrCompactLeavesTheOldOrTheNewFiles) {
  WriteData(30000);
  ASSERT_EQ(Tool({"rebuild"}).exitCode, 0);
  std::vector<std::string> words = {"remove"};
  for (int i = 0; i < 30000; i += 3) words.push_back(IndexFile("MORQ.DAT").substr(size_t(i) * 38, 8));
  ASSERT_EQ(Tool(words).exitCode, 0);
  const Files old = Snapshot();
  std::mt19937 rng(5);
  for (const char* command : {"compact", "rebuild"}) {
    Restore(old);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Tool({command}).exitCode, 0);
    const auto took = std::chrono::steady_clock::now() - start;
    const Files fresh = Snapshot();
    ASSERT_FALSE(fresh == old);
    // Kills at random moments up to twice the measured run; when a loaded
    // machine has put 16 of them on one side of the rewrite, further kills
    // aim at the side not seen yet (very early, or well after the end).
    int oldSeen = 0, newSeen = 0;
    for (int round = 0; round < 64 && (round < 16 || oldSeen == 0 || newSeen == 0); ++round) {
      Restore(old);
      int percent = int(rng() % 200);
      if (round >= 16 && oldSeen == 0) percent = int(rng() % 10);
      if (round >= 16 && newSeen == 0) percent = 200 + int(rng() % 200);
      pid_t pid = fork();
      if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        execl(MORQ_INDEX_BINARY, MORQ_INDEX_BINARY, "--index-dir", IndexDir().c_str(), command,
              static_cast<char*>(nullptr));
        _exit(127);
      }
      std::this_thread::sleep_for(took * percent / 100);
      kill(pid, SIGKILL);
      int ws = 0;
      waitpid(pid, &ws, 0);
      RecoveryResult rec = BtreeRecover(IndexDir() + "/MORQ.JNL", IndexDir() + "/MORQ.NDX",
                                        {IndexDir() + "/MORQ.DAT", IndexDir() + "/MORQ.PTH",
                                         IndexDir() + "/MORQ.SIZ"});
      ASSERT_NE(rec, RecoveryResult::Failed);
      const Files now = Snapshot();
      if (now == old) {
        ++oldSeen;
      } else {
        ASSERT_TRUE(now == fresh) << command << " round " << round << " left a mix";
        ++newSeen;
      }
      ASSERT_TRUE(Check().ok);
    }
    // The kills fall before, during and after the rewrite.
    EXPECT_GT(oldSeen, 0) << command;
    EXPECT_GT(newSeen, 0) << command;
  }
}

TEST_F(RewriteCommandsTest, PruneRemovesWhatIsGoneAndKeepsWhatCannotBeResolved) {
  MakeZip(dir().path() + "/INNER.ZIP", {{"C.TXT", "gamma\n"}});
  MakeZip(Node() + "/GONE.ZIP", {{"A.TXT", "alpha\n"}, {"INNER.ZIP", dir().Read("INNER.ZIP")}});
  MakeZip(Node() + "/STAYS.ZIP", {{"B.TXT", "beta\n"}});
  ASSERT_EQ(Upload("GONE.ZIP").exitCode, 0);
  ASSERT_EQ(Upload("STAYS.ZIP").exitCode, 0);
  // An upload through a drive the tool does not know.
  std::filesystem::create_directories(dir().path() + "/other");
  MakeZip(dir().path() + "/other/FAR.ZIP", {{"D.TXT", "delta\n"}});
  ASSERT_EQ(Run({"V:\\FAR.ZIP", "UPLOAD"}, {"MORQ_DRIVE_V=" + dir().path() + "/other"}).exitCode, 0);
  std::filesystem::remove(Node() + "/GONE.ZIP");
  std::filesystem::remove(dir().path() + "/other/FAR.ZIP");

  RunResult dry = Tool({"prune", "--dry-run"});
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_NE(dry.out.find("2 entries would be removed"), std::string::npos) << dry.out;
  EXPECT_EQ(Check().keys, 4u);
  RunResult r = Tool({"prune"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("(INNER.ZIP) U:\\GONE.ZIP"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 entries removed from MORQ.NDX; 1 entries kept whose source cannot be resolved"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Check().keys, 2u);
  RunResult again = Tool({"prune"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(Tool({"check"}).exitCode, 0);
}

// What remove and prune took out stays out: their records are marked, so
// a rebuild passes over them (and says how many) and compact drops them;
// the sequence README and manual show keeps every verdict.
TEST_F(RewriteCommandsTest, RemovedAndPrunedEntriesStayOutThroughRebuildAndCompact) {
  MakeZip(Node() + "/GONE.ZIP", {{"A.TXT", "alpha\n"}, {"B.TXT", "beta\n"}});
  MakeZip(Node() + "/OUT.ZIP", {{"C.TXT", "gamma\n"}});
  MakeZip(Node() + "/STAYS.ZIP", {{"D.TXT", "delta\n"}});
  for (const char* u : {"GONE.ZIP", "OUT.ZIP", "STAYS.ZIP"}) ASSERT_EQ(Upload(u).exitCode, 0);
  const std::string gone = dir().Read("node/GONE.ZIP");
  std::filesystem::remove(Node() + "/GONE.ZIP");
  ASSERT_EQ(Tool({"prune"}).exitCode, 0);
  ASSERT_EQ(Tool({"remove", CrcText("gamma\n")}).exitCode, 0);
  const std::string dat = IndexFile("MORQ.DAT");
  ASSERT_EQ(dat.size(), 4u * 38);  // the records stay until compact

  RunResult rebuilt = Tool({"rebuild"});
  EXPECT_EQ(rebuilt.exitCode, 0) << rebuilt.err;
  EXPECT_NE(rebuilt.out.find("1 keys"), std::string::npos) << rebuilt.out;
  EXPECT_NE(rebuilt.out.find("3 records passed over: their entries were removed"), std::string::npos)
      << rebuilt.out;
  EXPECT_EQ(Check().keys, 1u);
  EXPECT_EQ(Tool({"find", CrcText("alpha\n")}).exitCode, 1);
  RunResult compacted = Tool({"compact"});
  EXPECT_EQ(compacted.exitCode, 0) << compacted.err;
  EXPECT_NE(compacted.out.find("1 keys, 1 records kept, 3 dropped"), std::string::npos) << compacted.out;
  EXPECT_EQ(Tool({"check"}).exitCode, 0);
  // The removed files are new again, the kept one a duplicate.
  dir().Write("node/GONE.ZIP", gone);
  EXPECT_EQ(Upload("STAYS.ZIP").exitCode, 3);
  EXPECT_EQ(Upload("GONE.ZIP").exitCode, 0);
  EXPECT_EQ(Upload("OUT.ZIP").exitCode, 0);
  // A dry run marks nothing.
  const std::string before = IndexFile("MORQ.DAT");
  EXPECT_EQ(Tool({"remove", "--dry-run", CrcText("gamma\n")}).exitCode, 0);
  EXPECT_EQ(IndexFile("MORQ.DAT"), before);
}

// Texts that do not lie in record order (one shared by two records, one
// before the text of a record ahead of it): compact gives each kept record
// its own copy of its text, in record order, and drops the dropped record's.
TEST_F(RewriteCommandsTest, CompactLaysTextsOutInRecordOrderWhereverTheyLay) {
  WriteData(0);
  const std::vector<std::pair<std::string, uint32_t>> records = {
      {"11111111", 9}, {"22222222", 1}, {"33333333", 9}, {"44444444", 1}};
  std::string dat;
  for (const auto& [crc, pos] : records) {
    std::string name = "F.TXT";
    name.resize(12, ' ');
    dat += crc + name + "010105" + "122526" +
           std::string{char(pos), char(pos >> 8), char(pos >> 16), char(pos >> 24), 8, 0};
  }
  WriteIndex("MORQ.DAT", dat);
  WriteIndex("MORQ.PTH", "U:\\B.ZIPU:\\A.ZIP");
  std::filesystem::remove(IndexDir() + "/MORQ.SIZ");
  ASSERT_EQ(Tool({"rebuild"}).exitCode, 0);
  ASSERT_EQ(Tool({"remove", "44444444"}).exitCode, 0);
  RunResult r = Tool({"compact"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("3 keys, 3 records kept, 1 dropped"), std::string::npos) << r.out;
  EXPECT_EQ(IndexFile("MORQ.PTH"), "U:\\A.ZIPU:\\B.ZIPU:\\A.ZIP");
  const std::string after = IndexFile("MORQ.DAT");
  ASSERT_EQ(after.size(), 3u * 38);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(after.substr(i * 38, 32), dat.substr(i * 38, 32));
    EXPECT_EQ(uint8_t(after[i * 38 + 32]), 1 + 8 * i) << i;
  }
  EXPECT_EQ(Tool({"check"}).exitCode, 0);
  RunResult f = Tool({"find", "33333333"});
  EXPECT_NE(f.out.find("U:\\A.ZIP"), std::string::npos) << f.out;
}

}  // namespace
