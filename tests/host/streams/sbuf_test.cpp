// Write-behind chain primitives.
#include "host/stream_sbuf.h"
#include "runtime/memory/d_alloc.h"
#include "tests/host/streams/stream_test_env.h"

#include <gtest/gtest.h>

#include <string>

using keldar_test::run_stream_task;

namespace {

std::string take(sbuf_chain* chain, std::int32_t n, SEM* lock = nullptr) {
  std::string out(static_cast<std::size_t>(n), '\0');
  std::int32_t got = copy_out_sbuf(chain, out.data(), n, lock);
  out.resize(static_cast<std::size_t>(got));
  return out;
}

TEST(Sbuf, CopyOutAdvancesAcrossNodesAndFreesUsedOnes) {
  run_stream_task([] {
    SEM* lock = nullptr;
    i_new_lock(&lock, 4711);
    sbuf_chain chain;
    init_sbuf(&chain);
    copy_in_sbuf(&chain, "abc", 3, lock);
    copy_in_sbuf(&chain, "", 0, lock);
    copy_in_sbuf(&chain, "defgh", 5, lock);
    EXPECT_EQ(get_sbuf_data_size(&chain, lock), 8);
    EXPECT_EQ(take(&chain, 2, lock), "ab");
    EXPECT_EQ(get_sbuf_data_size(&chain), 6);
    EXPECT_EQ(take(&chain, 4), "cdef");
    EXPECT_EQ(take(&chain, 10), "gh");
    EXPECT_EQ(chain.head, nullptr);
    EXPECT_EQ(chain.tail, nullptr);
    EXPECT_EQ(take(&chain, 4), "");
    close_lock(lock);
  });
}

TEST(Sbuf, HeadAndMergeHandOverNodes) {
  run_stream_task([] {
    sbuf_chain chain;
    init_sbuf(&chain);
    EXPECT_EQ(get_sbuf_head(&chain), nullptr);
    EXPECT_EQ(get_sbuf_marge_all(&chain), nullptr);
    copy_in_sbuf(&chain, "one", 3);
    copy_in_sbuf(&chain, "two", 3);
    sbuf* first = get_sbuf_head(&chain);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(first->data()), 3), "one");
    d_f_ree(first);
    copy_in_sbuf(&chain, "three", 5);
    EXPECT_EQ(take(&chain, 1), "t");
    sbuf* block = get_sbuf_marge_all(&chain);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block->data()) + block->consumed,
                          static_cast<std::size_t>(block->length - block->consumed)),
              "wothree");
    EXPECT_EQ(chain.head, nullptr);
    d_f_ree(block);
    copy_in_sbuf(&chain, "x", 1);
    free_sbuf(&chain);
    EXPECT_EQ(get_sbuf_data_size(&chain), 0);
  });
}

TEST(Sbuf, SpareNodeIsReusedWhenItHasRoom) {
  run_stream_task([] {
    sbuf_chain chain;
    init_sbuf(&chain);
    copy_in_sbuf(&chain, "0123456789", 10);
    sbuf* spare = get_sbuf_head(&chain);
    copy_in_sbuf_reusing(&chain, &spare, "abc", 3);
    EXPECT_EQ(spare, nullptr);
    EXPECT_EQ(take(&chain, 10), "abc");
    copy_in_sbuf(&chain, "ab", 2);
    spare = get_sbuf_head(&chain);
    copy_in_sbuf_reusing(&chain, &spare, "too long", 8);
    EXPECT_NE(spare, nullptr);
    EXPECT_EQ(take(&chain, 10), "too long");
    d_f_ree(spare);
  });
}

}  // namespace
