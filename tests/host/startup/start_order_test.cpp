// The start-up order's own checks: each stops the program with its report
// when a step runs before the one it needs. Each runs in a fresh process.
#include "host/stream.h"
#include "runtime/memory/d_alloc.h"

#include <gtest/gtest.h>

namespace {

TEST(StartOrder, AllocationBeforeTheDebugAllocatorStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        void* early = d_alloc(16);
        (void)early;
        init_d_alloc();
      },
      "init_d_alloc");
}

TEST(StartOrder, StreamsBeforeTheCodeManagersStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(init_stream(), "init_longchar is required");
}

}  // namespace
