// BtreeForEach: keys with a prefix in key order, early stop, refusals.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/index/index_fixture.h"

namespace {

// Inserts 4000 keys and compares each prefix walk with a plain scan of the same keys in a
// std::set, whose order is the order the walk must keep.
TEST(BtreeForEachTest, VisitsTheKeysWithThePrefixInOrder) {
  TempDir dir;
  IndexHandle ix;
  ASSERT_EQ(ix.Open(dir.path() + "/MORQ.NDX"), 0);
  std::set<std::string> all;
  for (uint32_t i = 0; i < 4000; ++i) {
    // The suffix runs from 1000 to 4999, so keys stay 12 characters long and differ. Each
    // 8-character head is shared by ten of them, such as i = 7, 407, ... 3607.
    std::string k = TestKey(i % 400).substr(0, 8) + std::to_string(1000 + i);
    if (all.insert(k).second) {
      ASSERT_EQ(ix.Insert(k, int32_t(i)), 0);
    }
  }
  // These match everything, ten keys, a shorter and possibly wider head, nothing (the heads are
  // hex digits), and exactly the key of i = 9.
  for (std::string prefix : {std::string(""), TestKey(7).substr(0, 8), TestKey(7).substr(0, 3),
                             std::string("ZZZ"), TestKey(9).substr(0, 8) + "1009"}) {
    std::vector<std::string> expected, got;
    for (const std::string& k : all) {
      if (k.compare(0, prefix.size(), prefix) == 0) expected.push_back(k);
    }
    BtreeStatus status = 99;
    BtreeForEach(ix.wa(), prefix, [&](std::string_view key, int32_t) {
      got.emplace_back(key);
      return true;
    }, status);
    EXPECT_EQ(status, 0) << prefix;
    EXPECT_EQ(got, expected) << prefix;
  }
}

TEST(BtreeForEachTest, StopsWhenTheVisitSaysSoAndRefusesLongPrefixes) {
  TempDir dir;
  IndexHandle ix;
  ASSERT_EQ(ix.Open(dir.path() + "/MORQ.NDX"), 0);
  BtreeStatus status = 99;
  int visits = 0;
  BtreeForEach(ix.wa(), "", [&](std::string_view, int32_t) { return ++visits, true; }, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(visits, 0);
  for (uint32_t i = 0; i < 500; ++i) ASSERT_EQ(ix.Insert(TestKey(i), int32_t(i)), 0);
  // The tenth visit returns false and ends the walk, which still counts as success.
  BtreeForEach(ix.wa(), "", [&](std::string_view, int32_t) { return ++visits < 10; }, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(visits, 10);
  // Thirteen characters exceed the 12-character key.
  BtreeForEach(ix.wa(), "0123456789ABC", [&](std::string_view, int32_t) { return true; }, status);
  EXPECT_EQ(status, 4);
  std::vector<uint16_t> notOpen(ix.wa().size(), 0);
  BtreeForEach(notOpen, "", [&](std::string_view, int32_t) { return true; }, status);
  EXPECT_EQ(status, 4);
}

}  // namespace
