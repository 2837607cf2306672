// End-to-end runs that change the index: a failing insertion, a CRC whose
// key suffixes are all taken, and many runs updating one index at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "dos/bytes.h"
#include "index/btree.h"
#include "index/btree_check.h"
#include "index/journal.h"
#include "tests/driver/run_fixture.h"

namespace {

struct Index {
  std::vector<uint16_t> wa;
  explicit Index(const std::string& path) {
    uint16_t words = 0;
    BtreeWorkSize(12, 20, 9, words);
    wa.assign(words, 0);
    BtreeStatus status = 0;
    BtreeOpen(path, 12, 20, 9, wa, status);
    EXPECT_EQ(status, 0);
  }
  ~Index() {
    BtreeStatus status = 0;
    BtreeClose(wa, status);
  }
  BtreeStatus Insert(const std::string& key, int32_t record) {
    BtreeStatus status = 0;
    BtreeInsert(key, wa, record, status);
    return status;
  }
  bool Find(const std::string& key, uint16_t prefix, int32_t& record) {
    std::string k = key;
    BtreeStatus status = 0;
    BtreeFind(prefix, k, wa, record, status);
    return status == 0;
  }
};

std::string Suffix(int n) {
  char d[8];
  std::snprintf(d, sizeof d, "%04d", n);
  return d;
}

class IndexUpdateTest : public BoardTest {
 protected:
  void SetUp() override { WriteConfig(); }
  std::vector<std::string> Drive() const { return {"MORQ_DRIVE_U=" + Node()}; }
};

TEST_F(IndexUpdateTest, FailingInsertionEndsWithDosIoErrorAndExitFive) {
  {
    // A full root: the next key splits it and the file has to grow.
    Index ndx(IndexDir() + "/MORQ.NDX");
    for (int i = 0; i < 40; ++i) ASSERT_EQ(ndx.Insert("AAAAAAAA" + Suffix(i), i + 1), 0);
  }
  ASSERT_EQ(IndexFile("MORQ.NDX").size(), 826u);
  WriteNode("F.TXT", "file");
  RunResult r = Run({"U:\\F.TXT", "UPLOAD"}, Drive(), 1000);
  EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
  std::string log = Log();
  EXPECT_EQ(log.substr(log.size() - 16), "*DOS I/O error\r\n") << log;
}

TEST_F(IndexUpdateTest, EveryKeySuffixOfACrcTaken) {
  const std::string content = "a licence text that recurs";
  const std::string crc = CrcText(content);
  {
    Index ndx(IndexDir() + "/MORQ.NDX");
    for (int i = 0; i <= 1000; ++i) {
      if (i == 617) continue;
      ASSERT_EQ(ndx.Insert(crc + Suffix(i), 1), 0);
    }
  }
  WriteNode("LICENSE.TXT", content);
  RunResult first = Run({"U:\\LICENSE.TXT", "UPLOAD"}, Drive());
  EXPECT_EQ(first.exitCode, 3);
  {
    Index ndx(IndexDir() + "/MORQ.NDX");
    int32_t record = 0;
    ASSERT_TRUE(ndx.Find(crc + "0617", 12, record));
    EXPECT_EQ(record, 1);  // the first record of MORQ.DAT
  }
  RunResult second = Run({"U:\\LICENSE.TXT", "UPLOAD"}, Drive());
  EXPECT_EQ(second.exitCode, 3);
  EXPECT_NE(Log().find(" All 1001 index keys of CRC " + crc + " are taken - U:\\LICENSE.TXT not indexed.\r\n"),
            std::string::npos)
      << Log();
  // The second run wrote neither a text nor a record: nothing without a key.
  EXPECT_EQ(IndexFile("MORQ.DAT").size(), 38u);
  EXPECT_EQ(IndexFile("MORQ.PTH"), "U:\\LICENSE.TXT");
}

TEST_F(IndexUpdateTest, PathTextsPastTwoGibAreRefusedAndTheUpdateUndone) {
  // A sparse MORQ.PTH just short of 2 GiB: the first text still ends at the
  // last position a signed 32-bit field holds, the next would pass it.
  const std::string pth = IndexDir() + "/MORQ.PTH";
  const std::string source = "U:\\F1.TXT";  // 9 bytes, as the record will carry
  const int64_t start = int64_t(INT32_MAX) - int64_t(source.size());
  WriteIndex("MORQ.PTH", "");
  ASSERT_EQ(truncate(pth.c_str(), start), 0) << "cannot make the sparse file";
  WriteNode("F1.TXT", "first");
  RunResult first = Run({"U:\\F1.TXT", "UPLOAD"}, Drive());
  EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
  std::string dat = IndexFile("MORQ.DAT");
  ASSERT_EQ(dat.size(), 38u);
  EXPECT_EQ(int64_t(Get32Le(reinterpret_cast<const unsigned char*>(dat.data()) + 32)), start + 1);
  struct stat st{};
  ASSERT_EQ(stat(pth.c_str(), &st), 0);
  ASSERT_EQ(int64_t(st.st_size), int64_t(INT32_MAX));

  const std::string ndxBefore = IndexFile("MORQ.NDX");
  MakeZip(Node() + "/TWO.ZIP", {{"A.TXT", "a fresh member"}, {"B.TXT", "another one"}});
  RunResult second = Run({"U:\\TWO.ZIP", "UPLOAD"}, Drive());
  EXPECT_EQ(second.exitCode, 5) << second.out << second.err;
  EXPECT_NE(Log().find(" MORQ.PTH would pass 2 GiB - A.TXT not indexed, the index update is undone.\r\n"),
            std::string::npos)
      << Log();
  EXPECT_EQ(IndexFile("MORQ.DAT"), dat);
  EXPECT_EQ(IndexFile("MORQ.NDX"), ndxBefore);
  ASSERT_EQ(stat(pth.c_str(), &st), 0);
  EXPECT_EQ(int64_t(st.st_size), int64_t(INT32_MAX));
  EXPECT_FALSE(dir().Exists("index/MORQ.JNL"));
}

TEST_F(IndexUpdateTest, ManyRunsAtOnceLoseNothing) {
  constexpr int kRuns = 12, kMembers = 30;
  std::set<std::string> crcs;
  for (int r = 0; r < kRuns; ++r) {
    std::vector<ZipEntry> entries;
    for (int m = 0; m < kMembers; ++m) {
      std::string content = "run " + std::to_string(r) + " member " + std::to_string(m);
      entries.push_back({"M" + std::to_string(m) + ".TXT", content});
      crcs.insert(CrcText(content));
    }
    MakeZip(Node() + "/R" + std::to_string(r) + ".ZIP", entries);
  }
  std::vector<pid_t> children;
  for (int r = 0; r < kRuns; ++r) {
    pid_t pid = fork();
    if (pid == 0) {
      RunResult res = Run({"U:\\R" + std::to_string(r) + ".ZIP", "UPLOAD"}, Drive());
      _exit(res.exitCode == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string dat = IndexFile("MORQ.DAT");
  ASSERT_EQ(dat.size(), size_t(kRuns * kMembers * 38));
  std::set<std::string> recorded;
  for (size_t off = 0; off < dat.size(); off += 38) recorded.insert(dat.substr(off, 8));
  EXPECT_EQ(recorded, crcs);
  Index ndx(IndexDir() + "/MORQ.NDX");
  for (const std::string& crc : crcs) {
    int32_t record = 0;
    ASSERT_TRUE(ndx.Find(crc, 8, record)) << crc;
    ASSERT_GE(record, 1);
    ASSERT_LE(size_t(record) * 38, dat.size());
    EXPECT_EQ(dat.substr(size_t(record - 1) * 38, 8), crc);
  }
  EXPECT_TRUE(BtreeCheck(IndexDir() + "/MORQ.NDX").ok);
}

}  // namespace

namespace {

class JournalStrengthTest : public BoardTest {};

// The optional eighth configuration line asks for updates that survive power
// loss; either way an update leaves no journal behind and the same index.
TEST_F(JournalStrengthTest, EighthLineChoosesThePowerLossStrength) {
  int n = 0;
  for (const char* eighth : {"", "Y", "y", "N"}) {
    dir().Write("home/MORQ.CFG", CrLf({"board", IndexDir(), "N", "50", LogPath(), "N", "note", eighth}));
    const std::string name = "S" + std::to_string(n++) + ".TXT";
    WriteNode(name, std::string("content ") + name);
    RunResult r = Run({"U:\\" + name, "UPLOAD"}, {"MORQ_DRIVE_U=" + Node()});
    EXPECT_EQ(r.exitCode, 0) << eighth << r.err;
    EXPECT_FALSE(dir().Exists("index/MORQ.JNL")) << eighth;
  }
  EXPECT_EQ(IndexFile("MORQ.DAT").size(), 4u * 38);
  EXPECT_TRUE(BtreeCheck(IndexDir() + "/MORQ.NDX").ok);
}

// A journal left by a stopped run is undone before the next run looks up.
TEST_F(JournalStrengthTest, ALeftJournalIsUndoneBeforeLookups) {
  WriteConfig();
  WriteNode("A.TXT", "first");
  ASSERT_EQ(Run({"U:\\A.TXT", "UPLOAD"}, {"MORQ_DRIVE_U=" + Node()}).exitCode, 0);
  const std::string ndx = IndexFile("MORQ.NDX"), dat = IndexFile("MORQ.DAT"), pth = IndexFile("MORQ.PTH");
  // A journal made as an update begins, then the update's appends, then a stop.
  {
    Index index(IndexDir() + "/MORQ.NDX");
    ASSERT_EQ(BtreeLock(index.wa, BtreeLockKind::Exclusive), 0);
    ASSERT_EQ(BtreeBeginTransaction(index.wa, IndexDir() + "/MORQ.JNL",
                                    {IndexDir() + "/MORQ.DAT", IndexDir() + "/MORQ.PTH"},
                                    JournalStrength::KilledProcess),
              0);
    ASSERT_EQ(index.Insert("0BADC0DE0001", 99), 0);
    // Keep the journal as a killed run would leave it.
    ASSERT_EQ(link((IndexDir() + "/MORQ.JNL").c_str(), (IndexDir() + "/KEEP.JNL").c_str()), 0);
  }
  ASSERT_EQ(rename((IndexDir() + "/KEEP.JNL").c_str(), (IndexDir() + "/MORQ.JNL").c_str()), 0);
  WriteIndex("MORQ.DAT", dat + std::string(38, 'x'));
  WriteNode("B.TXT", "first");
  RunResult r = Run({"U:\\B.TXT", "ZTEST"}, {"MORQ_DRIVE_U=" + Node()});
  EXPECT_EQ(r.exitCode, 3) << r.err;  // found: the earlier entry is intact
  EXPECT_FALSE(dir().Exists("index/MORQ.JNL"));
  EXPECT_EQ(IndexFile("MORQ.NDX"), ndx);
  EXPECT_EQ(IndexFile("MORQ.DAT"), dat);
  EXPECT_EQ(IndexFile("MORQ.PTH"), pth);
  EXPECT_NE(Log().find(" An interrupted index update was undone."), std::string::npos) << Log();
}

}  // namespace

namespace {

class SameUploadAtOnceTest : public IndexUpdateTest {};

TEST_F(SameUploadAtOnceTest, OfManyUploadsOfOneNewZipExactlyOneIsAccepted) {
  // 32 nodes upload the same new ZIP at the same moment, three times over
  // with new files: one after another gives one accept and 31 declines at
  // 100 %, and so must every interleaving.
  constexpr int kNodes = 32, kRounds = 3;
  // The runs queue for the lock one after another; on a loaded machine that
  // can outlast the default wait, which is not what this test is about.
  dir().Write("home/MORQ.INI", "[index]\nlock_wait = 600\n");
  for (int round = 0; round < kRounds; ++round) {
    std::vector<ZipEntry> entries;
    for (int m = 0; m < 3; ++m)
      entries.push_back({"F" + std::to_string(m) + ".TXT",
                         "round " + std::to_string(round) + " file " + std::to_string(m)});
    for (int n = 0; n < kNodes; ++n)
      MakeZip(Node() + "/N" + std::to_string(round) + "-" + std::to_string(n) + ".ZIP", entries);
    std::vector<pid_t> runs;
    for (int n = 0; n < kNodes; ++n)
      runs.push_back(Start({"U:\\N" + std::to_string(round) + "-" + std::to_string(n) + ".ZIP", "UPLOAD"},
                           Drive()));
    int accepted = 0, declined = 0;
    std::string codes;
    for (pid_t pid : runs) {
      int status = 0;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status)) << round;
      accepted += WEXITSTATUS(status) == 0;
      declined += WEXITSTATUS(status) == 3;
      codes += std::to_string(WEXITSTATUS(status)) + " ";
    }
    SCOPED_TRACE("exit codes " + codes);
    EXPECT_EQ(accepted, 1) << "round " << round;
    EXPECT_EQ(declined, kNodes - 1) << "round " << round;
  }
  EXPECT_TRUE(BtreeCheck(IndexDir() + "/MORQ.NDX").ok);
  EXPECT_EQ(IndexFile("MORQ.DAT").size(), size_t(kRounds * kNodes * 3 * 38));
}

}  // namespace
