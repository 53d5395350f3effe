// The loading report, the insert queue's readiness check and the query
// threads' subtitles.
#include "tests/viewer/radar/radar_test_support.h"

#include "viewer/radar/status/insert_item.h"
#include "viewer/radar/status/loading_status.h"
#include "viewer/resource/loader/loader.h"

#include <gtest/gtest.h>

#include <string>

using radar_test::in_task;
using radar_test::LStr;
using radar_test::utf8;

// Checks what is reported about radars, query threads and insert items that the tests put together
// by hand. get_rc_loading_status copies a radar's counters and derives its busy bits,
// get_q_thread_subtitle turns a thread's period into text, and check_routing tallies an item in a
// cr_work and answers 0 to take it or -1 to leave it. A cr_work carries its own base URL, so
// reset_cr_work must run again after the radar's base URL changes.
TEST(LoadingStatus, ReportOfALiveRadarAndNoneOfADetachingOne) {
  radar_test::start();
  ASSERT_TRUE(in_task([&] {
    radar* r = new_radar(nullptr);
    i_lock_task(radar_lock);
    // Each counter gets a different value other than 0, so a copy shifted by one place shows up,
    // and so does a report that was not cleared.
    for (int i = 0; i < kIndicateCounters; ++i) r->loading_counts.count[i] = i + 1;
    r->load_running = 1;  // running but not wanted still counts
    r->flags = kRadarWakeRoute;
    i_unlock_task(radar_lock, "test");
    loading_status s;
    ASSERT_EQ(get_rc_loading_status(r, &s), 0);
    EXPECT_EQ(s.state, r->state);
    EXPECT_EQ(s.counters[0], 1);
    EXPECT_EQ(s.counters[18], 19);
    EXPECT_EQ(s.busy, kBusyLoading | kBusyRoute);
    i_lock_task(radar_lock);
    r->load_running = 0;
    // Assigned and not added, so the route bit is gone and the window bit is the only reason left
    // to be busy.
    r->flags = kRadarWakeWindow;
    i_unlock_task(radar_lock, "test");
    ASSERT_EQ(get_rc_loading_status(r, &s), 0);
    EXPECT_EQ(s.busy, kBusyWindow);
    i_lock_task(radar_lock);
    const std::int32_t state = r->state;
    r->state = kRadarDetach;
    i_unlock_task(radar_lock, "test");
    EXPECT_EQ(get_rc_loading_status(r, &s), -1);
    // The struct still held the previous report; a refusal clears it, so a caller that overlooks
    // the -1 reads zeros and not stale counters.
    EXPECT_EQ(s.state, 0);
    EXPECT_EQ(s.counters[5], 0);
    EXPECT_EQ(s.busy, 0);
    EXPECT_EQ(get_rc_loading_status(nullptr, &s), -1);
    i_lock_task(radar_lock);
    // The state was only faked. Left at kRadarDetach, the detach below would count as a second one
    // and change nothing.
    r->state = state;
    i_unlock_task(radar_lock, "test");
    detach_radar(r);
  }));
  radar_test::run_for_seconds(3);
}

TEST(LoadingStatus, SubtitleOfAUrlOrAPeriod) {
  radar_test::start();
  ASSERT_TRUE(in_task([&] {
    query_thread by_url;
    by_url.url = LStr("qnp://h/a.crd").c_str();
    EXPECT_EQ(utf8(get_q_thread_subtitle(&by_url).c_str()), "*");
    query_thread none;
    EXPECT_EQ(utf8(get_q_thread_subtitle(&none).c_str()), "*");
    query_thread t;
    char start[64], end[64];
    t.start.year = 2017;
    t.start.month = 6;
    t.start.day = 15;
    qz_time_format(start, sizeof start, &t.start);
    // Copied before t gets its end, so this thread has a start alone.
    query_thread only_start = t;
    EXPECT_EQ(utf8(get_q_thread_subtitle(&only_start).c_str()), std::string(start) + " /");
    query_thread only_end;
    only_end.end = t.start;
    EXPECT_EQ(utf8(get_q_thread_subtitle(&only_end).c_str()), "/ " + std::string(start));
    // Only the year of the end is set. The expected text comes from the same formatter, so the
    // test fixes how the two parts are joined, not how a date looks.
    t.end.year = 2018;
    qz_time_format(end, sizeof end, &t.end);
    EXPECT_EQ(utf8(get_q_thread_subtitle(&t).c_str()), std::string(start) + " / " + end);
    EXPECT_NE(std::string(start).find("2017"), std::string::npos);
  }));
}

TEST(LoadingStatus, RoutingCheckCountsByReadinessAndTakesOnlyAcceptedClasses) {
  radar_test::start();
  ASSERT_TRUE(in_task([&] {
    radar* r = new_radar(nullptr);
    auto make = [](int state) {
      auto* item = new resource_to_insert{};
      item->data = new resource_to_insert_data;
      item->data->crd_url = LStr("qnp://nowhere.test/x.crd").c_str();
      item->data->crd_request = new_lrw(nullptr);
      item->data->crd_request->state = state;
      // Starts true so that the check can be seen to clear it.
      item->data->requeued = true;
      return item;
    };
    auto drop = [](resource_to_insert* item) {
      // The request goes first, because it is reached through the data deleted next. The items
      // were never put into a queue, so nothing else refers to them.
      free_lrw_req_next(item->data->crd_request);
      delete item->data;
      delete item;
    };
    cr_work work;
    // Without a base URL nothing is ready.
    reset_cr_work(r, &work);
    work.budget = 10;
    resource_to_insert* queued = make(1);
    EXPECT_EQ(check_routing(nullptr, &queued->node, &work), -1);
    EXPECT_EQ(work.checked, 1);
    EXPECT_EQ(work.budget, 9);
    EXPECT_FALSE(queued->data->requeued);
    wlock_base_url(r, "test");
    _set_base_url(r, LStr("qnp://nowhere.test/base.crd").c_str());
    unlock_base_url(r);
    // Takes in the new base URL and zeroes the tallies: four checks run in this test, but checked
    // ends at 3.
    reset_cr_work(r, &work);
    ASSERT_TRUE(work.base_url.has_value());
    work.budget = 10;
    // Queued: not ready in its class (no route known yet: 0), never taken.
    work.accept[0] = 1;
    EXPECT_EQ(check_routing(nullptr, &queued->node, &work), -1);
    // Items that are not ready are counted from index 1 and ready ones from index 8, each offset
    // by the class; class_count takes both kinds together.
    EXPECT_EQ(work.counters[1 + 0], 1);
    EXPECT_EQ(work.class_count[0], 1);
    // A failed request is judged (closed) and ready: taken when accepted.
    resource_to_insert* failed = make(-5);
    EXPECT_EQ(check_routing(nullptr, &failed->node, &work), 0);
    EXPECT_EQ(work.counters[8 + 0], 1);
    EXPECT_EQ(work.class_count[0], 2);
    work.accept[0] = 0;
    EXPECT_EQ(check_routing(nullptr, &failed->node, &work), -1);
    // The item is counted as ready even when its class is not accepted; acceptance decides only
    // the return value.
    EXPECT_EQ(work.counters[8 + 0], 2);
    EXPECT_EQ(work.checked, 3);
    for (int i = 15; i < kIndicateCounters; ++i) EXPECT_EQ(work.counters[i], 0);
    drop(queued);
    drop(failed);
    detach_radar(r);
  }));
  radar_test::run_for_seconds(3);
}
