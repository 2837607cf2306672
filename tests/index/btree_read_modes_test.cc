// Nodes read with positioned reads (an index larger than the map limit) give
// the same answers as through the map: the nodes kept from earlier reads
// follow this process's own writes, and are forgotten when another work area
// (another process) may have changed the file, or a rollback cut it back.
#include <gtest/gtest.h>

#include <set>

#include "index/btree_check.h"
#include "index/journal.h"
#include "tests/index/index_fixture.h"

namespace {

class ReadModes : public ::testing::TestWithParam<uint64_t> {
 protected:
  void SetUp() override { BtreeMapLimit(GetParam()); }
  void TearDown() override { BtreeMapLimit(UINT64_MAX); }
};

TEST_P(ReadModes, InsertsAndFindsAgreeWithASet) {
  TempDir dir;
  const std::string path = dir.path() + "/MORQ.NDX";
  IndexHandle ix;
  ASSERT_EQ(ix.Open(path), 0);
  std::set<std::string> model;
  for (uint32_t i = 0; i < 3000; ++i) {
    std::string key = TestKey(i * 7919 % 5000);
    int32_t rec = int32_t(i + 1);
    BtreeStatus st = ix.Insert(key, rec, true);
    ASSERT_EQ(st, model.insert(key).second ? 0 : 2) << key;
    std::string probe = TestKey(i * 31 % 5000);
    int32_t found = 0;
    ASSERT_EQ(ix.Find(12, probe, found), model.count(probe) ? 0 : 1) << probe;
  }
  ASSERT_EQ(ix.Close(), 0);
  EXPECT_TRUE(BtreeCheck(path).ok);
}

TEST_P(ReadModes, AnotherWriterIsSeenAfterTheLockAndReRead) {
  TempDir dir;
  const std::string path = dir.path() + "/MORQ.NDX";
  IndexHandle a, b;
  ASSERT_EQ(a.Open(path), 0);
  for (uint32_t i = 0; i < 400; ++i) ASSERT_EQ(a.Insert(TestKey(i), int32_t(i + 1)), 0);
  ASSERT_EQ(b.Open(path), 0);
  std::string key = TestKey(10);
  int32_t rec = 0;
  ASSERT_EQ(b.Find(12, key, rec), 0);  // b now holds the nodes of this path
  // a changes those nodes (splits included); b locks and re-reads, as runs do.
  ASSERT_EQ(BtreeReloadHeader(a.wa()), 0);
  for (uint32_t i = 400; i < 1200; ++i) ASSERT_EQ(a.Insert(TestKey(i), int32_t(i + 1)), 0);
  ASSERT_EQ(BtreeLock(b.wa(), BtreeLockKind::Shared), 0);
  ASSERT_EQ(BtreeReloadHeader(b.wa()), 0);
  for (uint32_t i = 0; i < 1200; i += 7) {
    key = TestKey(i);
    ASSERT_EQ(b.Find(12, key, rec), 0) << i;
    EXPECT_EQ(rec, int32_t(i + 1));
  }
  ASSERT_EQ(BtreeLock(b.wa(), BtreeLockKind::Unlock), 0);
}

TEST_P(ReadModes, RolledBackNodesAreNotSeenAgain) {
  TempDir dir;
  const std::string path = dir.path() + "/MORQ.NDX";
  IndexHandle ix;
  ASSERT_EQ(ix.Open(path), 0);
  for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(ix.Insert(TestKey(i), int32_t(i + 1)), 0);
  ASSERT_EQ(BtreeLock(ix.wa(), BtreeLockKind::Exclusive), 0);
  ASSERT_EQ(BtreeBeginTransaction(ix.wa(), dir.path() + "/MORQ.JNL", {}, JournalStrength::KilledProcess), 0);
  for (uint32_t i = 300; i < 700; ++i) ASSERT_EQ(ix.Insert(TestKey(i), int32_t(i + 1)), 0);
  std::string key = TestKey(650);
  int32_t rec = 0;
  ASSERT_EQ(ix.Find(12, key, rec), 0);
  ASSERT_EQ(BtreeRollbackTransaction(ix.wa()), 0);
  ASSERT_EQ(ix.Find(12, key, rec), 1);
  key = TestKey(299);
  ASSERT_EQ(ix.Find(12, key, rec), 0);
  EXPECT_EQ(rec, 300);
  ASSERT_EQ(BtreeLock(ix.wa(), BtreeLockKind::Unlock), 0);
  ASSERT_EQ(ix.Close(), 0);
  EXPECT_TRUE(BtreeCheck(path).ok);
}

TEST_P(ReadModes, AnIndexOpenedEmptyFindsWhatAnotherWriterAddsLater) {
  TempDir dir;
  const std::string path = dir.path() + "/MORQ-BBA.NDX";
  IndexHandle reader, writer;
  ASSERT_EQ(reader.Open(path), 0);  // its header alone: nothing to map yet
  std::string key = TestKey(3);
  int32_t rec = 0;
  EXPECT_EQ(reader.Find(12, key, rec), 1);
  ASSERT_EQ(writer.Open(path), 0);
  for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(writer.Insert(TestKey(i), int32_t(i + 7)), 0);
  ASSERT_EQ(BtreeReloadHeader(reader.wa()), 0);
  for (uint32_t i = 0; i < 300; i += 11) {
    key = TestKey(i);
    ASSERT_EQ(reader.Find(12, key, rec), 0) << i;
    EXPECT_EQ(rec, int32_t(i + 7));
  }
}

TEST_P(ReadModes, NodesKeptUnderALockNeverOutliveTheirFile) {
  // Two index files of the same length whose keys carry other records: what
  // was read from the first under a lock held until it was closed must not
  // answer for the second, opened next into the same table slot, and the
  // second's lock is taken for itself.
  TempDir dir;
  for (int32_t base : {0, 5000}) {
    IndexHandle w;
    ASSERT_EQ(w.Open(dir.path() + (base ? "/B.NDX" : "/A.NDX")), 0);
    for (uint32_t i = 0; i < 400; ++i) ASSERT_EQ(w.Insert(TestKey(i), base + int32_t(i + 1)), 0);
  }
  ASSERT_EQ(dir.Read("A.NDX").size(), dir.Read("B.NDX").size());
  for (const char* name : {"/A.NDX", "/B.NDX"}) {
    const int32_t base = name[1] == 'A' ? 0 : 5000;
    IndexHandle ix;
    ASSERT_EQ(ix.Open(dir.path() + name), 0);
    ASSERT_EQ(BtreeLock(ix.wa(), BtreeLockKind::Exclusive), 0);
    ASSERT_EQ(BtreeReloadHeader(ix.wa()), 0);
    for (uint32_t i = 0; i < 400; i += 3) {
      std::string key = TestKey(i);
      int32_t rec = 0;
      ASSERT_EQ(ix.Find(12, key, rec), 0) << name << i;
      EXPECT_EQ(rec, base + int32_t(i + 1)) << name << i;
    }
    IndexHandle other;
    ASSERT_EQ(other.Open(dir.path() + name), 0);
    BtreeLockWait(0);
    EXPECT_EQ(BtreeLock(other.wa(), BtreeLockKind::Exclusive), kBtreeLockTimeout) << name;
    BtreeLockWait(kBtreeWaitForever);
    ASSERT_EQ(ix.Close(), 0);  // with the lock still held
  }
}

INSTANTIATE_TEST_SUITE_P(MappedAndPositioned, ReadModes, ::testing::Values(UINT64_MAX, uint64_t(0)));

}  // namespace
