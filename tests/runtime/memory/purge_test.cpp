// Purge levels, the choice of the entry and the purge loop, driven directly.
#include "runtime/memory/d_alloc.h"
#include "runtime/memory/d_alloc_purge.h"

#include <gtest/gtest.h>

#include <vector>

namespace keldar_test {
namespace {

// Drives the purge logic without the runtime or its tasks: the levels computed from a budget, the
// choice among list entries, and the loop that asks entries until the used total reaches a target.
// Fake entries answer from globals because the check and purge callbacks carry no context pointer.
// The loop tests share one registered entry backed by g_cache, which is refilled before each test
// and emptied after it.
TEST(PurgeLevels, AreHalfAndThirdOfTheRoomAbove25MiB) {
  struct Case {
    std::int64_t budget, start, target;
  } cases[] = {
      {1073741824, 523763712, 349175808},  // 1 GiB
      {26214400, 0, 0},                    // nothing above the reserve
      {26214400 + 6, 3, 2},
      {std::int64_t{8} << 30, 4281860096, 2854573397},  // beyond 32 bits
  };
  for (const auto& c : cases) {
    mem_purge_levels levels = purge_levels_for(c.budget);
    EXPECT_EQ(levels.start, c.start) << c.budget;
    EXPECT_EQ(levels.target, c.target) << c.budget;
  }
}

// Entries whose check answers are set per case.
struct FakeEntry {
  int answer;
  std::int32_t cost;
};
FakeEntry g_fake[3];
// One instance per index gives each list entry a function of its own that reads its own slot.
template <int I>
int fake_check(std::int32_t* cost) {
  *cost = g_fake[I].cost;
  return g_fake[I].answer;
}
void no_purge(std::int64_t) {}

TEST(PurgeChoice, TakesTheCheapestEntryThatCanPurgeFirstAmongEquals) {
  mem_purge entries[3] = {{&fake_check<0>, &no_purge, nullptr},
                          {&fake_check<1>, &no_purge, nullptr},
                          {&fake_check<2>, &no_purge, nullptr}};
  entries[0].next = &entries[1];
  entries[1].next = &entries[2];
  struct Case {
    FakeEntry fakes[3];
    int expected;  // index, -1 for none
  } cases[] = {
      {{{0, 5}, {0, 2}, {0, 9}}, 1},
      {{{0, 2}, {0, 2}, {0, 2}}, 0},
      {{{1, 0}, {0, 7}, {0, 7}}, 1},  // a busy entry is skipped however cheap
      {{{0, -3}, {0, 0}, {0, 1}}, 0},
      {{{1, 0}, {2, 0}, {-1, 0}}, -1},
  };
  // An answer of 0 means the entry can purge; any other value, negative ones included, rules it
  // out. Costs are signed, so -3 beats 0, and on a tie the earlier entry wins.
  for (const auto& c : cases) {
    for (int i = 0; i < 3; ++i) g_fake[i] = c.fakes[i];
    mem_purge* chosen = cheapest_mem_purge(&entries[0]);
    EXPECT_EQ(chosen, c.expected < 0 ? nullptr : &entries[c.expected]) << "case expecting " << c.expected;
  }
  EXPECT_EQ(cheapest_mem_purge(nullptr), nullptr);
}

// A cache of blocks that the registered entry gives back one per call.
struct TestCache {
  bool enabled = false;
  bool gives_back = true;
  std::vector<void*> blocks;
  std::vector<std::int64_t> asked;
};
TestCache g_cache;

int cache_check(std::int32_t* cost) {
  // Refusing while disabled or empty keeps the registered entry harmless between tests, and means
  // cache_purge finds a block to take.
  if (!g_cache.enabled || g_cache.blocks.empty()) return 1;
  *cost = 0;
  return 0;
}

void cache_purge(std::int64_t bytes) {
  // Recorded before the early return, so a purge that frees nothing still counts as asked.
  g_cache.asked.push_back(bytes);
  if (!g_cache.gives_back) return;
  xx_d_f_ree(g_cache.blocks.back(), "purge_test", 1);
  g_cache.blocks.pop_back();
}

class PurgeLoop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static because the entry stays linked in the allocator's list after this function returns.
    static mem_purge entry{&cache_check, &cache_purge, nullptr};
    set_mem_purge(&entry);
  }
  void SetUp() override {
    g_cache = TestCache{};
    for (int i = 0; i < 10; ++i) g_cache.blocks.push_back(xx_d_alloc(10000, "purge_cache.c", 1));
    g_cache.enabled = true;
  }
  void TearDown() override {
    g_cache.enabled = false;
    for (void* block : g_cache.blocks) xx_d_f_ree(block, "purge_test", 2);
    g_cache.blocks.clear();
  }
};

TEST_F(PurgeLoop, RegisteredEntryIsAtTheHead) {
  ASSERT_NE(mem_purge_list(), nullptr);
  EXPECT_EQ(mem_purge_list()->check, &cache_check);
}

TEST_F(PurgeLoop, PurgesUntilTheTotalIsAtTheTarget) {
  std::int64_t used = get_d_used_memory();
  // Three blocks give back 30048 bytes, which is too little; the fourth makes it 40064. Each
  // request is a third of what is still above the target: 11666, 8328, 4989, then 1650.
  std::int64_t target = used - 35000;  // four blocks of 10016 bytes must go
  purge_down_to(used, target);
  EXPECT_EQ(g_cache.blocks.size(), 6u);
  EXPECT_LE(get_d_used_memory(), target);
  ASSERT_EQ(g_cache.asked.size(), 4u);
  EXPECT_EQ(g_cache.asked[0], 35000 / 3);
  EXPECT_EQ(g_cache.asked[1], (35000 - 10016) / 3);
}

TEST_F(PurgeLoop, NothingHappensAtOrBelowTheTarget) {
  purge_down_to(get_d_used_memory(), get_d_used_memory());
  EXPECT_TRUE(g_cache.asked.empty());
}

TEST_F(PurgeLoop, StopsWhenNoEntryCanPurge) {
  std::int64_t used = get_d_used_memory();
  // The ten blocks are worth 100160 bytes in all, so the target stays out of reach and the loop
  // ends once the check refuses.
  purge_down_to(used, used - 1000000);  // more than the cache holds
  EXPECT_TRUE(g_cache.blocks.empty());
  EXPECT_EQ(g_cache.asked.size(), 10u);
}

TEST_F(PurgeLoop, AnEntryThatGivesNothingBackIsNotAskedAgainAtOnce) {
  g_cache.gives_back = false;
  std::int64_t used = get_d_used_memory();
  // The check keeps answering that it can purge, so the loop has to stop on the unchanged total or
  // it would ask forever.
  purge_down_to(used, used - 35000);
  EXPECT_EQ(g_cache.asked.size(), 1u);
}

}  // namespace
}  // namespace keldar_test
