// The batched lookups answer every query as one BtreeFind would: status,
// stored key and record number, for keys that are there, prefixes, keys
// beyond the last, repeated queries, bad prefix lengths, and damaged nodes;
// through the map and with positioned reads made together, also from an
// index partly out of the page cache, grown key by key or made level by level.
#include <fcntl.h>
#include <sys/file.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "index/btree_build.h"
#include "index/btree_find_batch.h"
#include "tests/index/index_fixture.h"

namespace {

class FindBatch : public ::testing::TestWithParam<uint64_t> {
 protected:
  void SetUp() override { BtreeMapLimit(GetParam()); }
  void TearDown() override { BtreeMapLimit(UINT64_MAX); }
};

// The queries: stored keys at prefix 8 and 12, their first 8 characters,
// keys near them, random keys, and the odd ones (empty, prefix 0, prefix past K).
std::vector<BtreeFindQuery> Queries(uint32_t keys, std::mt19937& rng) {
  std::vector<BtreeFindQuery> q;
  auto add = [&](std::string key, uint16_t prefix) {
    BtreeFindQuery one;
    one.key = std::move(key);
    one.prefixLength = prefix;
    q.push_back(std::move(one));
  };
  for (int i = 0; i < 300; ++i) {
    const std::string k = TestKey(keys ? uint32_t(rng() % (keys + 50)) : uint32_t(rng()));
    switch (rng() % 6) {
      case 0: add(k, 12); break;
      case 1: add(k.substr(0, 8) + "   ", 8); break;
      case 2: add(k.substr(0, 5), 8); break;  // shorter than the prefix
      case 3: {
        std::string near = k;
        near[7] = char(near[7] + 1);
        add(near, uint16_t(1 + rng() % 12));
        break;
      }
      case 4: add(std::string(12, char(0xFF)), 12); break;  // past the last key
      default: add(k, uint16_t(rng() % 13)); break;
    }
  }
  add("", 8);
  add(TestKey(1), 0);
  add(TestKey(1), 13);
  add(q.front().key, q.front().prefixLength);  // the same query twice
  return q;
}

void ExpectSameAsOneByOne(IndexHandle& ix, std::vector<BtreeFindQuery> batch) {
  std::vector<BtreeFindQuery> single = batch;
  BtreeFindBatch(batch, ix.wa());
  for (size_t i = 0; i < single.size(); ++i) {
    BtreeFindQuery& q = single[i];
    q.recordNumber = -7;
    batch[i].recordNumber = batch[i].status == 0 ? batch[i].recordNumber : -7;
    q.status = ix.Find(q.prefixLength, q.key, q.recordNumber);
    EXPECT_EQ(batch[i].status, q.status) << i << " " << q.key;
    EXPECT_EQ(batch[i].key, q.key) << i;
    EXPECT_EQ(batch[i].recordNumber, q.recordNumber) << i;
  }
}

TEST_P(FindBatch, AnswersAsOneFindPerQueryOnRandomIndexes) {
  std::mt19937 rng(11);
  for (uint16_t order : {2, 20}) {
    for (uint32_t keys : {0u, 1u, 60u, 4000u}) {
      TempDir dir;
      IndexHandle ix(12, order, 12);
      ASSERT_EQ(ix.Open(dir.path() + "/MORQ.NDX"), 0);
      for (uint32_t i = 0; i < keys; ++i) {
        ASSERT_EQ(ix.Insert(TestKey(uint32_t(rng() % (keys * 2 + 1))), int32_t(i + 1)) % 2, 0);
      }
      SCOPED_TRACE(testing::Message() << "order " << order << ", keys " << keys);
      ExpectSameAsOneByOne(ix, Queries(keys, rng));
    }
  }
}

// An index of `keys` keys TestKey(i * step), record i + 1, of order d: grown
// key by key, or made level by level (packed, each level's nodes side by
// side in key order, as rebuild and compact leave it: the lookups read
// neighbours as one span).
void MakeIndex(const std::string& path, bool packed, uint16_t d, uint32_t keys, uint32_t step) {
  if (!packed) {
    IndexHandle build(12, d, 12);
    ASSERT_EQ(build.Open(path), 0);
    for (uint32_t i = 0; i < keys; ++i) ASSERT_EQ(build.Insert(TestKey(i * step), int32_t(i + 1)), 0);
    return;
  }
  std::map<std::string, uint32_t> sorted;
  for (uint32_t i = 0; i < keys; ++i) sorted.emplace(TestKey(i * step), i + 1);
  BuildKeys entries(12);
  for (auto& [key, record] : sorted) entries.Add(key, record);
  std::string bytes;
  ASSERT_TRUE(BuildIndexBytes(d, entries, bytes));
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST_P(FindBatch, DamagedNodesAnswerAsOneFindPerQuery) {
  std::mt19937 rng(5);
  for (int round = 0; round < 8; ++round) {
    TempDir dir;
    const std::string path = dir.path() + "/MORQ.NDX";
    ASSERT_NO_FATAL_FAILURE(MakeIndex(path, round % 2 == 1, 3, 800, 1));
    // Bytes of a few nodes changed: positions, counts, keys, children.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(0, std::ios::end);
    const long size = long(f.tellg());
    for (int hit = 0; hit < 3; ++hit) {
      f.seekp(16 + long(rng() % uint32_t(size - 16)));
      f.put(char(rng()));
    }
    f.close();
    IndexHandle ix(12, 3, 12);
    ASSERT_EQ(ix.Open(path), 0);
    SCOPED_TRACE(testing::Message() << "round " << round);
    ExpectSameAsOneByOne(ix, Queries(800, rng));
  }
}

TEST_P(FindBatch, ATooSmallHeightFactorIsTooDeepForEveryQuery) {
  TempDir dir;
  const std::string path = dir.path() + "/MORQ.NDX";
  {
    IndexHandle build(12, 2, 12);
    ASSERT_EQ(build.Open(path), 0);
    for (uint32_t i = 0; i < 500; ++i) ASSERT_EQ(build.Insert(TestKey(i), int32_t(i + 1)), 0);
  }
  IndexHandle ix(12, 2, 3);
  ASSERT_EQ(ix.Open(path), 0);
  std::mt19937 rng(3);
  ExpectSameAsOneByOne(ix, Queries(500, rng));
}

// Nodes read many at once from the page cache, with parts of the file out
// of it (a level then goes to the disk for the rest), and one a call
// ([index] io_uring = no): every answer as one find's. The eviction is the
// kernel's to grant; the answers must hold whichever pages it dropped.
// A packed index is read in spans of neighbours, of which the cache may
// hold only the first part.
TEST_P(FindBatch, APartlyEvictedIndexAnswersAsOneFindPerQuery) {
  for (bool packed : {false, true}) {
    TempDir dir;
    const std::string path = dir.path() + "/MORQ.NDX";
    std::mt19937 rng(17);
    ASSERT_NO_FATAL_FAILURE(MakeIndex(path, packed, 4, 6000, 7));
    for (int round = 0; round < 4; ++round) {
      BtreeRingReads(round != 3);
      const int fd = open(path.c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(fdatasync(fd), 0);
      const off_t size = lseek(fd, 0, SEEK_END);
      for (off_t at = off_t(round) * 8192; at < size; at += 3 * 8192)
        (void)posix_fadvise(fd, at, 8192, POSIX_FADV_DONTNEED);
      close(fd);
      IndexHandle ix(12, 4, 12);
      ASSERT_EQ(ix.Open(path), 0);
      SCOPED_TRACE(testing::Message() << (packed ? "packed" : "grown") << ", round " << round);
      ExpectSameAsOneByOne(ix, Queries(6000 * 7, rng));
    }
    BtreeRingReads(true);
  }
}

// The reads made together name the file through the ring's table, which
// holds it open: a closed index must not stay open there, with its lock.
TEST(FindBatchRing, AClosedIndexKeepsNoLock) {
  BtreeMapLimit(0);
  TempDir dir;
  const std::string path = dir.path() + "/MORQ.NDX";
  ASSERT_NO_FATAL_FAILURE(MakeIndex(path, true, 4, 6000, 7));
  std::mt19937 rng(23);
  {
    IndexHandle ix(12, 4, 12);
    ASSERT_EQ(ix.Open(path), 0);
    ASSERT_EQ(BtreeLock(ix.wa(), BtreeLockKind::Shared), 0);
    ExpectSameAsOneByOne(ix, Queries(6000 * 7, rng));
  }
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
  close(fd);
  BtreeMapLimit(UINT64_MAX);
}

INSTANTIATE_TEST_SUITE_P(Reads, FindBatch, ::testing::Values(UINT64_MAX, uint64_t(0)));

}  // namespace
