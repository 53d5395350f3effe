// A hostile agent played in the test process: every reply of the wrong
// shape, plane sizes that do not match, and error values give each
// operation its neutral answer, and the caller's records stay cleared.
#include "app/mapframe/remote_protocol.h"
#include "tests/app/mapframe/switch_test_support.h"
#include "tests/viewer/radar/radar_test_support.h"

#include "lang/builtin/support.h"

#include <gtest/gtest.h>

#include <string>

using namespace switch_test;

namespace {

// The reply text every request after the opening gets.
const char* g_reply = "0";

// Only the opening request is answered properly, with 44, so that SetUp gets a usable switch. Any
// other method gets g_reply, parsed anew for each request, so a test changes the answer by
// changing the string.
qn_sexp* hostile(flame_switch*, const l_char* method, qn_sexp*) {
  if (method[0] == 'q' && l_strcmp(method, LIT("qv-flame-open")) == 0) return n_get_integer(44, nullptr);
  return radar_test::read(g_reply);
}

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    start();
    // The hook has to be in place before the switch is opened, since opening already sends a
    // request.
    set_switch_request_hook(&hostile);
    g_reply = "0";
    ASSERT_TRUE(in_task([&] {
      ASSERT_EQ(call_wf_set_flame_switch(&sw, kSwitchRemote, radar_test::LStr("qnp://127.0.0.1:9/"), nullptr,
                                         nullptr, nullptr, nullptr),
                0);
    }));
  }
  void TearDown() override {
    // A request made while the switch is being freed is answered with an empty list and not with
    // the last text of the test.
    g_reply = "()";
    in_task([&] { free_flame_switch(&sw); });
    // Puts the normal agent back. The hook is global and would otherwise also answer the tests
    // that run later.
    use_in_process_agent();
  }
  flame_switch sw;
};

TEST_F(Hostile, PlanesThatDoNotFitAreRefused) {
  // A raw plane needs 4 bytes for each pixel, so 2 x 2 takes 16 and both 12 and 20 are wrong. The
  // row from 59 to 61 has the right 8 bytes and fails by position alone. For 100000 x 100000 the
  // product is 40000000000, which does not fit in 32 bits. Further cases have three coordinates, a
  // string where raw bytes belong, or no list at all.
  const char* replies[] = {
      "(5 (0 0 2 2) \"raw\" #12#abcdefghijkl)",             // 4 bytes short
      "(5 (0 0 2 2) \"raw\" #20#abcdefghijklmnopqrst)",     // 4 bytes long
      "(5 (0 0 70 2) \"raw\" #4#abcd)",                     // beyond the part asked for
      "(5 (-3 0 2 2) \"raw\" #20#abcdefghijklmnopqrst)",    // reaching left of the frame
      "(5 (59 0 61 1) \"raw\" #8#abcdefgh)",              // small, but past the right edge
      "(5 (0 0 100000 100000) \"raw\" #4#abcd)",
      "(5 (2 2 0 0) \"raw\" #0#)",                          // reversed
      "(5 (0 0 2 2) \"gif\" #4#GIF8)",
      "(5 (0 0 2 2) \"jpeg\" #4#abcd)",
      "(5 (0 0 2 2) \"bmp\" #16#abcdefghijklmnop)",
      "(5 (0 0 2) \"raw\" #16#abcdefghijklmnop)",
      "(5 (0 0 2 2) \"raw\" \"abcdefghijklmnop\")",
      "5",
      "\"plane\"",
  };
  for (const char* reply : replies) {
    g_reply = reply;
    ASSERT_TRUE(in_task([&] {
      daviri_plane plane;
      // Old pixels are put in first, so the empty vector below shows that a refused reply also
      // clears what the caller had.
      plane.pixels.assign(3, 7);
      EXPECT_EQ(call_wf_redraw(&sw, &plane, 0, 0, kWidth, kHeight), 0) << reply;
      EXPECT_TRUE(plane.pixels.empty()) << reply;
      EXPECT_EQ(plane.kind, kPlanePixels) << reply;
      EXPECT_EQ(plane.sequence, 0) << reply;
    }));
  }
}

TEST_F(Hostile, AGifOfAnotherSizeThanItsRectangleIsRefused) {
  // A 1 x 1 GIF (one black pixel) sent for a 2 x 2 rectangle.
  static const unsigned char gif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00,
                                      0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x2c, 0x00, 0x00, 0x00, 0x00,
                                      0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
  ASSERT_TRUE(in_task([&] {
    // The image bytes stay the same and just the rectangle changes, so a different result can come
    // from nothing but the size check.
    auto reply_for = [](int w, int h) {
      return List(n_get_integer(5, nullptr),
                  List(n_get_integer(0, nullptr), n_get_integer(0, nullptr), n_get_integer(w, nullptr),
                       n_get_integer(h, nullptr), kListEnd),
                  n_get_string("gif"), get_raw(gif, sizeof gif), kListEnd);
    };
    daviri_plane plane;
    // The matching rectangle is tried first: it answers with the sequence number 5 and one pixel.
    // This shows that the image itself decodes, so the refusal below is due to its size.
    EXPECT_EQ(read_redraw_reply(reply_for(1, 1), &plane, kWidth, kHeight), 5);
    EXPECT_EQ(plane.pixels.size(), 1u);
    // The plane still holds the pixel of the accepted reply, and the refusal has to remove it.
    EXPECT_EQ(read_redraw_reply(reply_for(2, 2), &plane, kWidth, kHeight), 0);
    EXPECT_TRUE(plane.pixels.empty());
  }));
}

TEST_F(Hostile, WrongShapesGiveEachOperationItsNeutralAnswer) {
  // A string, a list, a fraction and an empty list, so that no operation expecting a plain integer
  // finds one.
  const char* replies[] = {"\"7\"", "(7)", "7.5", "()"};
  for (const char* reply : replies) {
    g_reply = reply;
    // (7) is a well-formed insert reply (7 threads, no ids) and click
    // reply (sequence 7, no status): those two answer 7.
    const bool seven = std::string(reply) == "(7)";
    ASSERT_TRUE(in_task([&] {
      EXPECT_EQ(call_wf_move(&sw, 0, 0, 1, 1), 0) << reply;
      EXPECT_EQ(call_wf_zoom(&sw, nullptr, 2.0f), 0) << reply;
      EXPECT_EQ(call_wf_rotate(&sw, 0, 0, 1, 1), 0) << reply;
      EXPECT_EQ(call_wf_purge_select(&sw), 0) << reply;
      frame_status none;
      wf_init_status(&none);
      EXPECT_EQ(call_wf_set_status(&sw, &none), 0) << reply;
      EXPECT_EQ(call_wf_set_overlay(&sw, radar_test::LStr("http://h/a.crd"), 0x40, 0x40), -1) << reply;
      EXPECT_EQ(call_wf_radar_delete_query(&sw, -1), -1) << reply;
      EXPECT_EQ(call_wf_radar_warp(&sw, 2, nullptr, nullptr, 1, 0, radar_test::LStr("http://h/a.crd")), -1) << reply;
      query_thread one;
      one.id = 3;
      EXPECT_EQ(call_wf_radar_insert_query(&sw, &one), seven ? 7 : -1) << reply;
      // Holds for "(7)" too: the reply counts 7 threads but lists no ids, so there is nothing to
      // write back into the caller's thread.
      EXPECT_EQ(one.id, 3) << reply;
      EXPECT_EQ(call_wf_radar_get_query(&sw), nullptr) << reply;
      frame_status status;
      // A width is set beforehand to show that a failed status call clears the record and does not
      // leave the caller's old values in it.
      status.s.width = 9;
      EXPECT_EQ(call_wf_status(&sw, &status, 1), -1) << reply;
      EXPECT_EQ(status.s.width, 0) << reply;
      EXPECT_EQ(status.s.flags, 0u) << reply;
      daviri_status clicked;
      wf_init_status(&clicked);
      EXPECT_EQ(call_wf_click(&sw, &clicked, nullptr, 1, 1), seven ? 7 : 0) << reply;
      EXPECT_EQ(clicked.flags, 0u) << reply;
    }));
  }
}

TEST_F(Hostile, AnErrorReplyGivesTheNeutralAnswers) {
  // Replaces the hook after SetUp has opened the switch, so the requests fail on a switch that is
  // already open.
  set_switch_request_hook([](flame_switch*, const l_char*, qn_sexp*) {
    return error_msg_at(nullptr, 0x80040A12, "remote_session", "connection closed");
  });
  ASSERT_TRUE(in_task([&] {
    EXPECT_EQ(call_wf_move(&sw, 0, 0, 1, 1), 0);
    switch_loading_status loading;
    // Unlike the frame status, the loading record is left alone when the request fails: the 5 must
    // still be there after the answer -1.
    loading.beam = 5;
    EXPECT_EQ(call_wf_loading_status(&sw, &loading), -1);
    EXPECT_EQ(loading.beam, 5);
    daviri_status clicked;
    wf_init_status(&clicked);
    EXPECT_EQ(call_wf_click(&sw, &clicked, nullptr, 1, 1), 0);
    frame_status status;
    EXPECT_EQ(call_wf_status(&sw, &status, 0), -1);
  }));
}

TEST_F(Hostile, NonIntegerLoadingValuesKeepWhatWasReadAndStillAnswerZero) {
  // The second counter is 2.5. The beam and the first counter, read before it, keep their values,
  // while counters[1] stays 0 and is not given a rounded number. The call still answers 0 because
  // the reply as a whole has the right form.
  g_reply = "((rc (beam 4) (loading-res 1 2.5 3 4 5 6 7)))";
  ASSERT_TRUE(in_task([&] {
    switch_loading_status loading;
    EXPECT_EQ(call_wf_loading_status(&sw, &loading), 0);
    EXPECT_EQ(loading.beam, 4);
    EXPECT_EQ(loading.counters[0], 1);
    EXPECT_EQ(loading.counters[1], 0);
  }));
}

}  // namespace
