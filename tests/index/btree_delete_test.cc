// Deletion: random inserts and deletes checked against std::set and the
// structure check across close and reopen; the free list feeding later
// insertions; the shape left by deletions; and a failing read or write at
// every step of a deletion that merges up to the root.
#include "index/btree_delete.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "index/btree_io.h"
#include "tests/index/index_fixture.h"

namespace {

struct Shape {
  uint16_t k, d, h;
  int rounds, perRound;
  uint32_t alphabet;
};

class BtreeDeleteModelTest : public ::testing::TestWithParam<Shape> {};

std::string RandomKey(std::mt19937& rng, uint16_t k, uint32_t alphabet) {
  std::string key;
  for (size_t i = 0; i < k; ++i) key += char('0' + rng() % alphabet);
  return key;
}

TEST_P(BtreeDeleteModelTest, MatchesASetAcrossReopen) {
  const Shape s = GetParam();
  TempDir dir;
  const std::string path = dir.path() + "/MODEL.NDX";
  std::mt19937 rng(777 + s.d);
  std::map<std::string, int32_t> model;
  for (int round = 0; round < s.rounds; ++round) {
    IndexHandle ix(s.k, s.d, s.h);
    ASSERT_EQ(ix.Open(path), 0);
    // Rounds that grow the tree alternate with rounds that shrink it to nothing.
    const int insertPercent = round % 3 == 2 ? 20 : 65;
    for (int i = 0; i < s.perRound; ++i) {
      std::string key = RandomKey(rng, s.k, s.alphabet);
      if (int(rng() % 100) < insertPercent) {
        int32_t rec = int32_t(rng());
        BtreeStatus st = ix.Insert(key, rec);
        ASSERT_EQ(st, model.count(key) ? 2 : 0) << key;
        model.emplace(key, rec);
      } else {
        // Half of the deletions take a key that is there.
        if (!model.empty() && rng() % 2) {
          auto it = model.lower_bound(key);
          if (it == model.end()) it = model.begin();
          key = it->first;
        }
        BtreeStatus st = BtreeDelete(ix.wa(), key);
        ASSERT_EQ(st, model.erase(key) ? 0 : 1) << key;
      }
    }
    ASSERT_EQ(ix.Close(), 0);
    BtreeCheckReport r = BtreeCheck(path);
    ASSERT_TRUE(r.ok) << r.problems[0];
    ASSERT_EQ(r.keys, model.size());
    ASSERT_EQ(r.keys == 0, r.height == 0);
  }
  IndexHandle ix(s.k, s.d, s.h);
  ASSERT_EQ(ix.Open(path), 0);
  auto it = model.begin();
  bool inOrder = true;
  BtreeStatus status = 99;
  BtreeForEach(ix.wa(), "", [&](std::string_view key, int32_t rec) {
    inOrder = inOrder && it != model.end() && key == it->first && rec == it->second;
    ++it;
    return inOrder;
  }, status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(inOrder && it == model.end());
  // Emptied completely, the tree has no root and every node is free.
  for (const auto& [key, rec] : model) ASSERT_EQ(BtreeDelete(ix.wa(), key), 0) << key;
  ASSERT_EQ(ix.Close(), 0);
  BtreeCheckReport r = BtreeCheck(path);
  ASSERT_TRUE(r.ok) << r.problems[0];
  EXPECT_EQ(r.keys, 0u);
  EXPECT_EQ(r.nodes, 0u);
  EXPECT_EQ(U32At(dir.Read("MODEL.NDX"), 4), 0u);
}

INSTANTIATE_TEST_SUITE_P(Shapes, BtreeDeleteModelTest,
                         ::testing::Values(Shape{12, 20, 9, 6, 4000, 10}, Shape{4, 2, 12, 6, 1500, 10},
                                           Shape{2, 1, 12, 6, 300, 12}));

// Nodes freed by deletions are taken again by insertions before the file
// grows, and the tree then has the same shape as one that never lost a key.
TEST(BtreeDeleteTest, FreedNodesAreReusedBeforeTheFileGrows) {
  TempDir dir;
  const std::string path = dir.path() + "/R.NDX";
  IndexHandle ix;
  ASSERT_EQ(ix.Open(path), 0);
  for (uint32_t n = 0; n < 3000; ++n) ASSERT_EQ(ix.Insert(TestKey(n), int32_t(n)), 0);
  const uint32_t eof = U32At(dir.Read("R.NDX"), 0);
  for (uint32_t n = 0; n < 2500; ++n) ASSERT_EQ(BtreeDelete(ix.wa(), TestKey(n)), 0);
  BtreeCheckReport mid = BtreeCheck(path);
  ASSERT_TRUE(mid.ok) << mid.problems[0];
  EXPECT_GT(mid.freeNodes, 0u);
  EXPECT_EQ(U32At(dir.Read("R.NDX"), 0), eof);
  for (uint32_t n = 0; n < 2500; ++n) ASSERT_EQ(ix.Insert(TestKey(n), int32_t(n)), 0);
  ASSERT_EQ(ix.Close(), 0);
  BtreeCheckReport r = BtreeCheck(path);
  ASSERT_TRUE(r.ok) << r.problems[0];
  EXPECT_EQ(r.keys, 3000u);
  // The file grew only once the free list was used up.
  EXPECT_TRUE(r.freeNodes == 0 || U32At(dir.Read("R.NDX"), 0) == eof);
  EXPECT_LT(r.freeNodes, mid.freeNodes);
}

// A key given short is the key filled with blanks, as for insertion; a key
// that differs in one byte is another key.
TEST(BtreeDeleteTest, KeysAreMatchedExactly) {
  TempDir dir;
  IndexHandle ix;
  ASSERT_EQ(ix.Open(dir.path() + "/E.NDX"), 0);
  ASSERT_EQ(ix.Insert("1A2B3C4D", 1), 0);
  ASSERT_EQ(ix.Insert("1A2B3C4D0001", 2), 0);
  EXPECT_EQ(BtreeDelete(ix.wa(), "1A2B3C4D0000"), 1);
  EXPECT_EQ(BtreeDelete(ix.wa(), "1a2b3c4d0001"), 1);
  EXPECT_EQ(BtreeDelete(ix.wa(), "1A2B3C4D"), 0);
  EXPECT_EQ(BtreeDelete(ix.wa(), "1A2B3C4D    "), 1);
  EXPECT_EQ(BtreeDelete(ix.wa(), "1A2B3C4D0001XYZ"), 0);  // cut to 12
  std::vector<uint16_t> closed(ix.wa().size(), 0);
  EXPECT_EQ(BtreeDelete(closed, "1A2B3C4D0001"), 4);
}

// Order 2, three levels, every node at its minimum: deleting the smallest key
// merges at every level and drops the root. Each read or write of that
// deletion fails in turn: a read while descending gives 4, any later failure 6,
// and the call never reads or writes outside the file.
TEST(BtreeDeleteTest, EveryFailingCallOfAMergeToTheRootGivesItsStatus) {
  TempDir dir;
  const std::string path = dir.path() + "/M.NDX";
  auto build = [&] {
    std::remove(path.c_str());
    IndexHandle ix(4, 2, 9);
    EXPECT_EQ(ix.Open(path), 0);
    // Ascending inserts leave lower halves of d entries; deleting the upper
    // keys again brings the right edge down to d too.
    for (int n = 0; n < 17; ++n) EXPECT_EQ(ix.Insert(std::to_string(1000 + n), n), 0);
    EXPECT_EQ(ix.Close(), 0);
    return dir.Read("M.NDX");
  };
  const std::string base = build();
  BtreeCheckReport before = BtreeCheck(path);
  ASSERT_TRUE(before.ok);
  ASSERT_EQ(before.height, 3);
  for (BtreeFaultAction action : {BtreeFaultAction::Fail, BtreeFaultAction::Partial}) {
    int calls = 0;
    for (int k = 1;; ++k) {
      dir.Write("M.NDX", base);
      IndexHandle ix(4, 2, 9);
      ASSERT_EQ(ix.Open(path), 0);
      bool hit = false;
      FailNthReadOrWrite(k, action, hit);
      BtreeStatus st = BtreeDelete(ix.wa(), "1000");
      BtreeSetFaultHook(nullptr);
      if (!hit) {
        ASSERT_EQ(st, 0);
        calls = k - 1;
        break;
      }
      EXPECT_EQ(st, k <= 3 ? 4 : 6) << "k " << k;
      (void)BtreeCheck(path);
      std::string key = "1005";
      int32_t rec = 0;
      BtreeStatus f = ix.Find(4, key, rec);
      EXPECT_TRUE(f == 0 || f == 1 || f == 4 || f == 6) << f;
      ASSERT_LT(k, 100);
    }
    EXPECT_GT(calls, 6);
    BtreeCheckReport after = BtreeCheck(path);
    ASSERT_TRUE(after.ok) << after.problems[0];
    EXPECT_EQ(after.keys, 16u);
    EXPECT_LT(after.height, before.height);
    EXPECT_GT(after.freeNodes, 0u);
  }
}

}  // namespace
