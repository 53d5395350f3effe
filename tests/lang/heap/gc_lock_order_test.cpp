// The collector's locks: every registered lock is held while it marks, in
// the fixed order, and every one is free again afterwards, so the next
// collection and every other user of those locks can go on. The stream
// lock is the one the stream layer creates and the collector's start-up
// registers, not a stand-in.
#include "lang/heap/gc.h"
#include "lang/heap/gc_hooks.h"
#include "host/stream.h"
#include "lang/heap/heap.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/queues/queue.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"
#include "tests/lang/values/lang_runtime.h"
#include "tests/runtime/scheduler/spawn.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct registered_lock {
  SEM* lock;
  int number;
};

// The locks of the viewer and the language host, as their owners would
// create and register them, and the stream lock as production has it.
std::vector<registered_lock>& locks() {
  static auto* all = new std::vector<registered_lock>();
  return *all;
}

SEM* g_radar = nullptr;
SEM* g_resource = nullptr;
SEM* g_drawing = nullptr;
SEM* g_object = nullptr;
SEM* g_text_render = nullptr;
SEM* g_matrix = nullptr;
SEM* g_frame = nullptr;
SEM* g_style = nullptr;
SEM* g_tree_cache = nullptr;
SEM* g_vobj = nullptr;
SEM* g_qni = nullptr;
SEM* g_fifo = nullptr;
SEM* g_lex = nullptr;
SEM* g_df = nullptr;

// Creates the lock on first use.
void make(SEM** variable, int number) {
  if (*variable != nullptr) return;
  i_new_lock(variable, number);
  locks().push_back({*variable, number});
}

void register_all() {
  make(&g_radar, 880);
  gc_set_view_lock(gc_view_lock_slot::radar, &g_radar);
  make(&g_resource, 510);
  gc_set_view_lock(gc_view_lock_slot::resource, &g_resource);
  make(&g_drawing, 700);
  gc_set_view_lock(gc_view_lock_slot::drawing, &g_drawing);
  make(&g_object, 695);
  gc_set_view_lock(gc_view_lock_slot::object, &g_object);
  make(&g_text_render, 705);
  gc_set_view_lock(gc_view_lock_slot::text_render, &g_text_render);
  make(&g_matrix, 566);
  gc_set_view_lock(gc_view_lock_slot::matrix_gc, &g_matrix);
  make(&g_frame, 540);
  gc_set_view_lock(gc_view_lock_slot::frame, &g_frame);
  make(&g_style, 330);
  gc_set_view_lock(gc_view_lock_slot::style, &g_style);
  make(&g_tree_cache, 300);
  gc_set_view_lock(gc_view_lock_slot::tree_cache, &g_tree_cache);
  make(&g_vobj, 27);
  gc_set_vobj_utils_lock(&g_vobj);
  make(&g_qni, 220);
  gc_set_host_lock(gc_host_lock::qni, &g_qni);
  make(&g_fifo, 210);
  gc_set_host_lock(gc_host_lock::fifo, &g_fifo);
  make(&g_lex, 90);
  gc_set_host_lock(gc_host_lock::lex, &g_lex);
  make(&g_df, 60);
  gc_set_host_lock(gc_host_lock::df, &g_df);
  // Registered by init_gc_task; only the stream layer has to exist.
  init_longchar();
  init_stream();
  static bool stream_listed = false;
  if (!stream_listed) {
    stream_listed = true;
    locks().push_back({stream_lock, 50});
  }
}

int g_held_while_marking = 0;
bool g_queue_locks_held = false;
bool g_task_lock_held = false;

void count_held() {
  LThread* self = LThread::GetCurrentThread();
  g_held_while_marking = 0;
  for (const registered_lock& r : locks())
    if (r.lock->lock->holder == self) ++g_held_while_marking;
  g_queue_locks_held = queue_lock_for_gc_high->lock->holder == self && queue_lock_for_gc->lock->holder == self;
  g_task_lock_held = gc_task_lock->lock->holder == self && mem_lock_held();
}

int held_by_anyone() {
  int n = 0;
  for (const registered_lock& r : locks())
    if (r.lock->lock->holder != nullptr) ++n;
  if (queue_lock_for_gc_high->lock->holder != nullptr) ++n;
  if (queue_lock_for_gc->lock->holder != nullptr) ++n;
  if (gc_task_lock->lock->holder != nullptr) ++n;
  return n;
}

void unregister_all() {
  for (int i = 0; i < static_cast<int>(gc_view_lock_slot::count); ++i)
    gc_set_view_lock(static_cast<gc_view_lock_slot>(i), nullptr);
  for (int i = 0; i < static_cast<int>(gc_host_lock::count); ++i)
    gc_set_host_lock(static_cast<gc_host_lock>(i), nullptr);
  gc_set_vobj_utils_lock(nullptr);
  gc_join_stream_layer();  // what production registers stays
}

TEST(CollectorLocks, EveryLockTakenIsReleasedSoTheNextCollectionRuns) {
  ASSERT_TRUE(lang_test::in_task([] {
    register_all();
    gc_set_root(gc_root::viewer, &count_held);
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      g_held_while_marking = 0;
      gc_tick_notin_tick(nullptr, 0);  // would wait for ever on a lock left held
      EXPECT_EQ(g_held_while_marking, static_cast<int>(locks().size()));
      EXPECT_TRUE(g_queue_locks_held);
      EXPECT_TRUE(g_task_lock_held);
      EXPECT_EQ(held_by_anyone(), 0);
      EXPECT_FALSE(mem_lock_held());
    }
    gc_set_root(gc_root::viewer, nullptr);
    unregister_all();
  }));
}

TEST(CollectorLocks, CollectionWaitsForAHeldLockOfItsOrder) {
  ASSERT_TRUE(lang_test::in_task([] { register_all(); }));
  static double collected_at = -1;
  static bool frame_user_done = false;
  static double stream_released_at = -1;
  collected_at = -1;
  frame_user_done = false;
  platform::Nanos start = platform::now_nanos();
  keldar_test::spawn("stream user", 3, [start] {
    i_lock_task(stream_lock);
    sleep_sec(2);
    stream_released_at = (platform::now_nanos() - start) / 1e9;
    i_unlock_task(stream_lock, "test");
  });
  keldar_test::spawn("collecting", 3, [start] {
    sleep_sec(1);
    gc_tick_notin_tick(nullptr, 0);
    collected_at = (platform::now_nanos() - start) / 1e9;
  });
  keldar_test::spawn("frame user", 3, [] {
    sleep_sec(3);
    i_lock_task(g_frame);  // free again after the collection
    i_unlock_task(g_frame, "test");
    frame_user_done = true;
  });
  ASSERT_TRUE(keldar_test::RuntimeHarness::get().run_until([] { return frame_user_done; },
                                                          keldar_test::seconds(30)));
  EXPECT_GE(collected_at, stream_released_at);
  EXPECT_GE(collected_at, 2.0);
  unregister_all();
}

// Resource steps whose completeness check fails a given number of times
// (vector resources appearing meanwhile), as the resource model installs
// them: hold takes what must be held, lock takes the resource lock or
// answers -1 with it released, release lets go of both.
namespace appearing {
int failures_left = 0;
int holds = 0, releases = 0;
bool marked = false;
void hold() { ++holds; }
int lock() {
  i_lock_task(g_resource);
  if (failures_left > 0) {
    --failures_left;
    i_unlock_task(g_resource, "test");
    return -1;
  }
  return 0;
}
void release() {
  ++releases;
  i_unlock_task(g_resource, "test");
}
void mark() { marked = true; }
const gc_resource_lock_steps steps{&hold, &lock, &release};
}  // namespace appearing

TEST(CollectorLocks, ResourcesAppearingTenTimesPostponeTheCollectionHoldingNothing) {
  struct row {
    int failures;
    bool collected;
    int holds;
  } rows[] = {{0, true, 1}, {3, true, 4}, {10, true, 11}, {11, false, 11}, {1000, false, 11}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.failures);
    ASSERT_TRUE(lang_test::in_task([&r] {
      register_all();
      gc_set_resource_lock_steps(&appearing::steps);
      gc_set_root(gc_root::viewer, &appearing::mark);
      appearing::failures_left = r.failures;
      appearing::holds = appearing::releases = 0;
      appearing::marked = false;
      const std::int64_t postponed = gc_postponed_collections;
      gc_tick_notin_tick(nullptr, 0);
      EXPECT_EQ(appearing::marked, r.collected);
      EXPECT_EQ(appearing::holds, r.holds);
      EXPECT_EQ(appearing::releases, 1) << "the holds are let go whether it collected or not";
      EXPECT_EQ(gc_postponed_collections - postponed, r.collected ? 0 : 1);
      EXPECT_EQ(held_by_anyone(), 0);
      EXPECT_FALSE(mem_lock_held());
      gc_set_root(gc_root::viewer, nullptr);
      gc_set_resource_lock_steps(nullptr);
      unregister_all();
    }));
  }
}

}  // namespace
