// The collected heap: allocation, resizing, freeing, the byte counters and
// the re-entrant heap lock and its waiters.
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "runtime/scheduler/task.h"
#include "tests/lang/values/lang_runtime.h"
#include "tests/runtime/scheduler/spawn.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using lang_test::in_task;

std::int64_t bytes_on_list() { return heap_bytes_by_walk(); }

// Runs a collection by direct call, so that a test decides when it happens. The assertions that
// follow a call rely on the collection being complete on return.
void collect() { gc_tick_notin_tick(nullptr, 0); }

TEST(Heap, ZeroSizeAllocationIsAValidBlock) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("heap");
    std::int64_t before = malloc_count;
    void* p = mmalloc(0, &gc_text);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(mem_header_of(p)->size, 0);
    // Only payload bytes are counted, so a block of size 0 leaves malloc_count unchanged even
    // though it has a header.
    EXPECT_EQ(malloc_count, before);
  }));
}

TEST(Heap, PayloadIsZeroFilledAndCarriesItsSite) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("heap");
    auto* p = static_cast<unsigned char*>(xx_mmalloc(64, &gc_text, "site_file", 77));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], 0);
    EXPECT_STREQ(mem_header_of(p)->file, "site_file");
    EXPECT_EQ(mem_header_of(p)->line(), 77);
    EXPECT_EQ(mem_header_of(p)->mark(), 0u);
  }));
}

TEST(Heap, ReallocKeepsThePrefixAndZeroesTheTail) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("heap");
    // The site is given by hand here so that the check after the resize can tell it from the place
    // of the mrealloc call.
    auto* p = static_cast<unsigned char*>(xx_mmalloc(8, &gc_text, "grow_site", 5));
    std::memset(p, 0xAB, 8);
    EXPECT_EQ(mrealloc(p, 8, &gc_text), p);  // same size: same block
    // Growing moves the payload to a new block. The old one is only flagged as released, which is
    // why its header can still be read below.
    auto* bigger = static_cast<unsigned char*>(mrealloc(p, 16, &gc_text));
    ASSERT_NE(bigger, p);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(bigger[i], 0xAB);
    for (int i = 8; i < 16; ++i) EXPECT_EQ(bigger[i], 0);
    EXPECT_STREQ(mem_header_of(bigger)->file, "grow_site");
    EXPECT_TRUE(mem_is_released(p));
    auto* smaller = static_cast<unsigned char*>(mrealloc(bigger, 4, &gc_text));
    EXPECT_EQ(mem_header_of(smaller)->size, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(smaller[i], 0xAB);
  }));
}

// Asks by address, so it also serves for a block that a collection has taken and whose header must
// no longer be read.
bool on_heap(const void* block) { return heap_holds(block); }

TEST(Heap, ReleasedBlockSurvivesOneCollectionAndGoesAtTheSecond) {
  ASSERT_TRUE(in_task([] {
    // No check point: neither block is reachable from any root.
    void* old_block = mmalloc(1000, &gc_text);
    // The resize flags old_block as released. The first collection spares a flagged block and
    // clears the flag; fresh has no flag and goes at once. With its flag gone, old_block is
    // ordinary garbage for the second collection.
    void* fresh = mrealloc(old_block, 2000, &gc_text);
    collect();
    EXPECT_TRUE(on_heap(old_block));
    EXPECT_EQ(mem_header_of(old_block)->mark(), 0u);  // the released bit is cleared
    EXPECT_FALSE(on_heap(fresh));
    collect();
    EXPECT_FALSE(on_heap(old_block));
  }));
}

TEST(Heap, FreeTakesTheBlockOutAtOnce) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("free");
    std::int64_t before = malloc_count;
    void* p = mmalloc(500, &gc_text);
    EXPECT_EQ(malloc_count, before + 500);
    EXPECT_TRUE(gc_is_rooted(p));
    mfree(p);
    EXPECT_EQ(malloc_count, before);
    // The free also ends the rooting by the scope, which would otherwise keep pointing at a block
    // that is gone.
    EXPECT_FALSE(gc_is_rooted(p));
  }));
}

TEST(Heap, CountEqualsTheSumOfTheBlocksAfterACollection) {
  ASSERT_TRUE(in_task([] {
    // No scope roots these blocks, so the collection has garbage to free: sizes 0, 3, 6 up to 297,
    // 14,850 bytes together.
    for (int i = 0; i < 100; ++i) mmalloc(i * 3, &gc_text);
    collect();
    EXPECT_EQ(malloc_count, bytes_on_list());
    EXPECT_GT(free_count, 0);
  }));
}

TEST(Heap, LockIsReentrantForItsOwner) {
  ASSERT_TRUE(in_task([] {
    lock_mem();
    lock_mem();
    EXPECT_TRUE(mem_lock_held());
    unlock_mem();
    EXPECT_TRUE(mem_lock_held());
    unlock_mem();
    EXPECT_FALSE(mem_lock_held());
    // Two locks are matched by two unlocks; one more ends the process. The death test runs it in a
    // child process, so the lock state here is untouched.
    EXPECT_DEATH(unlock_mem(), "unlock_mem");
  }));
}

TEST(Heap, CopyMstrIsATextBlock) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("mstr");
    char* copy = copy_mstr("hello");
    EXPECT_STREQ(copy, "hello");
    // Five characters and the terminating zero.
    EXPECT_EQ(mem_header_of(copy)->size, 6);
    EXPECT_STREQ(mem_header_of(copy)->file, "memory_routine");
    EXPECT_EQ(mem_header_of(copy)->line(), 342);
  }));
}

TEST(HeapStatistics, SitesAreRankedByBytes) {
  ASSERT_TRUE(in_task([] {
    mem_statistics* stats = new_mem_statistics();
    // The headers are plain locals that were never allocated on the heap; file, line and size are
    // all that the ranking needs from them.
    mem_block_header blocks[3] = {};
    const char* files[3] = {"a", "b", "a"};
    int lines[3] = {1, 2, 1};
    int sizes[3] = {10, 15, 20};
    for (int i = 0; i < 3; ++i) {
      blocks[i].file = files[i];
      blocks[i].set_line(lines[i]);
      blocks[i].size = sizes[i];
      insert_mem_statistics(stats, &blocks[i]);
    }
    // Blocks 0 and 2 share site a:1 and are added up, 10 + 20 = 30, which puts it ahead of b:2
    // with 15.
    ASSERT_EQ(sort_ms(stats), 2);
    EXPECT_STREQ(ranked_ms(stats, 0)->file, "a");
    EXPECT_EQ(ranked_ms(stats, 0)->bytes, 30);
    EXPECT_EQ(ranked_ms(stats, 1)->bytes, 15);
    gc_log(stats);
    EXPECT_EQ(ms_max_info.bytes, 30);
    free_mem_statistics(stats);
  }));
}

TEST(HeapStatistics, AtMostTwentySitesAreKept) {
  ASSERT_TRUE(in_task([] {
    mem_statistics* stats = new_mem_statistics();
    mem_block_header blocks[30] = {};
    // Thirty different lines make thirty sites of 100 to 129 bytes. The twenty largest stay, 129
    // down to 110, and the ten smallest drop out.
    for (int i = 0; i < 30; ++i) {
      blocks[i].file = "f";
      blocks[i].set_line(i);
      blocks[i].size = 100 + i;
      insert_mem_statistics(stats, &blocks[i]);
    }
    ASSERT_EQ(sort_ms(stats), 20);
    EXPECT_EQ(ranked_ms(stats, 0)->bytes, 129);
    EXPECT_EQ(ranked_ms(stats, 19)->bytes, 110);
    free_mem_statistics(stats);
  }));
}

// A task that gives up the processor while it holds the heap lock keeps it:
// a task of higher priority asking for it meanwhile waits for the release,
// and the next one in line after that one.
TEST(HeapLock, AHolderThatSwitchesKeepsTheLockUntilItReleases) {
  lang_test::start_language();
  // Static, because the tasks' functions use both without capturing them. They are reset below so
  // that a repeated run starts from nothing.
  static keldar_test::Trace trace;
  static int finished = 0;
  trace.clear();
  finished = 0;
  keldar_test::spawn("holder", 3, [] {
    lock_mem();
    trace.push_back("holder took");
    sleep_sec(2);  // a switch while holding
    trace.push_back("holder releases");
    unlock_mem();
    ++finished;
  });
  for (const char* name : {"first waiter", "second waiter"}) {
    keldar_test::spawn(name, 4, [name] {
      // Both waiters ask at 1 s, in the middle of the holder's sleep, which lasts until 2 s. That
      // makes them queue, and the trace shows the order in which they are served.
      sleep_sec(1);
      lock_mem();
      trace.push_back(std::string(name) + " took");
      EXPECT_TRUE(mem_lock_held());
      unlock_mem();
      ++finished;
    });
  }
  ASSERT_TRUE(keldar_test::RuntimeHarness::get().run_until([] { return finished == 3; }, keldar_test::seconds(30)));
  EXPECT_EQ(trace, (keldar_test::Trace{"holder took", "holder releases", "first waiter took", "second waiter took"}));
  EXPECT_EQ(mem_cnt, 0);
  // Uncontended again: the semaphore was handed back.
  EXPECT_GT(mem_lock->lock->Count(), 0);
}

}  // namespace
