// The key memory of the trees: blocks of every size keep their bytes apart
// from each other, come back for reuse, and large tables are zeroed.
#include "store/tree/key_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace keldar_test {
namespace {

struct held {
  unsigned char* block;
  std::size_t size;
  unsigned char fill;
};

TEST(KeyMemoryTest, BlocksOfEverySizeKeepTheirBytes) {
  // Sizes around each edge: the smallest, size-class steps, the largest
  // pooled block and the first one past it.
  const std::size_t sizes[] = {0, 1, 4, 23, 24, 25, 56, 57, 300, 4087, 4088, 4089, 10000, 70000};
  std::vector<held> blocks;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t size : sizes) {
      const auto fill = static_cast<unsigned char>(blocks.size() * 37 + 1);
      unsigned char* block = key_memory_alloc(size);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 8, 0u) << size;
      std::memset(block, fill, size);
      blocks.push_back({block, size, fill});
    }
  }
  for (const held& each : blocks) {
    for (std::size_t i = 0; i < each.size; ++i) ASSERT_EQ(each.block[i], each.fill) << each.size << " at " << i;
  }
  for (const held& each : blocks) key_memory_free(each.block);
  key_memory_free(nullptr);
}

TEST(KeyMemoryTest, AFreedBlockIsReusedForItsSizeClass) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer build gives every key a block of its own";
#else
  unsigned char* first = key_memory_alloc(300);
  key_memory_free(first);
  unsigned char* again = key_memory_alloc(290);
  EXPECT_EQ(again, first);
  unsigned char* other = key_memory_alloc(290);
  EXPECT_NE(other, first);
  key_memory_free(again);
  key_memory_free(other);
#endif
}

TEST(KeyMemoryTest, HugePageTablesAreZeroedAndWritable) {
  for (std::size_t bytes : {std::size_t{64}, std::size_t{3} << 20, (std::size_t{4} << 20) + 8}) {
    auto* table = static_cast<unsigned char*>(huge_pages_map(bytes));
    ASSERT_NE(table, nullptr);
    for (std::size_t i = 0; i < bytes; i += 4093) ASSERT_EQ(table[i], 0) << bytes;
    EXPECT_EQ(table[bytes - 1], 0);
    table[0] = 1;
    table[bytes - 1] = 2;
    EXPECT_EQ(table[0] + table[bytes - 1], 3);
    huge_pages_unmap(table, bytes);
  }
}

}  // namespace
}  // namespace keldar_test
