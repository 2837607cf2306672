// The node store against a model (a map of position to bytes and state):
// thousands of nodes through the table's growth and the store's bound, the
// clean ones it gives up gone for good, dirty ones never given up (past the
// bound too), clean ones dropped while dirty ones stay, dirty ones dropped
// or made clean, and the dirty nodes in position order; and the clock: a
// node found again keeps its slot while nodes read once come and go.
#include "index/node_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>

namespace {

struct Held {
  std::string bytes;
  bool dirty;
};

// Every dirty node of the model is held with its bytes; a clean one is
// held with its bytes or was given up (it leaves the model then). No more
// nodes are held than the bound, unless dirty ones alone pass it.
void ExpectSame(NodeStore& store, std::map<uint32_t, Held>& model, uint32_t S, const std::string& where) {
  size_t clean = 0, dirty = 0;
  for (auto it = model.begin(); it != model.end();) {
    const auto& [pos, h] = *it;
    bool d = false;
    const unsigned char* b = store.Find(pos, &d);
    if (!b && !h.dirty) {
      it = model.erase(it);
      continue;
    }
    ASSERT_NE(b, nullptr) << where << " pos " << pos;
    EXPECT_EQ(d, h.dirty) << where << " pos " << pos;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b), S), h.bytes) << where << " pos " << pos;
    ++(h.dirty ? dirty : clean);
    ++it;
  }
  EXPECT_EQ(store.CleanCount(), clean) << where;
  EXPECT_EQ(store.DirtyCount(), dirty) << where;
  EXPECT_LE(clean + dirty, std::max(store.Bound(), dirty)) << where;
  std::vector<NodeStore::DirtyNode> inOrder = store.DirtyInOrder();
  ASSERT_EQ(inOrder.size(), dirty) << where;
  auto it = inOrder.begin();
  for (const auto& [pos, h] : model) {
    if (!h.dirty) continue;
    EXPECT_EQ(it->pos, pos) << where;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(it->bytes), S), h.bytes) << where;
    ++it;
  }
}

TEST(NodeStoreTest, HoldsWhatAModelHoldsThroughGrowthBoundDropsAndCommits) {
  for (uint32_t S : {810u, 3u, 70000u}) {
    for (size_t bound : {size_t(0), size_t(40)}) {
      NodeStore store;
      store.Reset(S, bound);
      std::map<uint32_t, Held> model;
      std::mt19937 rng(S);
      auto add = [&](uint32_t pos, bool dirty) {
        std::string bytes(S, char('a' + rng() % 26));
        bytes[0] = char(pos);
        unsigned char* slot = store.Add(pos, dirty);
        if (!slot) {
          // Only a clean node is refused, and only when dirty ones fill the store.
          ASSERT_FALSE(dirty);
          ASSERT_GE(store.DirtyCount(), store.Bound());
          return;
        }
        std::memcpy(slot, bytes.data(), S);
        model[pos] = {bytes, dirty};
      };
      const uint32_t count = S > 1000 ? 40 : 5000;
      const std::string with = "S " + std::to_string(S) + ", bound " + std::to_string(bound);
      for (uint32_t round = 0; round < 3; ++round) {
        for (uint32_t i = 0; i < count; ++i) {
          const uint32_t pos = 16 + S * (rng() % (4 * count));
          bool d = false;
          if (store.Find(pos, &d)) {
            if (rng() % 3 == 0 && !d) {
              store.MarkDirty(pos);
              model[pos].dirty = true;
            }
            continue;
          }
          model.erase(pos);  // given up by the store
          add(pos, rng() % 4 == 0);
        }
        ExpectSame(store, model, S, with + ", filled, round " + std::to_string(round));
        EXPECT_EQ(store.Find(1), nullptr);  // never added
        store.DropClean();
        std::erase_if(model, [](const auto& e) { return !e.second.dirty; });
        ExpectSame(store, model, S, with + ", clean dropped, round " + std::to_string(round));
        if (round == 1) {
          store.DropDirty();
          model.clear();
        } else {
          store.CleanAll();
          for (auto& [pos, h] : model) h.dirty = false;
        }
        ExpectSame(store, model, S, with + ", after the end, round " + std::to_string(round));
      }
      store.Clear();
      model.clear();
      ExpectSame(store, model, S, with + ", cleared");
    }
  }
}

TEST(NodeStoreTest, ANodeFoundAgainStaysWhileNodesReadOnceGo) {
  const uint32_t S = 810;
  NodeStore store;
  store.Reset(S, 16);
  auto add = [&](uint32_t pos, bool dirty) {
    unsigned char* slot = store.Add(pos, dirty);
    ASSERT_NE(slot, nullptr) << pos;
    std::memset(slot, int(pos % 251), S);
  };
  const uint32_t hot = 16, dirtyOne = 16 + S;
  add(hot, false);
  add(dirtyOne, true);
  for (uint32_t i = 2; i < 500; ++i) {
    ASSERT_NE(store.Find(hot), nullptr) << "the node found each time went, at " << i;
    add(16 + S * i, false);
    EXPECT_LE(store.CleanCount() + store.DirtyCount(), 16u);
  }
  bool dirty = false;
  ASSERT_NE(store.Find(dirtyOne, &dirty), nullptr);
  EXPECT_TRUE(dirty);
  EXPECT_EQ(store.Find(16 + S * 2), nullptr);  // read once, long ago
  EXPECT_EQ(store.Find(16 + S * 499)[0], (16 + S * 499) % 251);
  // Dirty nodes pass the bound; a clean one then finds no room.
  store.Clear();
  for (uint32_t i = 0; i < 20; ++i) add(16 + S * i, true);
  EXPECT_EQ(store.DirtyCount(), 20u);
  EXPECT_EQ(store.Add(16 + S * 30, false), nullptr);
  store.CleanAll();
  EXPECT_EQ(store.CleanCount(), 16u);  // made clean, those past the bound go
  EXPECT_NE(store.Add(16 + S * 30, false), nullptr);  // a clean one gave up its slot
  EXPECT_EQ(store.CleanCount(), 16u);
}

}  // namespace
