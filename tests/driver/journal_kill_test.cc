// A tester killed at random moments while it indexes a large upload: the
// next run undoes the half-made update, so the index and its data files are
// always either the old ones byte for byte or the old ones plus the whole
// upload, every key reaches a record of its own CRC, and the size file has
// one entry per record.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "driver/update_index.h"
#include "index/btree.h"
#include "index/btree_check.h"
#include "tests/driver/run_fixture.h"
#include "tests/support/zip_writer.h"

namespace {

class JournalKillTest : public BoardTest {
 protected:
  void SetUp() override { WriteConfig(); }
  std::vector<std::string> Drive() const { return {"MORQ_DRIVE_U=" + Node()}; }

  void MakeUpload(const std::string& name, const std::string& tag, int members) const {
    ZipWriter zip;
    for (int i = 0; i < members; ++i)
      zip.Add("M" + std::to_string(i) + ".TXT", tag + " member " + std::to_string(i));
    ASSERT_TRUE(zip.WriteTo(Node() + "/" + name));
  }

  // Every key's record lies inside MORQ.DAT and holds the key's CRC.
  void ExpectKeysReachTheirRecords() const {
    std::string dat = IndexFile("MORQ.DAT");
    uint16_t words = 0;
    BtreeWorkSize(12, 20, 9, words);
    std::vector<uint16_t> wa(words);
    BtreeStatus status = 0;
    BtreeOpen(IndexDir() + "/MORQ.NDX", 12, 20, 9, wa, status);
    ASSERT_EQ(status, 0);
    size_t bad = 0;
    BtreeForEach(wa, "", [&](std::string_view key, int32_t rec) {
      size_t at = size_t(rec - 1) * 38;
      if (rec < 1 || at + 38 > dat.size() || dat.compare(at, 8, key.substr(0, 8)) != 0) ++bad;
      return true;
    }, status);
    EXPECT_EQ(bad, 0u);
    BtreeClose(wa, status);
  }
};

TEST_F(JournalKillTest, KilledUpdatesAreUndoneByTheNextRun) {
  MakeUpload("SEED.ZIP", "seed", 300);
  ASSERT_EQ(Run({"U:\\SEED.ZIP", "UPLOAD"}, Drive()).exitCode, 0);
  MakeUpload("BIG.ZIP", "big", 425);
  WriteNode("PROBE.TXT", "probe");
  const std::string ndx = IndexFile("MORQ.NDX"), dat = IndexFile("MORQ.DAT"),
                    pth = IndexFile("MORQ.PTH"), siz = IndexFile("MORQ.SIZ");
  ASSERT_EQ(siz.size(), 300u * 8);

  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(Run({"U:\\BIG.ZIP", "UPLOAD"}, Drive()).exitCode, 0);
  const auto full = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - t0)
                        .count();
  const size_t newDat = IndexFile("MORQ.DAT").size(), newPth = IndexFile("MORQ.PTH").size();
  ASSERT_EQ(newDat, dat.size() + 425 * 38);

  std::mt19937 rng(20261223);
  int old = 0, whole = 0;
  for (int round = 0; round < 200; ++round) {
    WriteIndex("MORQ.NDX", ndx);
    WriteIndex("MORQ.DAT", dat);
    WriteIndex("MORQ.PTH", pth);
    WriteIndex("MORQ.SIZ", siz);
    pid_t pid = Start({"U:\\BIG.ZIP", "UPLOAD"}, Drive());
    usleep(useconds_t(std::uniform_int_distribution<long>(0, full * 12 / 10)(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);

    // A run that only looks up undoes what the killed run left.
    ASSERT_EQ(Run({"U:\\PROBE.TXT", "ZTEST"}, Drive()).exitCode, 0) << "round " << round;
    ASSERT_FALSE(dir().Exists("index/MORQ.JNL")) << "round " << round;
    if (IndexFile("MORQ.NDX") == ndx && IndexFile("MORQ.DAT") == dat &&
        IndexFile("MORQ.PTH") == pth) {
      ASSERT_EQ(IndexFile("MORQ.SIZ"), siz) << "round " << round;
      ++old;
    } else {
      ASSERT_EQ(IndexFile("MORQ.DAT").size(), newDat) << "round " << round;
      ASSERT_EQ(IndexFile("MORQ.PTH").size(), newPth) << "round " << round;
      ASSERT_EQ(IndexFile("MORQ.SIZ").size(), newDat / 38 * 8) << "round " << round;
      ASSERT_EQ(IndexFile("MORQ.SIZ").substr(0, siz.size()), siz) << "round " << round;
      BtreeCheckReport r = BtreeCheck(IndexDir() + "/MORQ.NDX");
      ASSERT_TRUE(r.ok) << "round " << round;
      ASSERT_EQ(r.keys, 725u) << "round " << round;
      ++whole;
    }
    ASSERT_NO_FATAL_FAILURE(ExpectKeysReachTheirRecords()) << "round " << round;
  }
  // How many kills fell inside an update (and were undone).
  std::string log = Log();
  int undone = 0;
  for (size_t at = 0; (at = log.find(" An interrupted index update was undone.", at)) != std::string::npos; ++at)
    ++undone;
  RecordProperty("old", old);
  RecordProperty("whole", whole);
  RecordProperty("undone", undone);
  EXPECT_GT(old + whole, 0);
}

}  // namespace
