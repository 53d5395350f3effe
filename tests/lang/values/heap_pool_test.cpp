// The size-class pool under the collected heap: alignment, reuse of freed
// blocks within their class, and the path for large blocks.
#include "lang/heap_pool.h"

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
