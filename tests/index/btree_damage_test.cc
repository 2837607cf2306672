// Damaged index files and failing reads and writes: every one gives its
// documented status, and nothing reads outside the buffers (run these under
// the sanitizers too).
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "index/btree_io.h"
#include "tests/index/index_fixture.h"

namespace {

// A three-level index of small nodes (K 4, d 2, S 58), its keys, and a key
// whose insertion splits a leaf, its parent and the root.
class DamageTest : public ::testing::Test {
  public:
  static constexpr uint16_t K = 4, D = 2, H = 9;
  static constexpr uint32_t S = 10 + 2 * D * (K + 8);
  TempDir dir;
  std::string path = dir.path() + "/D.NDX";
  std::vector<std::string> keys;
  std::string base;
  std::string rootSplitter;

  void SetUp() override {
    // Ascending keys until one makes a fourth level: the file before it is
    // the base, that key the one whose insertion splits a leaf, its parent
    // and the root.
    IndexHandle ix(K, D, H);
    ASSERT_EQ(ix.Open(path), 0);
    for (int i = 0; i < 1000; ++i) {
      std::string key = "K" + std::to_string(100 + i * 2);
      std::string before = dir.Read("D.NDX");
      ASSERT_EQ(ix.Insert(key, i + 1), 0);
      if (BtreeCheck(path).height == 4) {
        base = before;
        rootSplitter = key;
        break;
      }
      keys.push_back(key);
    }
    ix.Close();
    dir.Write("D.NDX", base);
    ASSERT_EQ(BtreeCheck(path).height, 3);
  }
  void TearDown() override { BtreeSetFaultHook(nullptr); }

  void Put32(std::string& b, size_t off, uint32_t v) {
    Put32Le(reinterpret_cast<unsigned char*>(b.data()) + off, v);
  }
  uint32_t Root(const std::string& b) { return U32At(b, 4); }
  uint32_t Left(const std::string& b, uint32_t node) { return U32At(b, node + 4); }

};

TEST_F(DamageTest, DamagedNodesGiveTheirStatus) {
  struct Case {
    const char* what;
    std::function<void(DamageTest&, std::string&)> damage;
    BtreeStatus find;    // status of a find that descends to the leaves
    BtreeStatus insert;  // status of an insert that needs a new node
  } cases[] = {
      {"count above 2d", [](DamageTest& t, std::string& b) { Put16Le(reinterpret_cast<unsigned char*>(b.data()) + t.Root(b) + 8, 5); }, 4, 4},
      {"count far above 2d", [](DamageTest& t, std::string& b) { Put16Le(reinterpret_cast<unsigned char*>(b.data()) + t.Root(b) + 8, 0xFFFF); }, 4, 4},
      {"child off the node grid", [](DamageTest& t, std::string& b) { t.Put32(b, t.Root(b) + 4, 17); }, 4, 4},
      {"child beyond the file", [](DamageTest& t, std::string& b) { t.Put32(b, t.Root(b) + 4, 16 + 1000 * S); }, 4, 4},
      {"child beyond 32-bit end", [](DamageTest& t, std::string& b) { t.Put32(b, t.Root(b) + 4, 0xFFFFFFF0u - (0xFFFFFFF0u - 16) % S); }, 4, 4},
      {"own position wrong", [](DamageTest& t, std::string& b) { t.Put32(b, t.Left(b, t.Root(b)), 16); }, 4, 4},
      {"child cycle to the root", [](DamageTest& t, std::string& b) { t.Put32(b, t.Left(b, t.Root(b)) + 4, t.Root(b)); }, 7, 7},
      {"root off the grid", [](DamageTest& t, std::string& b) { t.Put32(b, 4, 20); }, 4, 4},
      {"root beyond the file", [](DamageTest& t, std::string& b) { t.Put32(b, 4, uint32_t(16 + 5000 * S)); }, 4, 4},
  };
  for (const Case& c : cases) {
    std::string b = base;
    c.damage(*this, b);
    dir.Write("D.NDX", b);
    IndexHandle ix(K, D, H);
    ASSERT_EQ(ix.Open(path), 0) << c.what;
    std::string key = keys[0];
    int32_t rec = 0;
    EXPECT_EQ(ix.Find(4, key, rec), c.find) << c.what;
    EXPECT_EQ(ix.Insert("K000", 1), c.insert) << c.what;
    EXPECT_FALSE(BtreeCheck(path).ok) << c.what;
  }
}

TEST_F(DamageTest, DamagedFreeListOrEndGivesStatus6WhenANodeIsTaken) {
  const std::string split = rootSplitter;
  struct Case {
    const char* what;
    std::function<void(DamageTest&, std::string&)> damage;
  } cases[] = {
      {"free head off the grid", [](DamageTest& t, std::string& b) { t.Put32(b, 8, 30); }},
      {"free head beyond the file", [](DamageTest& t, std::string& b) { t.Put32(b, 8, 16 + 900 * S); }},
      {"free head is the root", [](DamageTest& t, std::string& b) { t.Put32(b, 8, t.Root(b)); }},
      {"end of file off the grid", [](DamageTest& t, std::string& b) { t.Put32(b, 0, U32At(b, 0) + 1); }},
      {"end of file at the 32-bit end", [](DamageTest& t, std::string& b) { t.Put32(b, 0, 0xFFFFFFF0u - (0xFFFFFFF0u - 16) % S); }},
      {"free node links to itself", [](DamageTest& t, std::string& b) {
         uint32_t at = uint32_t(b.size());
         b += std::string(S, '\0');
         t.Put32(b, at, at);
         t.Put32(b, at + 4, at);
         t.Put32(b, 8, at);
         t.Put32(b, 0, at + S);
       }},
  };
  for (const Case& c : cases) {
    std::string b = base;
    c.damage(*this, b);
    dir.Write("D.NDX", b);
    IndexHandle ix(K, D, H);
    ASSERT_EQ(ix.Open(path), 0) << c.what;
    EXPECT_EQ(ix.Insert(split, 1), 6) << c.what;
    EXPECT_FALSE(BtreeCheck(path).ok) << c.what;
  }
}

// Fails (or half does) the k-th read or write of an insertion that splits the
// root, for every k: reads while descending give 4, everything later 6.
TEST_F(DamageTest, EveryFailingCallOfARootSplitGivesItsStatus) {
  const std::string split = rootSplitter;
  for (BtreeFaultAction action : {BtreeFaultAction::Fail, BtreeFaultAction::Partial}) {
    int calls = 0;
    for (int k = 1;; ++k) {
      dir.Write("D.NDX", base);
      IndexHandle ix(K, D, H);
      ASSERT_EQ(ix.Open(path), 0);
      bool hit = false;
      FailNthReadOrWrite(k, action, hit);
      BtreeStatus st = ix.Insert(split, 5);
      BtreeSetFaultHook(nullptr);
      if (!hit) {
        EXPECT_EQ(st, 0);
        calls = k - 1;
        break;
      }
      EXPECT_EQ(st, k <= 3 ? 4 : 6) << "k " << k;
      // Whatever was left, the check and later calls stay inside the file.
      (void)BtreeCheck(path);
      std::string key = keys[5];
      int32_t rec = 0;
      BtreeStatus f = ix.Find(4, key, rec);
      EXPECT_TRUE(f == 0 || f == 1 || f == 4 || f == 6) << f;
      ASSERT_LT(k, 100);
    }
    // Three reads down and two on the way up (the leaf is still in the
    // current buffer); lower half, upper half and header for each of the
    // three splits; the new root and the header.
    EXPECT_EQ(calls, 3 + 2 + 3 * 3 + 2);
  }
}

TEST_F(DamageTest, FailingReadWhileSteppingGives6) {
  // A key just above the last one of the leftmost leaf: its successor is the
  // first key of that leaf's parent, which stepping reads (the 4th read).
  const uint32_t mid = Left(base, Root(base)), leaf = Left(base, mid);
  const uint16_t count = U16At(base, leaf + 8);
  std::string probe = base.substr(leaf + 10 + (count - 1) * (K + 8), K);
  probe.back() = char(probe.back() + 1);
  const std::string successor = base.substr(mid + 10, K);
  IndexHandle ix(K, D, H);
  ASSERT_EQ(ix.Open(path), 0);
  int seen = 0;
  BtreeSetFaultHook([&](const BtreeIoEvent& e) {
    return e.kind == BtreeIoKind::Read && ++seen == 4 ? BtreeFaultAction::Fail : BtreeFaultAction::Proceed;
  });
  std::string key = probe;
  int32_t rec = 0;
  EXPECT_EQ(ix.Find(K, key, rec), 6);
  BtreeSetFaultHook(nullptr);
  // Without the fault the step reaches the successor, which begins differently.
  EXPECT_EQ(ix.Find(K, key, rec), 1);
  key = successor;
  EXPECT_EQ(ix.Find(K, key, rec), 0);
}

// Every truncation and many random byte changes of a valid file: the
// operations give statuses, the check gives a report, nothing crashes.
TEST_F(DamageTest, TruncatedAndScrambledFilesNeverCrash) {
  std::mt19937 rng(7);
  auto exercise = [&](const std::string& bytes) {
    dir.Write("D.NDX", bytes);
    (void)BtreeCheck(path);
    IndexHandle ix(K, D, H);
    if (ix.Open(path) != 0) return;
    for (int i = 0; i < 4; ++i) {
      std::string key = keys[rng() % keys.size()];
      int32_t rec = 0;
      BtreeStatus f = ix.Find(uint16_t(1 + rng() % K), key, rec);
      EXPECT_TRUE(f >= 0 && f <= 7 && f != 2 && f != 3 && f != 5) << f;
      BtreeStatus s = ix.Insert("K" + std::to_string(rng() % 300), 1);
      EXPECT_TRUE(s == 0 || s == 2 || s == 4 || s == 6 || s == 7) << s;
    }
    BtreeStatus st = 0;
    int visits = 0;
    BtreeForEach(ix.wa(), "K", [&](std::string_view, int32_t) { return ++visits < 1000; }, st);
  };
  for (size_t len = 0; len < base.size(); ++len) exercise(base.substr(0, len));
  for (int round = 0; round < 1500; ++round) {
    std::string b = base;
    int flips = 1 + int(rng() % 6);
    for (int i = 0; i < flips; ++i) b[rng() % b.size()] = char(rng());
    exercise(b);
  }
}

TEST_F(DamageTest, CheckReportsEachKindOfDamage) {
  struct Case {
    const char* what;
    std::function<void(DamageTest&, std::string&)> damage;
    const char* problem;
  } cases[] = {
      {"keys out of order", [](DamageTest& t, std::string& b) { b[t.Left(b, t.Left(b, t.Root(b))) + 10] = 'Z'; }, "does not follow"},
      {"key above its parent's", [](DamageTest& t, std::string& b) { b[t.Left(b, t.Left(b, t.Root(b))) + 10 + 12] = 'Z'; }, "not below"},
      {"orphan node", [](DamageTest&, std::string& b) { b += std::string(S, '\0'); Put32Le(reinterpret_cast<unsigned char*>(b.data()), uint32_t(b.size())); }, "neither in the tree"},
      {"under-full node", [](DamageTest& t, std::string& b) { Put16Le(reinterpret_cast<unsigned char*>(b.data()) + t.Left(b, t.Left(b, t.Root(b))) + 8, 1); }, "fewer than"},
      {"end beyond the file", [](DamageTest& t, std::string& b) { t.Put32(b, 0, uint32_t(b.size() + S)); }, "beyond the file"},
      {"free list into the tree", [](DamageTest& t, std::string& b) { t.Put32(b, 8, t.Left(b, t.Root(b))); }, "second time"},
  };
  for (const Case& c : cases) {
    std::string b = base;
    c.damage(*this, b);
    dir.Write("D.NDX", b);
    BtreeCheckReport r = BtreeCheck(path);
    EXPECT_FALSE(r.ok) << c.what;
    if (r.ok) continue;
    bool named = false;
    for (const std::string& p : r.problems) named |= p.find(c.problem) != std::string::npos;
    EXPECT_TRUE(named) << c.what << ": " << (r.problems.empty() ? "" : r.problems[0]);
  }
  BtreeCheckReport good = BtreeCheck(dir.path() + "/MISSING.NDX");
  EXPECT_FALSE(good.ok);
}

TEST(BtreeCheckTest, HeadersOfHugeNodesAreReportedNotAllocated) {
  // K and d of 57054 would make nodes of 6.5 GB (more than 32 bits count).
  TempDir dir;
  std::string b(16, '\0');
  auto* p = reinterpret_cast<unsigned char*>(b.data());
  Put32Le(p, 16);
  Put32Le(p + 4, 16);
  Put16Le(p + 12, 0xDEDE);
  Put16Le(p + 14, 0xDEDE);
  dir.Write("H.NDX", b + std::string(100, '\xDE'));
  BtreeCheckReport r = BtreeCheck(dir.path() + "/H.NDX");
  EXPECT_FALSE(r.ok);
  ASSERT_FALSE(r.problems.empty());
  EXPECT_NE(r.problems[0].find("root position 16"), std::string::npos) << r.problems[0];
  // The same header before an empty tree is a valid, empty index.
  Put32Le(p + 4, 0);
  dir.Write("H.NDX", b);
  EXPECT_TRUE(BtreeCheck(dir.path() + "/H.NDX").ok);
}

TEST_F(DamageTest, CheckDescribesAValidFile) {
  BtreeCheckReport r = BtreeCheck(path);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.keys, keys.size());
  EXPECT_EQ(r.height, 3);
  EXPECT_EQ(r.keyLength, K);
  EXPECT_EQ(r.order, D);
  EXPECT_EQ(r.fileBytes, base.size());
  EXPECT_EQ(r.nodes, (base.size() - 16) / S);
  EXPECT_GT(r.fill, 0.5);
}

}  // namespace
