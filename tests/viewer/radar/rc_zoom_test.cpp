// rc_zoom: a zoom within the base goes there at once; a zoom to a
// coordinate system no route reaches makes it the base, drops the query
// threads and tells the listeners with the id -1.
#include "tests/viewer/radar/radar_test_support.h"

#include "tests/viewer/frame/frame_test_support.h"
#include "viewer/frame/frame.h"
#include "viewer/radar/loading/loading.h"
#include "viewer/radar/query_thread.h"
#include "viewer/radar/zoom/zoom.h"
#include "viewer/resource/routing/routing.h"

#include <gtest/gtest.h>

#include <vector>

using radar_test::LStr;
using radar_test::utf8;

namespace {

constexpr std::uint32_t kPlane = 0x01000000;

class no_route : public route_pending {
 public:
  bool ready() override { return true; }
  route_answer wait() override { return route_answer{}; }
};
route_pending* refuse_route(int, const std::u32string&, const std::u32string&, bool) { return new no_route; }

std::vector<std::int32_t> events;
void record(query_thread* change, void*) { events.push_back(change->id); }
// The loading passes the zoom starts ask nothing here.
void ask_nothing(radar*, std::int32_t, const float*, float, float) {}

}  // namespace

TEST(RcZoom, WithinTheBaseAtOnceElseTheBaseChangesAndThreadsGo) {
  radar_test::start();
  routing_remote routes;
  routes.open = [] { return 0; };
  routes.close = [](int) {};
  routes.send = &refuse_route;
  set_routing_remote(routes);
  set_loading_lump(&ask_nothing);
  frame_test::Coordinate base("http://h/d/p.crd", kPlane);
  frame_test::Coordinate other("http://h/d/q.crd", kPlane);
  events.clear();
  ASSERT_TRUE(frame_test::in_task([&] {
    daviri_flame* f = frame_test::open_frame(400, 300);
    frame_test::add_layer(f, base.get(), 1.0f, nullptr, 0, 0, 0, 1);
    auto* r = static_cast<radar*>(f->radar);
    ASSERT_NE(r, nullptr);
    wlock_base_url(r, "test");
    _set_base_url(r, LStr("http://h/d/p.crd").c_str());
    unlock_base_url(r);
    rc_set_condition_event(r, &record, nullptr);
    query_thread* t = new query_thread;
    t->url = radar_text(LStr("http://h/d/p.crd").c_str());
    EXPECT_EQ(rc_insert_q_thread(r, t), 1);
    free_query_thread(t);
    events.clear();
    // 100 x 100 units on 400 x 300 cells: resolution 3 about (50, 50).
    EXPECT_EQ(rc_zoom(0, r, base.get(), 0, 0, 100, 100, 0), 0);
    EXPECT_FLOAT_EQ(f->resolution, 3.0f);
    EXPECT_FLOAT_EQ(f->cx, 50.0f);
    EXPECT_FLOAT_EQ(f->cy, 50.0f);
    EXPECT_NE(r->qt_list, nullptr);
    EXPECT_TRUE(events.empty());
    // No route from q to p: q becomes the base and the thread goes.
    EXPECT_EQ(rc_zoom(0, r, other.get(), 0, 0, 40, 30, 0), 0);
    ASSERT_TRUE(r->base_url.has_value());
    EXPECT_EQ(utf8(r->base_url->c_str()), "http://h/d/q.crd");
    EXPECT_EQ(r->qt_list, nullptr);
    EXPECT_EQ(events, std::vector<std::int32_t>{-1});
    rc_set_condition_event(r, nullptr, nullptr);
    wf_close(f);
  }));
  frame_test::run_for_seconds(3);
  set_loading_lump(nullptr);
}
