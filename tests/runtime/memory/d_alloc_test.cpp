// The allocator's accounting and its checks, without tasks: before
// init_d_alloc the allocator runs unlocked.
#include "runtime/memory/d_alloc.h"
#include "tests/runtime/memory/site_lookup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace keldar_test {
namespace {

// Exercises the debug allocator directly: what a block costs in the used total, how bytes are
// booked to the file and line that asked, and which misuses stop the program. Accounting tests
// take the total first and compare differences, because site records outlive their blocks and
// earlier tests leave some behind. For the same reason the tests use file names of their own as
// sites. Misuse runs inside EXPECT_DEATH, whose child process dies in place of the test program.
TEST(DebugAllocator, ChargesBlockAndNewSiteAndTakesBlockBack) {
  std::int64_t before = get_d_used_memory();
  void* block = xx_d_alloc(10, "accounting.c", 1);
  // 10 bytes asked for, 16 per block and 20 for the new site record. The site's own count below
  // holds just the 10.
  EXPECT_EQ(get_d_used_memory() - before, 10 + 16 + 20);
  EXPECT_EQ(live_bytes_at("accounting.c", 1), 10);

  std::int64_t with_one = get_d_used_memory();
  void* second = xx_d_alloc(10, "accounting.c", 1);
  EXPECT_EQ(get_d_used_memory() - with_one, 10 + 16) << "an existing site is not charged again";
  EXPECT_EQ(live_bytes_at("accounting.c", 1), 20);

  xx_d_f_ree(second, "accounting.c", 2);
  xx_d_f_ree(block, "accounting.c", 3);
  EXPECT_EQ(get_d_used_memory() - before, 20) << "the site record stays";
  EXPECT_EQ(live_bytes_at("accounting.c", 1), 0);
}

TEST(DebugAllocator, SitesAreKeyedByFileTextAndLine) {
  // Equal texts at different addresses are one site; the same text with
  // another line is another.
  char copy[] = "keyed.c";
  void* a = xx_d_alloc(4, "keyed.c", 60);
  void* b = xx_d_alloc(5, copy, 60);
  void* c = xx_d_alloc(6, "keyed.c", 113);  // same bucket as line 60
  EXPECT_EQ(live_bytes_at("keyed.c", 60), 9);
  EXPECT_EQ(live_bytes_at("keyed.c", 113), 6);
  for (void* block : {a, b, c}) xx_d_f_ree(block, "keyed.c", 1);
}

TEST(DebugAllocator, CallocClearsAndChargesTheProduct) {
  // Dirties and releases a block of the same size first, so that the platform may hand that memory
  // to the calloc and expose missing clearing.
  auto* block = static_cast<unsigned char*>(xx_d_alloc(64, "calloc_dirty.c", 1));
  std::memset(block, 0xAB, 64);
  xx_d_f_ree(block, "calloc_dirty.c", 2);

  std::int64_t before = get_d_used_memory();
  auto* cleared = static_cast<unsigned char*>(xx_d_calloc(4, 16, "calloc.c", 1));
  EXPECT_EQ(get_d_used_memory() - before, 64 + 16 + 20);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(cleared[i], 0) << "byte " << i;
  xx_d_f_ree(cleared, "calloc.c", 2);
}

TEST(DebugAllocator, ReallocMovesTheSiteCountAndKeepsTheBytes) {
  auto* block = static_cast<char*>(xx_d_alloc(8, "realloc.c", 1));
  std::memcpy(block, "abcdefg", 8);
  // Taken with the block already live, so its 16 bytes and the site record cancel out and the
  // differences below are pure size changes.
  std::int64_t before = get_d_used_memory();

  // The call names no site; the new size stays booked to the line that first allocated the block.
  block = static_cast<char*>(d_re_alloc(block, 100000));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "abcdefg");
  EXPECT_EQ(live_bytes_at("realloc.c", 1), 100000);
  EXPECT_EQ(get_d_used_memory() - before, 100000 - 8);

  block = static_cast<char*>(d_re_alloc(block, 4));
  EXPECT_EQ(live_bytes_at("realloc.c", 1), 4);
  EXPECT_EQ(get_d_used_memory() - before, 4 - 8);
  // Still a live block of the allocator after the moves.
  xx_d_f_ree(block, "realloc.c", 2);
  EXPECT_EQ(live_bytes_at("realloc.c", 1), 0);
}

TEST(DebugAllocator, ReallocOfNullIsChargedToTheAllocatorsOwnSite) {
  void* block = d_re_alloc(nullptr, 12345);
  void* again = d_re_alloc(nullptr, 1);
  ASSERT_NE(block, nullptr);

  std::vector<mem_site*> own_sites;
  for (mem_site* s = get_mem_debug_list(nullptr); s != nullptr; s = get_mem_debug_list(s)) {
    // The allocator's own file may be recorded with a path, hence the substring match.
    if (std::strstr(s->file, "d_alloc.cpp") != nullptr) own_sites.push_back(s);
  }
  ASSERT_EQ(own_sites.size(), 1u) << "one fixed site of the allocator's own file";
  EXPECT_EQ(own_sites[0]->live_bytes, 12345 + 1);
  xx_d_f_ree(again, "realloc_null.c", 1);
  xx_d_f_ree(block, "realloc_null.c", 2);
  // The site pointer is still good here because freeing blocks does not remove site records.
  EXPECT_EQ(own_sites[0]->live_bytes, 0);
}

TEST(DebugAllocator, IteratesOverEverySiteOnce) {
  void* blocks[60];
  for (int line = 0; line < 60; ++line) blocks[line] = xx_d_alloc(1, "iterate.c", 1000 + line);
  std::set<mem_site*> seen;
  int found = 0;
  for (mem_site* s = get_mem_debug_list(nullptr); s != nullptr; s = get_mem_debug_list(s)) {
    EXPECT_TRUE(seen.insert(s).second) << "site visited twice";
    // The filter passes over sites left by other tests in this process.
    if (std::strcmp(s->file, "iterate.c") == 0 && s->line >= 1000 && s->line < 1060) ++found;
  }
  EXPECT_EQ(found, 60);
  for (void* block : blocks) xx_d_f_ree(block, "iterate.c", 1);
}

TEST(DebugAllocatorDeathTest, SecondFreeSaysWhereTheFirstWas) {
  EXPECT_DEATH(
      {
        void* block = xx_d_alloc(32, "double_free.c", 1);
        xx_d_f_ree(block, "first_free.c", 77);
        xx_d_f_ree(block, "second_free.c", 78);
      },
      "FILE first_free.c 77.*xx_d_f_ree\\(1\\)");
}

// Each 64 byte request equals the 48 bytes of the block plus the 16 charged per block, which makes
// reuse of the released memory likely.
TEST(DebugAllocatorDeathTest, SecondFreeIsCaughtAfterThePlatformReusedTheBlock) {
  // The released block is handed out again by the platform and overwritten;
  // the check must not depend on what is left in it.
  EXPECT_DEATH(
      {
        void* block = xx_d_alloc(48, "reuse.c", 1);
        xx_d_f_ree(block, "reuse_free.c", 5);
        for (int i = 0; i < 16; ++i) std::memset(std::malloc(64), 0xFF, 64);
        xx_d_f_ree(block, "reuse_free.c", 6);
      },
      "FILE reuse_free.c 5.*xx_d_f_ree\\(1\\)");
}

TEST(DebugAllocatorDeathTest, ForeignPointersStopTheProgram) {
  static char not_ours[64];
  // Pointing 16 bytes into the array keeps the bytes just ahead of the pointer readable, should
  // the check look there.
  EXPECT_DEATH(xx_d_f_ree(not_ours + 16, "foreign.c", 1), "xx_d_f_ree\\(1\\)");
  // Unlike std::free, this free does not accept null.
  EXPECT_DEATH(xx_d_f_ree(nullptr, "foreign.c", 2), "xx_d_f_ree\\(1\\)");
  EXPECT_DEATH(
      {
        void* block = xx_d_alloc(8, "realloc_freed.c", 1);
        xx_d_f_ree(block, "realloc_freed.c", 2);
        d_re_alloc(block, 16);
      },
      "d_re_alloc");
}

TEST(DebugAllocatorDeathTest, CallocWhoseProductDoesNotFitStops) {
  // The product is 2^32, which wraps to 0 in 32 bits; a wrapped request would look tiny and
  // succeed.
  EXPECT_DEATH(xx_d_calloc(1 << 16, 1 << 16, "calloc_overflow.c", 1), "alloc");
}

TEST(DebugAllocatorDeathTest, StartingAfterAnAllocationStops) {
  EXPECT_DEATH(
      {
        xx_d_alloc(1, "too_early.c", 1);
        init_d_alloc();
      },
      "init_d_alloc");
}

}  // namespace
}  // namespace keldar_test
