// "qv-goto-point" and "set-visible-resolution" with good and bad
// arguments, and the drawing lock in the collector's order.
#include "viewer/frame/viewer_gc.h"

#include "lang/heap/gc.h"
#include "tests/lang/eval/qn_eval_support.h"
#include "tests/viewer/resource/resource_test_support.h"
#include "viewer/frame/frame.h"
#include "viewer/frame/tiles/draw_matrix.h"
#include "viewer/resource/entry/resource_ptr.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs the two view expressions through the evaluator and checks which locks the collector
// watches. run() evaluates a text with both functions bound, and record_goto stands in as the
// target of the goto, leaving what it was given in g_call. The tests clear g_call before an
// evaluation and read it afterwards, so a stale call can't pass for a new one. start() has to come
// first in each test, because it brings up the evaluator and the frames and installs the target.
// Work on frames and locks goes through in_task.
struct goto_call {
  daviri_flame* frame = nullptr;
  std::string url;
  float x = 0, y = 0, angle = 0, resolution = 0;
  int calls = 0;
};
goto_call g_call;

// Copies the URL one character at a time, narrowing each to char, so the recorded text matches
// only for ASCII URLs such as those used here. A null URL is recorded as an empty string.
std::int32_t record_goto(daviri_flame* frame, const l_char* url, float x, float y, float angle, float resolution) {
  g_call.frame = frame;
  g_call.url.clear();
  for (const l_char* p = url; p != nullptr && *p != 0; ++p) g_call.url += static_cast<char>(*p);
  g_call.x = x;
  g_call.y = y;
  g_call.angle = angle;
  g_call.resolution = resolution;
  ++g_call.calls;
  return 1;
}

// The static flag makes the set-up happen once per process, since the tests share one evaluator
// and one target. The evaluator is started before in_task is used.
void start() {
  static bool started = false;
  if (started) return;
  started = true;
  eval_test::start();
  ASSERT_TRUE(eval_test::in_task([] { init_win_flame(); }));
  qv_goto_point_target = &record_goto;
}

// Both functions are bound anew for each evaluation. With no resource given, none is bound, which
// is how a test reaches the error of the resource look-up.
std::string run(const std::string& text, resource_entry* resource = nullptr) {
  return eval_test::run(text, [resource](qnisp_env* env) {
    init_qv_goto_point(env);
    init_set_visible_resolution(env);
    if (resource != nullptr) bind_current_resource(env, resource);
  });
}

// The arguments are all good, so only the lack of an open frame can keep the target from being
// called. This relies on the other tests closing the frames they open.
TEST(QvGotoPoint, WithoutAFrameDoesNothing) {
  start();
  g_call = goto_call{};
  EXPECT_EQ(run("(qv-goto-point \"qnp://h/world.crd\" (quote (1 2)) 0.5 100)"), "()");
  EXPECT_EQ(g_call.calls, 0);
}

TEST(QvGotoPoint, GoodAndBadArguments) {
  start();
  daviri_flame* first = nullptr;
  daviri_flame* second = nullptr;
  std::int32_t closed_id = 0;
  ASSERT_TRUE(eval_test::in_task([&] {
    first = wf_open();
    second = wf_open();
    daviri_flame* gone = wf_open();
    // The id is read before wf_close, so the frame isn't touched once it is closed.
    closed_id = gone->id;
    wf_close(gone);
  }));
  ASSERT_NE(first, nullptr);
  daviri_flame* listed_first = nullptr;
  // Asks for the first frame in the list's own order, so the test doesn't depend on whether new
  // frames go to the front or the back.
  ASSERT_TRUE(eval_test::in_task([&] { listed_first = wf_next_qf(nullptr, kFrameNew | kFrameOpen); }));
  ASSERT_TRUE(listed_first == first || listed_first == second);
  g_call = goto_call{};
  // A float angle, an integer resolution with a unit, and flame-id naming
  // a closed frame: the first open frame.
  EXPECT_EQ(run("([qv-goto-point flame-id=\"" + std::to_string(closed_id) +
                "\"] \"qnp://h/world.crd\" (quote (139.5 35)) 0.25 ([SetUnit unit=\"dot/km\"] 2000))"),
            "()");
  ASSERT_EQ(g_call.calls, 1);
  EXPECT_EQ(g_call.frame, listed_first);
  EXPECT_EQ(g_call.url, "qnp://h/world.crd");
  EXPECT_FLOAT_EQ(g_call.x, 139.5f);
  EXPECT_FLOAT_EQ(g_call.y, 35.0f);
  EXPECT_FLOAT_EQ(g_call.angle, 0.25f);
  EXPECT_FLOAT_EQ(g_call.resolution, 2.0f) << "2000 dots a kilometre are 2 a metre";
  // flame-id naming an open frame, the one not listed first.
  daviri_flame* named = listed_first == first ? second : first;
  // Naming the frame that is not listed first tells a real match from the fallback to the first
  // open frame. The resolution has no unit here and arrives unscaled, 7 as 7.
  EXPECT_EQ(run("([qv-goto-point flame-id=\"" + std::to_string(named->id) + "\"] \"u\" (quote (1 2)) 0 7)"), "()");
  EXPECT_EQ(g_call.frame, named);
  EXPECT_FLOAT_EQ(g_call.resolution, 7.0f);
  // Errors: the fourth element's error comes back as it is; the wrong
  // types give the type error; nothing is called.
  const int calls = g_call.calls;
  const std::string own = run("(qv-goto-point \"u\" (quote (1 2)) 0 (car 5))");
  EXPECT_NE(own.find("car"), std::string::npos) << own;
  // Each row spoils one argument and keeps the others good: a number as URL, a point of three
  // coordinates, a string as coordinate, a string as angle, a string as resolution.
  struct row {
    const char* text;
  } bad[] = {{"(qv-goto-point 5 (quote (1 2)) 0 7)"},
             {"(qv-goto-point \"u\" (quote (1 2 3)) 0 7)"},
             {"(qv-goto-point \"u\" (quote (1 \"y\")) 0 7)"},
             {"(qv-goto-point \"u\" (quote (1 2)) \"north\" 7)"},
             {"(qv-goto-point \"u\" (quote (1 2)) 0 \"fine\")"}};
  for (const row& r : bad) {
    const std::string out = run(r.text);
    EXPECT_NE(out.find("goto-point"), std::string::npos) << r.text << " -> " << out;
    EXPECT_NE(out.find("80030806"), std::string::npos) << r.text << " -> " << out;
  }
  // Compared with the count taken before the failing evaluations, so a call made by any of them
  // would show.
  EXPECT_EQ(g_call.calls, calls);
  ASSERT_TRUE(eval_test::in_task([&] {
    wf_close(first);
    wf_close(second);
  }));
}

TEST(SetVisibleResolution, IntegersSetItAndStringsAreTypeErrors) {
  start();
  keldar_test::TestEntry entry(kResourceVector);
  // Starting from 0 means the 40 read below can only come from the evaluation.
  entry->visible_low = 0;
  EXPECT_EQ(run("(set-visible-resolution 40)", entry.get()), "()");
  EXPECT_FLOAT_EQ(entry->visible_low, 40.0f);
  // 500 dots a kilometre are 0.5 a metre, the unit the field is compared in.
  EXPECT_EQ(run("(set-visible-resolution ([SetUnit unit=\"dot/km\"] 500))", entry.get()), "()");
  EXPECT_FLOAT_EQ(entry->visible_low, 0.5f);
  const std::string bad = run("(set-visible-resolution \"fine\")", entry.get());
  EXPECT_NE(bad.find("set-visible-resolution"), std::string::npos) << bad;
  EXPECT_NE(bad.find("80030806"), std::string::npos) << bad;
  // Still the 0.5 of the call before: a type error leaves the old value in place.
  EXPECT_FLOAT_EQ(entry->visible_low, 0.5f);
  // Without a resource bound: the resource look-up's error.
  const std::string none = run("(set-visible-resolution 3)");
  EXPECT_NE(none.find("__resource"), std::string::npos) << none;
}

// The lock check is read before, during and after holding dm_lock, so the change in its answer can
// be put down to that one lock.
TEST(ViewerGc, TheDrawingLockJoinsTheCollectorsLocks) {
  start();
  ASSERT_TRUE(eval_test::in_task([] {
    init_draw_matrix_ring();
    init_viewer_gc();
    ASSERT_NE(dm_lock, nullptr);
    EXPECT_TRUE(gc_locks_all_free());
    i_lock_task(dm_lock);
    EXPECT_FALSE(gc_locks_all_free()) << "a task holding dm_lock keeps the collection out";
    i_unlock_task(dm_lock, "test");
    EXPECT_TRUE(gc_locks_all_free());
    // Run with dm_lock released again; the test asks only that the call returns.
    gc_tick_notin_tick(nullptr, 0);
  }));
}

}  // namespace
