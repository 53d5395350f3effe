/*
 * Runs LiveBlockSet beside a std::unordered_set through 200000 random inserts and erasures, then
 * compares membership over the whole address range, and checks the empty set separately.
 */
#include "runtime/memory/live_block_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_set>
#include <vector>

namespace keldar_test {
namespace {

// Makes distinct multiples of 16 that are never dereferenced; 0 would give null, so the random
// range starts at 1.
const void* address(std::uintptr_t n) { return reinterpret_cast<const void*>(n * 16); }

TEST(LiveBlockSet, AgreesWithAReferenceSetThroughGrowthAndErasure) {
  LiveBlockSet set;
  std::unordered_set<const void*> reference;
  std::mt19937 random(11);
  // A narrow address range makes long probe runs and many shifted erasures.
  std::uniform_int_distribution<std::uintptr_t> pick(1, 6000);
  for (int step = 0; step < 200000; ++step) {
    const void* block = address(pick(random));
    if (random() % 3 == 0) {
      EXPECT_EQ(set.erase(block), reference.erase(block) == 1);
    } else {
      // True is also expected for a block already present, so the result does not mean newly
      // added.
      ASSERT_TRUE(set.insert(block));
      reference.insert(block);
    }
  }
  EXPECT_EQ(set.size(), reference.size());
  for (std::uintptr_t n = 1; n <= 6000; ++n) {
    ASSERT_EQ(set.contains(address(n)), reference.count(address(n)) == 1) << n;
  }
}

TEST(LiveBlockSet, EmptySetHoldsNothing) {
  LiveBlockSet set;
  EXPECT_FALSE(set.contains(address(1)));
  EXPECT_FALSE(set.erase(address(1)));
  EXPECT_FALSE(set.contains(nullptr));
  EXPECT_EQ(set.size(), 0u);
}

}  // namespace
}  // namespace keldar_test
