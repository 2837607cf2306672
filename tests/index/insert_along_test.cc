// Insertions that start at the leaf a batched lookup found
// (BtreeInsertAlong) against plain insertions into a copy of the same
// index, both the driver's way (exclusive lock, lookups, transaction,
// insertions, commit): the same bytes, for new keys, several keys of one
// prefix, keys whose prefix is there, splits above the paths' leaves up to
// a new root, paths deeper than a path holds, through the map
// and with positioned reads, and with a node store so small that nodes go
// to the file before the commit. A path is taken only while it stands: one
// read (its leaf) where the plain insertion reads the whole descent, and
// none after the lock was let go in between, nor for a key of another prefix
// or one past the path's bound.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "index/btree_find_batch.h"
#include "index/journal.h"
#include "tests/index/index_fixture.h"

namespace {

class InsertAlong : public ::testing::TestWithParam<uint64_t> {
 protected:
  void SetUp() override { BtreeMapLimit(GetParam()); }
  void TearDown() override {
    BtreeMapLimit(UINT64_MAX);
    BtreeNodeStoreLimit(0);
    BtreeSetFaultHook(nullptr);
  }
};

// Looks the 8-character prefixes of `keys` up at once, then inserts each
// key (along its path, or plainly) in one transaction; false on a failure.
bool Upload(const std::string& dir, IndexHandle& ix, const std::vector<std::string>& keys, bool along) {
  if (BtreeLock(ix.wa(), BtreeLockKind::Exclusive) != 0 || BtreeReloadHeader(ix.wa()) != 0) return false;
  std::vector<BtreeFindQuery> q(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    q[i].key = keys[i].substr(0, 8) + "    ";
    q[i].prefixLength = 8;
  }
  std::vector<BtreePath> paths(keys.size());
  BtreeFindBatch(q, ix.wa(), paths);
  if (BtreeBeginTransaction(ix.wa(), dir + "/MORQ.JNL", {}, JournalStrength::KilledProcess) != 0)
    return false;
  for (size_t i = 0; i < keys.size(); ++i) {
    int32_t rec = int32_t(i + 1);
    BtreeStatus status = 99;
    if (along)
      BtreeInsertAlong(keys[i], paths[i], ix.wa(), rec, status);
    else
      BtreeInsert(keys[i], ix.wa(), rec, status);
    if (status != 0 && status != 2) return false;
  }
  return BtreeCommitTransaction(ix.wa()) == 0 && BtreeLock(ix.wa(), BtreeLockKind::Unlock) == 0;
}

TEST_P(InsertAlong, GivesTheBytesOfPlainInsertions) {
  std::mt19937 rng(8);
  struct Case {
    uint16_t order, height;
    uint32_t seed, added;
    size_t storeBytes;
    uint32_t prefixes = 0;  // the seed's keys share this many prefixes (0: all their own)
  };
  for (const Case& c : {Case{20, 9, 4000, 425, 0}, Case{20, 9, 4000, 425, 32 << 10},
                        Case{2, 12, 3000, 300, 0}, Case{3, 12, 60, 400, 0}, Case{20, 9, 0, 50, 0},
                        Case{20, 9, 4000, 425, 0, 200}, Case{3, 12, 2000, 300, 0, 40}}) {
    SCOPED_TRACE(testing::Message() << "order " << c.order << ", seed " << c.seed << ", store "
                                    << c.storeBytes);
    BtreeNodeStoreLimit(c.storeBytes);
    TempDir plain, along;
    {
      IndexHandle ix(12, c.order, c.height);
      ASSERT_EQ(ix.Open(plain.path() + "/MORQ.NDX"), 0);
      for (uint32_t i = 0; i < c.seed; ++i) {
        // With shared prefixes, the keys of one prefix fill leaves and
        // reach the nodes above.
        const std::string k = c.prefixes ? TestKey(i % c.prefixes).substr(0, 8) + std::to_string(1000 + i % 9000)
                                         : TestKey(i);
        ASSERT_EQ(ix.Insert(k, int32_t(i + 1)) % 2, 0);
      }
    }
    along.Write("MORQ.NDX", plain.Read("MORQ.NDX"));
    // New keys; some share their prefix with one before them, some with a
    // stored key.
    std::vector<std::string> keys;
    for (uint32_t i = 0; i < c.added; ++i) {
      std::string k = TestKey(100000 + i);
      if (i % 7 == 3 && !keys.empty()) k = keys[rng() % keys.size()].substr(0, 8) + k.substr(8);
      if ((i % 11 == 5 || c.prefixes) && c.seed > 0)
        k = TestKey(uint32_t(rng() % (c.prefixes ? c.prefixes : c.seed))).substr(0, 8) + k.substr(8);
      keys.push_back(k);
    }
    IndexHandle a(12, c.order, c.height), b(12, c.order, c.height);
    ASSERT_EQ(a.Open(plain.path() + "/MORQ.NDX"), 0);
    ASSERT_EQ(b.Open(along.path() + "/MORQ.NDX"), 0);
    ASSERT_TRUE(Upload(plain.path(), a, keys, false));
    ASSERT_TRUE(Upload(along.path(), b, keys, true));
    ASSERT_EQ(a.Close(), 0);
    ASSERT_EQ(b.Close(), 0);
    EXPECT_EQ(plain.Read("MORQ.NDX"), along.Read("MORQ.NDX"));
    EXPECT_TRUE(BtreeCheck(along.path() + "/MORQ.NDX").ok);
  }
}

TEST_P(InsertAlong, APathIsTakenOnlyWhileItStands) {
  TempDir dir;
  IndexHandle ix;
  ASSERT_EQ(ix.Open(dir.path() + "/MORQ.NDX"), 0);
  for (uint32_t i = 0; i < 20000; ++i) ASSERT_EQ(ix.Insert(TestKey(i), int32_t(i + 1)), 0);
  // 300 keys of one prefix: they lie in several leaves, with some of them
  // in the nodes above.
  for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(ix.Insert("ABCDEF01" + std::to_string(1000 + i), 1), 0);
  ASSERT_GE(BtreeCheck(dir.path() + "/MORQ.NDX").height, 3);
  // The reads of the index that one insertion makes.
  auto readsOf = [&](const std::string& key, const BtreePath& path) {
    int reads = 0;
    BtreeSetFaultHook([&](const BtreeIoEvent& e) {
      reads += e.kind == BtreeIoKind::Read;
      return BtreeFaultAction::Proceed;
    });
    int32_t rec = 7;
    BtreeStatus status = 99;
    BtreeInsertAlong(key, path, ix.wa(), rec, status);
    BtreeSetFaultHook(nullptr);
    EXPECT_EQ(status, 0) << key;
    return reads;
  };
  auto lookUp = [&](const std::string& key) {
    std::vector<BtreeFindQuery> q(1);
    q[0].key = key.substr(0, 8);
    q[0].prefixLength = 8;
    std::vector<BtreePath> path(1);
    BtreeFindBatch(q, ix.wa(), path);
    return path[0];
  };
  ASSERT_EQ(BtreeLock(ix.wa(), BtreeLockKind::Exclusive), 0);
  ASSERT_EQ(BtreeReloadHeader(ix.wa()), 0);
  ASSERT_EQ(BtreeBeginTransaction(ix.wa(), dir.path() + "/MORQ.JNL", {}, JournalStrength::KilledProcess), 0);
  const std::string fresh = "FFFFFFFE0001", stale = "00000001" "0001";
  // Keys of the prefix in more than one leaf: a path for those below the
  // nearest one in the nodes above.
  const BtreePath spread = lookUp("ABCDEF01");
  ASSERT_GE(spread.length, 3);
  EXPECT_TRUE(spread.hasBound);
  EXPECT_GE(lookUp(TestKey(5)).length, 3);  // a stored key, its prefix's keys in one leaf
  BtreePath path = lookUp(fresh), old = lookUp(stale);
  ASSERT_GE(path.length, 3);
  BtreeNodeStoreLimit(0);
  // Only the leaf is read (through the map: once more for its image), and
  // without a map it is in the store already (read under the exclusive
  // lock): no read at all then.
  EXPECT_LE(readsOf(fresh, path), GetParam() == 0 ? 0 : 2);
  // A key of another prefix does not take it: the descent reads the levels.
  EXPECT_GE(readsOf("11111111" "0002", path), 2);
  // Below the bound the path is taken (its leaf read by the lookup), above
  // it the key goes to another leaf, which the descent reads.
  EXPECT_LE(readsOf("ABCDEF01" "0999", spread), GetParam() == 0 ? 0 : 2);
  EXPECT_GE(readsOf("ABCDEF01" "9999", spread), 1);
  ASSERT_EQ(BtreeCommitTransaction(ix.wa()), 0);
  // After the lock was let go and taken again, the old path is not taken:
  // the descent reads from the root again.
  ASSERT_EQ(BtreeLock(ix.wa(), BtreeLockKind::Unlock), 0);
  ASSERT_EQ(BtreeLock(ix.wa(), BtreeLockKind::Exclusive), 0);
  ASSERT_EQ(BtreeReloadHeader(ix.wa()), 0);
  EXPECT_GE(readsOf(stale, old), 3);
  ASSERT_EQ(BtreeLock(ix.wa(), BtreeLockKind::Unlock), 0);
  EXPECT_TRUE(BtreeCheck(dir.path() + "/MORQ.NDX").ok);
}

INSTANTIATE_TEST_SUITE_P(Reads, InsertAlong, ::testing::Values(UINT64_MAX, uint64_t(0)));

}  // namespace
