// The node store against a model (a map of position to bytes and state):
// thousands of nodes through the table's growth, clean ones dropped while
// dirty ones stay, dirty ones dropped or made clean, and the dirty nodes in
// position order.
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

void ExpectSame(NodeStore& store, const std::map<uint32_t, Held>& model, uint32_t S,
                const std::string& where) {
  size_t clean = 0, dirty = 0;
  for (const auto& [pos, h] : model) {
    bool d = false;
    const unsigned char* b = store.Find(pos, &d);
    ASSERT_NE(b, nullptr) << where << " pos " << pos;
    EXPECT_EQ(d, h.dirty) << where << " pos " << pos;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b), S), h.bytes) << where << " pos " << pos;
    ++(h.dirty ? dirty : clean);
  }
  EXPECT_EQ(store.CleanCount(), clean) << where;
  EXPECT_EQ(store.DirtyCount(), dirty) << where;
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

TEST(NodeStoreTest, HoldsWhatAModelHoldsThroughGrowthDropsAndCommits) {
  for (uint32_t S : {810u, 3u, 70000u}) {
    NodeStore store;
    store.Reset(S);
    std::map<uint32_t, Held> model;
    std::mt19937 rng(S);
    auto add = [&](uint32_t pos, bool dirty) {
      std::string bytes(S, char('a' + rng() % 26));
      bytes[0] = char(pos);
      unsigned char* slot = store.Add(pos, dirty);
      ASSERT_NE(slot, nullptr);
      std::memcpy(slot, bytes.data(), S);
      model[pos] = {bytes, dirty};
    };
    const uint32_t count = S > 1000 ? 40 : 5000;
    for (uint32_t round = 0; round < 3; ++round) {
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t pos = 16 + S * (rng() % (4 * count));
        if (model.count(pos)) {
          if (rng() % 3 == 0 && !model[pos].dirty) {
            store.MarkDirty(pos);
            model[pos].dirty = true;
          }
          continue;
        }
        add(pos, rng() % 4 == 0);
      }
      ExpectSame(store, model, S, "filled, round " + std::to_string(round));
      EXPECT_EQ(store.Find(1), nullptr);  // never added
      store.DropClean();
      std::erase_if(model, [](const auto& e) { return !e.second.dirty; });
      ExpectSame(store, model, S, "clean dropped, round " + std::to_string(round));
      if (round == 1) {
        store.DropDirty();
        model.clear();
      } else {
        store.CleanAll();
        for (auto& [pos, h] : model) h.dirty = false;
      }
      ExpectSame(store, model, S, "after the end, round " + std::to_string(round));
    }
    store.Clear();
    model.clear();
    ExpectSame(store, model, S, "cleared");
  }
}

}  // namespace
