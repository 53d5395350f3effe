// The size-class pool under the collected heap: alignment, reuse of freed
// blocks within their class, and the path for large blocks.
#include "lang/heap/heap_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace {

#if !defined(KELDAR_SANITIZE)
TEST(HeapPool, AFreedBlockIsReusedByTheNextOfItsClassOnly) {
  void* a = pool_alloc(40);
  ASSERT_NE(a, nullptr);
  pool_free(a, 40);
  // Same class (sizes round up to 16-byte steps), so the same block.
  void* b = pool_alloc(33);
  EXPECT_EQ(b, a);
  // Another class never takes it.
  pool_free(b, 33);
  void* c = pool_alloc(100);
  EXPECT_NE(c, a);
  pool_free(c, 100);
}

// The walk the heap's sweep makes: every block cut so far, once, in address
// order within a slab, those given back (even during the walk) included;
// large blocks are not in it.
TEST(HeapPool, TheWalkVisitsEveryCarvedBlockOnce) {
  std::vector<void*> made;
  for (int i = 0; i < 5000; ++i) made.push_back(pool_alloc(48));  // several slabs
  void* large = pool_alloc(kPoolMaxBlock + 1);
  std::set<void*> held(made.begin(), made.end());
  for (int i = 0; i < 5000; i += 3) {
    pool_free(made[i], 48);
    held.erase(made[i]);
  }
  struct walk_state {
    std::set<void*>* held;
    std::set<void*> seen;
    int repeats = 0;
    bool large_seen = false;
    void* large = nullptr;
    void* last = nullptr;
    int backwards = 0;
  } state;
  state.large = large;
  state.held = &held;
  pool_for_each_carved(
      [](void* block, void* argument) {
        auto* w = static_cast<walk_state*>(argument);
        if (!w->seen.insert(block).second) ++w->repeats;
        if (block == w->large) w->large_seen = true;
        if (w->last != nullptr && block < w->last && static_cast<char*>(w->last) - static_cast<char*>(block) < 64 * 1024)
          ++w->backwards;
        w->last = block;
        if (w->held->erase(block) == 1) pool_free(block, 48);  // allowed during the walk
      },
      &state);
  EXPECT_EQ(state.repeats, 0);
  EXPECT_FALSE(state.large_seen);
  for (void* block : made) EXPECT_TRUE(state.seen.count(block) == 1);
  EXPECT_EQ(state.backwards, 0);
  EXPECT_TRUE(held.empty());
  EXPECT_TRUE(pool_slab_sized(kPoolMaxBlock));

  // Slabs whose blocks are all back on the free list are passed over, so a
  // heap that was once large is not walked in full by every sweep.
  std::vector<void*> emptied;
  for (int i = 0; i < 2000; ++i) emptied.push_back(pool_alloc(200));
  for (void* block : emptied) pool_free(block, 200);
  std::set<void*> visited;
  pool_for_each_carved([](void* block, void* argument) { static_cast<std::set<void*>*>(argument)->insert(block); },
                       &visited);
  for (void* block : emptied) ASSERT_EQ(visited.count(block), 0u);
  EXPECT_FALSE(pool_slab_sized(kPoolMaxBlock + 1));
  pool_free(large, kPoolMaxBlock + 1);
}
#endif

TEST(HeapPool, BlocksOfEverySizeAreAlignedDistinctAndWritable) {
  std::vector<std::pair<void*, std::size_t>> blocks;
  std::set<void*> seen;
  for (std::size_t size = 1; size <= kPoolMaxBlock + 200; size += 7) {
    for (int copy = 0; copy < 50; ++copy) {
      void* p = pool_alloc(size);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << size;
      EXPECT_TRUE(seen.insert(p).second) << "handed out twice: size " << size;
      std::memset(p, static_cast<int>(size & 0xff), size);
      blocks.emplace_back(p, size);
    }
  }
  // Every block still holds what was written into it: none overlaps another.
  for (auto [p, size] : blocks) {
    auto* bytes = static_cast<unsigned char*>(p);
    EXPECT_EQ(bytes[0], size & 0xff);
    EXPECT_EQ(bytes[size - 1], size & 0xff);
    pool_free(p, size);
  }
}

}  // namespace
