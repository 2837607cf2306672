// Random inserts and finds checked against std::set and the structure check,
// across close and reopen, for a small and the system's node shape.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/index/index_fixture.h"

namespace {

struct Shape {
  uint16_t k, d, h;
  int rounds, perRound;
};

class BtreeModelTest : public ::testing::TestWithParam<Shape> {};

std::string RandomKey(std::mt19937& rng, uint16_t k, uint32_t alphabet) {
  std::string key;
  std::uniform_int_distribution<int> c(0, int(alphabet) - 1);
  // Short keys now and then: stored filled up with blanks.
  size_t len = rng() % 8 == 0 ? size_t(rng() % k) : k;
  for (size_t i = 0; i < len; ++i) key += char('0' + c(rng));
  return key;
}

TEST_P(BtreeModelTest, MatchesASetAcrossReopen) {
  const Shape s = GetParam();
  TempDir dir;
  const std::string path = dir.path() + "/MODEL.NDX";
  std::mt19937 rng(12345 + s.d);
  std::map<std::string, int32_t> model;  // stored key (filled to K) -> record
  auto stored = [&](std::string key) {
    key.resize(s.k, ' ');
    return key;
  };
  for (int round = 0; round < s.rounds; ++round) {
    IndexHandle ix(s.k, s.d, s.h);
    ASSERT_EQ(ix.Open(path), 0);
    for (int i = 0; i < s.perRound; ++i) {
      std::string key = RandomKey(rng, s.k, s.k == 1 ? 40 : 10);
      int32_t rec = int32_t(rng());
      int32_t given = rec;
      BtreeStatus st = ix.Insert(key, rec, true);
      auto it = model.find(stored(key));
      if (it == model.end()) {
        ASSERT_EQ(st, 0) << key;
        model[stored(key)] = given;
      } else {
        ASSERT_EQ(st, 2) << key;
        ASSERT_EQ(rec, it->second);
      }
      // A find by a random prefix gives the smallest key with it.
      std::string probe = RandomKey(rng, s.k, s.k == 1 ? 40 : 10);
      uint16_t prefix = uint16_t(rng() % (s.k + 1));
      size_t n = std::min<size_t>(probe.size(), prefix);
      std::string lowKey = probe.substr(0, n);
      auto lb = model.lower_bound(lowKey);
      bool expectFound = n > 0 && lb != model.end() && lb->first.compare(0, n, lowKey) == 0;
      std::string got = probe;
      int32_t found = -7;
      ASSERT_EQ(ix.Find(prefix, got, found), expectFound ? 0 : 1) << probe << " " << prefix;
      if (expectFound) {
        ASSERT_EQ(got, lb->first);
        ASSERT_EQ(found, lb->second);
      }
    }
    ASSERT_EQ(ix.Close(), 0);
    // The structure check hands over every key with its record, in key order.
    std::vector<std::pair<std::string, int32_t>> walked;
    BtreeCheckReport r = BtreeCheck(path, [&](std::string_view key, int32_t rec) {
      walked.emplace_back(std::string(key), rec);
    });
    ASSERT_TRUE(r.ok) << r.problems[0];
    ASSERT_EQ(r.keys, model.size());
    const std::vector<std::pair<std::string, int32_t>> inOrder(model.begin(), model.end());
    ASSERT_EQ(walked, inOrder);
  }
  // Every key is there, in order, through BtreeForEach.
  IndexHandle ix(s.k, s.d, s.h);
  ASSERT_EQ(ix.Open(path), 0);
  auto it = model.begin();
  BtreeStatus status = 99;
  bool inOrder = true;
  BtreeForEach(ix.wa(), "", [&](std::string_view key, int32_t rec) {
    if (it == model.end() || key != it->first || rec != it->second) inOrder = false;
    ++it;
    return inOrder;
  }, status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(inOrder);
  EXPECT_TRUE(it == model.end());
}

INSTANTIATE_TEST_SUITE_P(Shapes, BtreeModelTest,
                         ::testing::Values(Shape{12, 20, 9, 6, 2500}, Shape{4, 2, 12, 5, 600},
                                           Shape{1, 1, 9, 3, 30}));

}  // namespace
