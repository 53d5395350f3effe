// The draw pass's table of blocks at its level: it answers a block it
// holds, holds no more than its slots (the oldest given back), and empties
// itself, giving every node back, once another task has run or the nodes
// are over the quota, when a walk of the matrix might find otherwise.
#include "tests/viewer/frame/frame_test_support.h"
#include "tests/viewer/frame/raster/raster_fixture.h"

#include "runtime/scheduler/lthread.h"
#include "runtime/scheduler/task.h"
#include "viewer/frame/raster/luster_block_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using raster_test::Raster;

constexpr int kBlocks = luster_block_table::kSlots + 1;

std::uint32_t paint(int, int) { return colour_cell(10, 20, 30); }

// A row of kBlocks level-0 blocks, each found once through the look-up
// cache; answers their nodes in order.
std::vector<matrix_node*> fill(Raster& raster, luster_block_table* table, int count) {
  std::vector<matrix_node*> nodes;
  for (int k = 0; k < count; ++k) {
    luster_lookup_cache cache{};
    std::int32_t found = -1;
    EXPECT_EQ(get_mtx_data(&cache, &raster.entry, 0, k * 256 + 5, 7, &found), colour_cell(10, 20, 30));
    EXPECT_EQ(found, 0);
    nodes.push_back(cache.node);
    keep_in_block_table(table, &cache);
    EXPECT_EQ(cache.node, nullptr) << "the table takes the node over";
  }
  return nodes;
}

TEST(RasterBlockTable, AnswersHeldBlocksAndGivesBackTheOldest) {
  frame_test::start();
  ASSERT_TRUE(frame_test::in_task([] {
    Raster raster(kBlocks * 256, 256, 1, 1.0f);
    for (int k = 0; k < kBlocks; ++k) raster.put_node(0, k * 256, 0, paint);
    luster_block_table table;
    clear_block_table(&table);
    const std::vector<matrix_node*> nodes = fill(raster, &table, kBlocks);
    // The first block went out for the last; every other is held.
    EXPECT_EQ(nodes[0]->channel_lock_count, 0);
    for (int k = 1; k < kBlocks; ++k) EXPECT_EQ(nodes[k]->channel_lock_count, 1) << k;
    luster_lookup_cache cache{};
    EXPECT_FALSE(take_from_block_table(&table, &cache, 0, 10, 10));
    // Another level, or a pixel outside every block, is not answered.
    EXPECT_FALSE(take_from_block_table(&table, &cache, 1, 3 * 256 + 1, 10));
    EXPECT_FALSE(take_from_block_table(&table, &cache, 0, 3 * 256 + 1, 256));
    ASSERT_TRUE(take_from_block_table(&table, &cache, 0, 3 * 256 + 255, 255));
    EXPECT_EQ(cache.node, nodes[3]);
    EXPECT_EQ(cache.x0, 3 * 256);
    EXPECT_EQ(cache.x1, 4 * 256);
    EXPECT_EQ(cache.data[255 + 255 * 256], colour_cell(10, 20, 30));
    // Taken out: the table no longer answers it, the cache holds it.
    luster_lookup_cache again{};
    EXPECT_FALSE(take_from_block_table(&table, &again, 0, 3 * 256 + 1, 1));
    EXPECT_EQ(nodes[3]->channel_lock_count, 1);
    release_lookup_cache(&cache);
    for (int k = kBlocks - 1; k > 3; --k) {
      ASSERT_TRUE(take_from_block_table(&table, &again, 0, k * 256, 0)) << k;
      EXPECT_EQ(again.node, nodes[k]);
      keep_in_block_table(&table, &again);
    }
    release_block_table(&table);
    for (int k = 0; k < kBlocks; ++k) {
      EXPECT_EQ(nodes[k]->channel_lock_count, 0) << k;
      EXPECT_EQ(nodes[k]->lock_count, 0) << k;
    }
  }));
}

TEST(RasterBlockTable, EmptiesWhenTheMatrixMayHaveChanged) {
  frame_test::start();
  ASSERT_TRUE(frame_test::in_task([] {
    Raster raster(4 * 256, 256, 1, 1.0f);
    for (int k = 0; k < 4; ++k) raster.put_node(0, k * 256, 0, paint);
    struct Case {
      const char* name;
      bool switch_task, over_quota;
    };
    const Case cases[] = {{"nothing happened", false, false}, {"another task ran", true, false},
                          {"over the quota", false, true}};
    for (const Case& c : cases) {
      luster_block_table table;
      clear_block_table(&table);
      const std::vector<matrix_node*> nodes = fill(raster, &table, 4);
      const std::int32_t quota = total_ncache_size;
      if (c.switch_task) {
        const std::uint64_t before = LThread::SwitchCount();
        sleep_sec(0);
        ASSERT_NE(LThread::SwitchCount(), before) << "the test's yield let no other task run";
      }
      if (c.over_quota) total_ncache_size = nd_cnt - 1;
      luster_lookup_cache cache{};
      const bool answered = take_from_block_table(&table, &cache, 0, 2 * 256 + 9, 9);
      total_ncache_size = quota;
      const bool changed = c.switch_task || c.over_quota;
      EXPECT_EQ(answered, !changed) << c.name;
      // Emptied: every node given back, none answered afterwards.
      for (int k = 0; k < 4; ++k) {
        if (k != 2 || changed) {
          EXPECT_EQ(nodes[k]->channel_lock_count, changed ? 0 : 1) << c.name << " " << k;
        }
      }
      if (changed) {
        EXPECT_EQ(table.count, 0) << c.name;
      }
      release_lookup_cache(&cache);
      release_block_table(&table);
    }
  }));
}

}  // namespace
