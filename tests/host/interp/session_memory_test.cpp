// What a session keeps of the forms it has answered: nothing. A peer may
// send gigabytes over one connection, so each form read must become
// garbage once it is evaluated and replied, whichever task realised it.
#include "host/interp/interp_internal.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "tests/host/interp/interp_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using interp_test::in_task;
using interp_test::open_session;
using interp_test::Peer;

namespace {

std::int64_t heap_after_collection() {
  gc_tick_notin_tick(nullptr, 0);
  return malloc_count;
}

std::string raw_form(std::size_t bytes) {
  char head[64];
  std::snprintf(head, sizeof head, "(GetSize (quote #%zx#", bytes);
  return head + std::string(bytes, 'q') + "))\n";
}

std::string raw_forms(std::size_t count, std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += raw_form(bytes);
  return text;
}

// Forms written one by one (each answered before the next is sent), or
// several on one write, which the reader then realises ahead of the
// evaluator: either way the heap ends where it began.
TEST(SessionMemory, AnsweredFormsAreGarbage) {
  ASSERT_TRUE(in_task([] {
    constexpr std::size_t kRawBytes = 1 << 20;
    constexpr int kForms = 16;
    Peer peer;
    ASSERT_GT(open_session(peer), 0);
    peer.write("(+ 1 2)\n");
    std::string line;
    ASSERT_TRUE(peer.read_line(&line));
    const std::int64_t before = heap_after_collection();
    for (int i = 0; i < kForms; ++i) {
      peer.write(raw_form(kRawBytes));
      ASSERT_TRUE(peer.read_line(&line));
      EXPECT_NE(line.find(" 1048576</Result>"), std::string::npos) << line;
    }
    for (int i = 0; i < kForms / 4; ++i) {
      peer.write(raw_forms(4, kRawBytes));
      for (int j = 0; j < 4; ++j) {
        ASSERT_TRUE(peer.read_line(&line));
        EXPECT_NE(line.find(" 1048576</Result>"), std::string::npos) << line;
      }
    }
    // The last form may still be the reader's current value.
    const std::int64_t grown = heap_after_collection() - before;
    EXPECT_LT(grown, 2 * static_cast<std::int64_t>(kRawBytes)) << "the session kept " << grown << " bytes";
  }));
}

}  // namespace
