// A remote switch against an agent that evaluates the forms in this
// process with frames of its own: the opening and its echo, the planes
// and sequences against a local twin, one request per operation and the
// cached status.
#include "app/mapframe/remote_protocol.h"
#include "server/viewagent/agent_frames.h"
#include "tests/app/mapframe/switch_test_support.h"
#include "tests/viewer/radar/radar_test_support.h"

#include "host/interp/interp.h"
#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "viewer/frame/gesture/gestures.h"
#include "viewer/frame/gesture/lookups.h"
#include "viewer/radar/query_thread.h"

#include <gtest/gtest.h>

using namespace switch_test;

namespace {

constexpr std::uint32_t kPlaneGeometry = 0x01000000;

// The twin must have the size and option that size_switch sends to the agent's frame, or the
// planes would differ in extent before any gesture is made.
void size_frame(daviri_flame* frame) {
  frame_status record;
  wf_init_status(&record);
  record.s.flags = kStatusWidth | kStatusHeight | kStatusOption;
  record.s.width = kWidth;
  record.s.height = kHeight;
  record.option = 1;
  wf_set_status(frame, &record);
}

// The switch is a member, so each test gets a new one, but the request hook and the counters are
// global and are set again in SetUp. start comes first because the hook evaluates in an
// environment that start creates.
class SwitchRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    start();
    use_in_process_agent();
    reset_agent_requests();
  }
  void TearDown() override {
    in_task([&] { free_flame_switch(&sw); });
    frame_test::settle();
  }
  // Opens the switch in remote mode and keeps what the opening printed in echo. A first command,
  // when given, is bound in Env0 for the length of the opening and then removed, so that later
  // openings do not send it.
  void open(const char* first_cmd = nullptr) {
    ASSERT_TRUE(in_task([&] {
      if (first_cmd != nullptr) set_env(Env0, LIT("daviri-first-cmd"), radar_test::read(first_cmd));
      testing::internal::CaptureStdout();
      // The address is not looked at by the in-process hook, which takes the method and the forms
      // and ignores the switch.
      ASSERT_EQ(call_wf_set_flame_switch(&sw, kSwitchRemote, radar_test::LStr("qnp://127.0.0.1:9/"), nullptr,
                                         nullptr, radar_test::LStr("raw"), nullptr),
                0);
      echo = testing::internal::GetCapturedStdout();
      if (first_cmd != nullptr) del_env(Env0, LIT("daviri-first-cmd"));
    }));
  }
  flame_switch sw;
  std::string echo;
};

TEST_F(SwitchRemote, OpeningSendsOnlyTheOpenFormWhenNoFirstCommandIsBound) {
  open();
  EXPECT_GT(sw.remote_id, 0);
  EXPECT_NE(agent_frame(sw.remote_id), nullptr);
  // The whole text is compared, so an extra request echoed during the opening would fail here. The
  // reply to the open form is the bare frame id, which becomes remote_id.
  EXPECT_EQ(echo, "FLAME SWITCH\n <- (qv-flame-open)\n -> " + std::to_string(sw.remote_id) + "\n");
  EXPECT_EQ(agent_requests("daviri-first-cmd"), 0);
  ASSERT_TRUE(in_task([&] { EXPECT_EQ(search_sw_id(sw.remote_id), &sw); }));
  // Copied because the checks after the switch has gone idle still need the id.
  const std::int32_t id = sw.remote_id;
  ASSERT_TRUE(in_task([&] {
    EXPECT_EQ(call_wf_set_flame_switch(&sw, kSwitchIdle, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(search_sw_id(id), nullptr);
  }));
  EXPECT_EQ(agent_frame(id), nullptr);
  // Leaving remote mode sends the close form exactly once, and the agent drops its frame on it.
  EXPECT_EQ(agent_requests("qv-flame-close"), 1);
}

TEST_F(SwitchRemote, ABoundFirstCommandGoesFirst) {
  open("(list 1 2)");
  // The reply (1 2) shows that the agent evaluated the form instead of sending it back as it came.
  const std::size_t first = echo.find(" <- (list 1 2)\n -> (1 2)\n");
  const std::size_t opening = echo.find(" <- (qv-flame-open)");
  ASSERT_NE(first, std::string::npos) << echo;
  EXPECT_LT(first, opening);
  // Requests are counted under the method name, which for this one is daviri-first-cmd and not the
  // head of the form, list.
  EXPECT_EQ(agent_requests("daviri-first-cmd"), 1);
}

TEST_F(SwitchRemote, AnAgentThatDoesNotOpenLeavesTheSwitchOutOfTheTable) {
  // Every form now gets a string for an answer, so the opening finds no integer to use as the
  // frame id.
  set_switch_request_hook([](flame_switch*, const l_char*, qn_sexp*) { return n_get_string("busy"); });
  ASSERT_TRUE(in_task([&] {
    EXPECT_EQ(call_wf_set_flame_switch(&sw, kSwitchRemote, radar_test::LStr("qnp://127.0.0.1:9/"), nullptr,
                                       nullptr, nullptr, nullptr),
              -1);
    // A failed opening leaves the mode at remote while the id stays 0, so the mode alone does not
    // tell whether a frame stands behind the switch.
    EXPECT_EQ(sw.mode, kSwitchRemote);
    EXPECT_EQ(sw.remote_id, 0);
    // With no address there is nothing to open, which gives the same -1.
    EXPECT_EQ(call_wf_set_flame_switch(&sw, kSwitchRemote, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  }));
  // The hook is global, and TearDown still frees the switch, so the normal agent is put back
  // before the test ends.
  use_in_process_agent();
}

TEST_F(SwitchRemote, PlanesAndSequencesEqualTheLocalTwins) {
  frame_test::Coordinate& base = lasting_coordinate("http://h/remote.crd");
  paint_by_position(base.get());
  open();
  // The agent runs in this process, so its frame can be reached by id and given a layer directly,
  // as the twin is. The size, by contrast, goes through the switch and so travels as a request.
  daviri_flame* agent = agent_frame(sw.remote_id);
  ASSERT_NE(agent, nullptr);
  daviri_flame* twin = nullptr;
  ASSERT_TRUE(in_task([&] {
    twin = wf_open();
    size_frame(twin);
    size_switch(&sw);
    add_twin_layer(agent, base.get());
    add_twin_layer(twin, base.get());
  }));
  frame_test::settle();
  // Compares one redraw of the switch with one of the twin. The counter is cleared first, so the
  // final count shows that a whole plane costs a single redraw request. Requests of other methods
  // are counted under their own names and do not show in it.
  auto same_redraw = [&](const char* step) {
    ASSERT_TRUE(in_task([&] {
      reset_agent_requests();
      daviri_plane a, b;
      const std::int32_t sa = call_wf_redraw(&sw, &a, 0, 0, kWidth, kHeight);
      const std::int32_t sb = wf_redraw(twin, &b, 0, 0, kWidth, kHeight);
      // A positive sequence and a non-empty plane are demanded, as two empty planes would
      // otherwise pass as equal.
      EXPECT_GT(sa, 0) << step;
      EXPECT_EQ(sa, sb) << step;
      EXPECT_FALSE(a.pixels.empty()) << step;
      EXPECT_EQ(a.x0, b.x0) << step;
      EXPECT_EQ(a.y0, b.y0) << step;
      EXPECT_EQ(a.x1, b.x1) << step;
      EXPECT_EQ(a.y1, b.y1) << step;
      EXPECT_EQ(a.pixels, b.pixels) << step;
      EXPECT_EQ(agent_requests("qv-flame-redraw"), 1) << step;
    }));
  };
  same_redraw("opened");
  ASSERT_TRUE(in_task([&] {
    reset_agent_requests();
    EXPECT_EQ(call_wf_move(&sw, 3, 4, 13, 4), wf_move(twin, 3, 4, 13, 4));
    EXPECT_EQ(agent_requests("qv-flame-move"), 1);
  }));
  frame_test::settle();
  same_redraw("moved");
  ASSERT_TRUE(in_task([&] {
    daviri_plane zoom;
    // With a plane given, the zoom answers in it as well: the plane is of the zoom index kind,
    // carries the returned sequence, and has as many columns and rows as the twin's.
    const std::int32_t seq = call_wf_zoom(&sw, &zoom, 2.0f);
    daviri_plane twin_zoom;
    EXPECT_EQ(seq, wf_zoom(twin, &twin_zoom, 2.0f));
    EXPECT_EQ(zoom.kind, kPlaneZoomIndex);
    EXPECT_EQ(zoom.sequence, seq);
    EXPECT_EQ(zoom.columns, twin_zoom.columns);
    EXPECT_EQ(zoom.rows, twin_zoom.rows);
  }));
  frame_test::settle();
  same_redraw("zoomed");
  ASSERT_TRUE(in_task([&] {
    reset_agent_requests();
    const std::int32_t seq = call_wf_rotate(&sw, 40, 20, 30, 35);
    EXPECT_GT(seq, 0);
    EXPECT_EQ(seq, wf_rotate(twin, 40, 20, 30, 35));
    EXPECT_EQ(agent_requests("qv-flame-rotate"), 1);
  }));
  frame_test::settle();
  same_redraw("rotated");
  ASSERT_TRUE(in_task([&] {
    switch_loading_status loading;
    // A stray value, so that the 0 read afterwards proves the reply was written into the record.
    loading.beam = 77;
    EXPECT_EQ(call_wf_loading_status(&sw, &loading), 0);
    EXPECT_EQ(loading.beam, 0);
    radar_test::LStr url("http://h/remote.crd");
    EXPECT_EQ(call_wf_set_overlay(&sw, url, 0x40, 0x40), wf_set_overlay(twin, url, 0x40, 0x40));
    // The twin is the test's own; TearDown frees the switch and knows nothing of this frame.
    wf_close(twin);
  }));
  frame_test::settle();
}

TEST_F(SwitchRemote, TheCachedStatusIsReusedUntilAnOperationClearsIt) {
  frame_test::Coordinate& base = lasting_coordinate("http://h/cached.crd");
  paint_by_position(base.get());
  open();
  ASSERT_TRUE(in_task([&] {
    size_switch(&sw);
    add_twin_layer(agent_frame(sw.remote_id), base.get());
  }));
  frame_test::settle();
  ASSERT_TRUE(in_task([&] {
    // Counts the status requests made by an operation together with one status read after it. A
    // result of 1 means the read had to ask the agent, 0 that the cache answered. The width and
    // layer count are checked either way, so a cached record has to be as complete as a fetched
    // one.
    auto status_requests_after = [&](auto&& operation) {
      reset_agent_requests();
      operation();
      frame_status s;
      EXPECT_EQ(call_wf_status(&sw, &s, 1), 0);
      EXPECT_EQ(s.s.width, kWidth);
      EXPECT_EQ(s.s.layer_count, 1);
      wf_free_status(&s);
      return agent_requests("qv-flame-status");
    };
    // No status has been read yet, so the first read goes to the agent and fills the cache for the
    // next.
    EXPECT_EQ(status_requests_after([] {}), 1);
    EXPECT_EQ(status_requests_after([] {}), 0);  // from the cache
    // A redraw keeps the cached status, unlike the operations below.
    EXPECT_EQ(status_requests_after([&] {
      daviri_plane plane;
      call_wf_redraw(&sw, &plane, 0, 0, kWidth, kHeight);
    }), 0);
    // Each read refills the cache, so every 1 from here on is owed to the operation just before it
    // and not to an earlier one.
    EXPECT_EQ(status_requests_after([&] { call_wf_move(&sw, 0, 0, 2, 2); }), 1);
    EXPECT_EQ(status_requests_after([&] { call_wf_zoom(&sw, nullptr, 1.5f); }), 1);
    EXPECT_EQ(status_requests_after([&] { call_wf_rotate(&sw, 40, 20, 30, 35); }), 1);
    EXPECT_EQ(status_requests_after([&] { call_wf_purge_select(&sw); }), 1);
    EXPECT_EQ(status_requests_after([&] { call_wf_indicate(&sw, nullptr, 3, 3, 0); }), 1);
    EXPECT_EQ(status_requests_after([&] { call_wf_click(&sw, nullptr, nullptr, 3, 3); }), 1);
    frame_status none;
    wf_init_status(&none);
    // Even a record fresh from wf_init_status, with no field chosen, clears the cache.
    EXPECT_EQ(status_requests_after([&] { call_wf_set_status(&sw, &none); }), 1);
    // Without the cache every status is asked for.
    reset_agent_requests();
    frame_status s;
    // The read just above has filled the cache, so with 1 as the last argument the count would be
    // 0.
    call_wf_status(&sw, &s, 0);
    wf_free_status(&s);
    EXPECT_EQ(agent_requests("qv-flame-status"), 1);
  }));
}

}  // namespace

namespace {

// A query thread chain of one URL thread; freed by the caller.
query_thread* url_thread(const char* url) {
  auto* t = new query_thread;
  t->url = radar_text(radar_test::LStr(url));
  t->flags = kQueryActive;
  return t;
}

// The chain from rc_get_q_thread belongs to the caller. The loop walks a second pointer so that
// the head is still there to be freed.
int radar_threads(daviri_flame* frame) {
  query_thread* chain = rc_get_q_thread(static_cast<radar*>(frame->radar));
  int n = 0;
  for (query_thread* t = chain; t != nullptr; t = t->next) ++n;
  free_query_thread(chain);
  return n;
}

TEST_F(SwitchRemote, TheAgentLoadsOnlyUrlsBelowItsDataServer) {
  open();
  // The prefix ends in a slash, which is why the row that lacks just that slash is refused: a URL
  // has to hold the whole prefix.
  set_agent_url_prefix(radar_test::LStr("qnp://127.0.0.1:7/"));
  ASSERT_TRUE(in_task([&] {
    daviri_flame* agent = agent_frame(sw.remote_id);
    ASSERT_NE(agent, nullptr);
    struct row {
      const char* url;
      bool served;
    };
    const row rows[] = {
        {"qnp://127.0.0.1:7/world/world.crd", true},
        {"qnp://127.0.0.1:8/world/world.crd", false},  // another server
        {"qnp://127.0.0.1:7", false},                  // the prefix cut short
        {"file:///etc/passwd", false},
    };
    for (const row& r : rows) {
      SCOPED_TRACE(r.url);
      // Read anew for each row, because the served row leaves threads behind.
      const int before = radar_threads(agent);
      query_thread* chain = url_thread(r.url);
      // A served chain of one answers 1 and gets its id written back into the caller's record; a
      // refused one answers -1 and its id stays 0.
      EXPECT_EQ(call_wf_radar_insert_query(&sw, chain), r.served ? 1 : -1);
      EXPECT_EQ(chain->id != 0, r.served);
      // The chain remains the caller's after the insert, served or not.
      free_query_thread(chain);
      EXPECT_EQ(radar_threads(agent), before + (r.served ? 1 : 0));
      // Replacing is held to the same rule: a refused chain leaves the
      // threads as they were.
      const int kept = radar_threads(agent);
      chain = url_thread(r.url);
      const int replaced = call_wf_radar_replace_query(&sw, chain);
      free_query_thread(chain);
      if (!r.served) {
        EXPECT_EQ(replaced, -1);
        EXPECT_EQ(radar_threads(agent), kept);
      }
      // A warp to the URL: refused before the radar is asked.
      const float point[2] = {0, 0};
      if (!r.served) {
        // A point is passed, so the -1 cannot be put down to a missing one.
        EXPECT_EQ(call_wf_radar_warp(&sw, 2, nullptr, point, 1.0f, 0, radar_test::LStr(r.url)), -1);
      }
    }
  }));
  // The prefix is global and would otherwise hold for the tests that follow.
  set_agent_url_prefix(nullptr);
}

}  // namespace

namespace {

// The data block of a redraw reply as the agent answered it.
qn_raw* plane_bytes(qn_sexp* reply) {
  // A redraw reply is (sequence (x0 y0 x1 y1) format data), so the data is element 3 counted from
  // 0. Once its block has gone back the element is still a raw value, with length 0, and this
  // still returns it.
  qn_sexp* bytes = get_el(reply, 3);
  return get_type(bytes) == SEXP_RAW ? as_raw(bytes) : nullptr;
}

TEST_F(SwitchRemote, ARedrawReplysBlockGoesBackWhenItsConnectionAsksAgain) {
  frame_test::Coordinate& base = lasting_coordinate("http://h/given-back.crd");
  paint_by_position(base.get());
  open();
  ASSERT_TRUE(in_task([&] {
    size_switch(&sw);
    add_twin_layer(agent_frame(sw.remote_id), base.get());
  }));
  frame_test::settle();
  ASSERT_TRUE(in_task([&] {
    // The agent's requests come on a connection: this task's own.
    const bool opened = get_my_iid() <= 0;
    // The task may already have an interpreter; one opened here is closed at the end, and one
    // found here is left open.
    if (opened) open_self_interpreter(Env0);
    GcScope scope("given back");
    // The forms are sent by hand so that the reply itself stays in view; call_wf_redraw would hand
    // over a plane instead. The mark goes before the redraw both times, and both replies must
    // carry a full block although the view has not changed.
    auto redraw = [&] {
      send_switch_form(&sw, "qv-flame-mark-redraw", switch_form(&sw, "qv-flame-mark-redraw", false, {}));
      return send_switch_form(&sw, "qv-flame-redraw",
                              switch_form(&sw, "qv-flame-redraw", true,
                                          {n_get_integer(0, nullptr), n_get_integer(0, nullptr),
                                           n_get_integer(kWidth, nullptr), n_get_integer(kHeight, nullptr)}));
    };
    // The answer is of no interest: this is simply the next request on the connection, which is
    // what makes the agent look at the block of its last reply.
    auto status = [&] { send_switch_form(&sw, "qv-flame-status", switch_form(&sw, "qv-flame-status", false, {})); };
    qn_sexp* first = redraw();
    ASSERT_NE(plane_bytes(first), nullptr);
    ASSERT_EQ(plane_bytes(first)->length, kWidth * kHeight * 4);
    // A copy, since the block is about to be taken from the reply and the second reply is compared
    // with these bytes.
    const std::vector<unsigned char> cells(plane_bytes(first)->data, plane_bytes(first)->data + kWidth * kHeight * 4);
    // The next request of the connection: the first reply has been written,
    // its block goes back and the reply is left with empty data.
    const std::int64_t before = agent_planes_given_back();
    status();
    EXPECT_EQ(agent_planes_given_back(), before + 1);
    EXPECT_EQ(plane_bytes(first)->length, 0);
    EXPECT_EQ(plane_bytes(first)->data, nullptr);
    // A block freed or swept meanwhile may have been handed out again: the
    // reply is then left as it is.
    qn_sexp* second = redraw();
    ASSERT_NE(plane_bytes(second), nullptr);
    EXPECT_EQ(std::vector<unsigned char>(plane_bytes(second)->data, plane_bytes(second)->data + cells.size()), cells);
    // This block of 16 bytes has nothing to do with the plane, yet freeing it is enough to keep
    // the second block from going back: the count stays at before + 1 and the reply keeps its full
    // length and its bytes.
    mfree(mmalloc(16, &gc_text));
    status();
    EXPECT_EQ(agent_planes_given_back(), before + 1);
    EXPECT_EQ(plane_bytes(second)->length, kWidth * kHeight * 4);
    EXPECT_EQ(std::vector<unsigned char>(plane_bytes(second)->data, plane_bytes(second)->data + cells.size()), cells);
    if (opened) close_self_interpreter();
  }));
}

}  // namespace
