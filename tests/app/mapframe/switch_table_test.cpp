// The switch table and the readers of the agent's replies: shapes that
// are right, shapes that are wrong, and what each leaves in the caller's
// records.
#include "app/mapframe/agent_events.h"
#include "app/mapframe/remote_protocol.h"
#include "tests/app/mapframe/switch_test_support.h"
#include "tests/viewer/radar/radar_test_support.h"

#include "lang/builtin/support.h"
#include "lang/eval/eval.h"
#include "viewer/radar/query_thread.h"

#include <gtest/gtest.h>

using namespace switch_test;
using radar_test::read;

namespace {

// The ids differ by 101, and -5 falls in bucket 96, which is 101 - 5: the bucket behaves as a
// remainder by 101 that is kept from going negative.
TEST(SwitchTable, IdsFiveAndOneHundredSixShareABucketAndAreEachFound) {
  ASSERT_TRUE(in_task([] {
    flame_switch a, b;
    a.remote_id = 5;
    b.remote_id = 106;
    EXPECT_EQ(sw_bucket(5), sw_bucket(106));
    EXPECT_EQ(sw_bucket(-5), 96);
    insert_sw_hash(&a);
    insert_sw_hash(&b);
    EXPECT_EQ(search_sw_id(5), &a);
    EXPECT_EQ(search_sw_id(106), &b);
    // 207 is 5 + 2 * 101 and so falls in the same bucket, which means that the search has to
    // compare ids and not just find the bucket filled.
    EXPECT_EQ(search_sw_id(207), nullptr);
    // A record never entered (id 0) leaves the table as it was.
    flame_switch never;
    delete_sw_hash(&never);
    EXPECT_EQ(search_sw_id(5), &a);
    EXPECT_EQ(search_sw_id(106), &b);
    // Taking one record out must leave its neighbour in the bucket reachable. Both records live on
    // this stack, so both have to be out of the table before the task ends.
    delete_sw_hash(&b);
    EXPECT_EQ(search_sw_id(106), nullptr);
    EXPECT_EQ(search_sw_id(5), &a);
    delete_sw_hash(&a);
    EXPECT_EQ(search_sw_id(5), nullptr);
  }));
}

// A reply is taken whole or not at all: a fault in any part gives sequence 0 and a plane without
// cells.
TEST(SwitchReplies, RedrawRepliesBecomePlanesOrTheEmptyPlane) {
  ASSERT_TRUE(in_task([] {
    struct Case {
      const char* reply;
      std::int32_t answer;
      // Counted in cells of four bytes, so the 8 bytes of a 2 x 1 plane make 2.
      std::size_t cells;
    };
    // 2 x 1 raw cells are 8 bytes; a raw value reads as #LENGTH# and its bytes.
    const Case cases[] = {
        {"(0 (0 0 2 1) \"raw\" #8#abcdefgh)", 0, 0},  // sequence 0: nothing drawn
        {"(7 (0 0 2 1) \"raw\" #8#abcdefgh)", 7, 2},
        {"(7 (0 0 2 1) \"raw\" #7#abcdefg)", 0, 0},     // short
        {"(7 (0 0 2 1) \"raw\" #9#abcdefghi)", 0, 0},  // long
        {"(7 (0 0 100000 100000) \"raw\" #4#abcd)", 0, 0},  // larger than the frame
        {"(7 (0 0 61 1) \"raw\" #4#abcd)", 0, 0},          // wider than the frame
        {"(7 (0 0 2 1) \"gif\" #4#GIF8)", 0, 0},           // not an image
        {"\"plane\"", 0, 0},
        {"(\"7\" (0 0 2 1) \"raw\" #8#abcdefgh)", 0, 0},
    };
    for (const Case& c : cases) {
      daviri_plane plane;
      // Five old cells match none of the expected counts, so a refused reply that left the plane
      // untouched would be noticed.
      plane.pixels.assign(5, 1);
      // The frame's size goes in as the limit for the rectangle. The row of 100000 x 100000 cells
      // would call for 40000000000 bytes, a number that does not fit in 32 bits.
      EXPECT_EQ(read_redraw_reply(read(c.reply), &plane, kWidth, kHeight), c.answer) << c.reply;
      EXPECT_EQ(plane.pixels.size(), c.cells) << c.reply;
      if (c.answer == 0) {
        EXPECT_EQ(plane.kind, kPlanePixels) << c.reply;
        EXPECT_EQ(plane.sequence, 0) << c.reply;
        // The four corners joined by "or" are 0 when each of them is 0.
        EXPECT_EQ(plane.x0 | plane.y0 | plane.x1 | plane.y1, 0) << c.reply;
      }
    }
  }));
}

// A reply is a count followed by ids, and the ids are dealt out along the caller's chain until
// either runs out.
TEST(SwitchReplies, AnInsertReplyWritesIdsWhileBothLast) {
  ASSERT_TRUE(in_task([] {
    query_thread three[3];
    three[0].next = &three[1];
    three[1].next = &three[2];
    for (auto& t : three) t.id = 0;
    // The answer is the count as sent, 2, although one id came with it: the first thread gets 17
    // and the other two keep 0.
    EXPECT_EQ(read_insert_reply(read("(2 17)"), &three[0]), 2);
    EXPECT_EQ(three[0].id, 17);
    EXPECT_EQ(three[1].id, 0);
    EXPECT_EQ(three[2].id, 0);
    // A negative count is passed on and its id is not written, so the first thread still has 17 at
    // the end. A reply that is no list gives -1 as well.
    EXPECT_EQ(read_insert_reply(read("(-1 5)"), &three[0]), -1);
    EXPECT_EQ(read_insert_reply(read("5"), &three[0]), -1);
    EXPECT_EQ(three[0].id, 17);
  }));
}

TEST(SwitchReplies, LoadingListsSetOnlyWhatTheyName) {
  ASSERT_TRUE(in_task([] {
    switch_loading_status s;
    // Put in a counter that the reply does not mention, to show that the reader leaves it
    // standing.
    s.counters[3] = 99;
    read_loading_list(read("((wf (dirty 1)))"), &s);
    // dirty 1 sets the bit 0x10 of the frame flags.
    EXPECT_EQ(s.frame_flags, 0x10);
    EXPECT_EQ(s.radar_flags, 0);
    EXPECT_EQ(s.counters[3], 99);
    EXPECT_EQ(s.beam, 0);

    switch_loading_status full;
    // The two lists of seven run on from one another: loading-res fills counters 0 to 6 and
    // ready_res 7 to 13, so the values 1 to 14 stand at index plus one. retrieve2 goes to 17 and
    // status to 18.
    read_loading_list(read("((rc (status 4) (search-loading 3) (beam 2) (loading-res 1 2 3 4 5 6 7)"
                           " (ready_res 8 9 10 11 12 13 14) (retrieve2 21))"
                           " (wf (draw 1) (data-request 5) (indicate 6) (raw-image-request 7)))"),
                      &full);
    EXPECT_EQ(full.counters[18], 4);
    EXPECT_EQ(full.radar_flags, 0x80);  // bit 0 of 3
    EXPECT_EQ(full.beam, 2);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(full.counters[i], i + 1);
    EXPECT_EQ(full.counters[17], 21);
    EXPECT_EQ(full.frame_flags, 0x80);
    EXPECT_EQ(full.data_requests, 5);
    EXPECT_EQ(full.indicate_count, 6);
    EXPECT_EQ(full.image_requests, 7);

    // A value that is not an integer stops the reading there.
    switch_loading_status stopped;
    read_loading_list(read("((rc (beam 3) (loading-res 1 2 \"x\" 4 5 6 7)) (wf (dirty 1)))"), &stopped);
    // What came before the string is kept: the beam and the first two counters. The third counter
    // stays 0, and the wf list behind it is not reached, so its dirty 1 sets no flag.
    EXPECT_EQ(stopped.beam, 3);
    EXPECT_EQ(stopped.counters[0], 1);
    EXPECT_EQ(stopped.counters[1], 2);
    EXPECT_EQ(stopped.counters[2], 0);
    EXPECT_EQ(stopped.frame_flags, 0);
  }));
}

// The second argument is what comes back for anything but an integer. A string of digits is not
// converted, and a list holding one integer is not opened.
TEST(SwitchReplies, WrongShapesGiveTheNeutralAnswer) {
  ASSERT_TRUE(in_task([] {
    EXPECT_EQ(reply_integer(read("12"), 0), 12);
    EXPECT_EQ(reply_integer(read("\"12\""), 0), 0);
    EXPECT_EQ(reply_integer(read("(12)"), -1), -1);
    EXPECT_EQ(reply_integer(nullptr, -1), -1);
  }));
}

// ---- The agent's event builtins ----

struct indicate_seen {
  int calls = 0;
  std::int32_t counts[19] = {};
};

// Copies the counts out of the block, so the test can look at them after the callback has
// returned. The data pointer is the one the fixture stored in indicate_data.
void note_indicate(radar_indicate* block, void* data) {
  auto* seen = static_cast<indicate_seen*>(data);
  ++seen->calls;
  for (int i = 0; i < 19; ++i) seen->counts[i] = block->count[i];
}

// A remote switch has no frame in this process, so its callback is handed null; the kind is all
// that is noted.
void note_event(daviri_flame* frame, int kind, void*, std::intptr_t) {
  EXPECT_EQ(frame, nullptr);
  seen_events().push_back(kind);
}

// The switch is filled in by hand as if it had been opened, with id 31 to match the flame-id in
// the forms. Each test enters it in the table itself, inside a task. TearDown takes it out again,
// because the table would otherwise point at a destroyed member.
class AgentEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    start();
    sw.mode = kSwitchRemote;
    sw.remote_id = 31;
    sw.event_callback = &note_event;
    sw.indicate_callback = &note_indicate;
    sw.indicate_data = &seen;
    seen_events().clear();
  }
  void TearDown() override {
    // Null puts the default check back, which the test of events from another connection counts
    // on.
    set_agent_event_check(nullptr);
    in_task([&] { delete_sw_hash(&sw); });
  }
  // Evaluates an event form in Env0 as the agent's request would be. An accepted event gives null
  // and a refused one an error value.
  qn_sexp* run(const char* text) { return eval(Env0, read(text)); }
  flame_switch sw;
  indicate_seen seen;
};

TEST_F(AgentEvents, EventsReachTheCallbacksOfTheNamedSwitch) {
  // No connection stands behind this switch, so the check on the caller is replaced by one that
  // accepts.
  set_agent_event_check([](const flame_switch*) { return true; });
  ASSERT_TRUE(in_task([&] {
    insert_sw_hash(&sw);
    EXPECT_EQ(run("([win-flame-event flame-id=\"31\"] 4 ())"), nullptr);
    EXPECT_EQ(run("([win-flame-event flame-id=\"31\"] 1 ())"), nullptr);
    EXPECT_EQ(sw.redraw_pending, 0);
    // A status without the error or page-reference flag reaches no
    // callback (the list form carries no information-list flag at all);
    // a page reference does.
    EXPECT_EQ(run("([win-flame-event flame-id=\"31\"] 3 (quote (status (width 5))))"), nullptr);
    // The status event was accepted but kind 3 is missing from the list, which shows that it was
    // not passed on.
    EXPECT_EQ(seen_events(), (std::vector<int>{4, 1}));
    EXPECT_EQ(run("([win-flame-event flame-id=\"31\"] 3 (quote (status (reference \"http://h/p.html\"))))"), nullptr);
    EXPECT_EQ(seen_events(), (std::vector<int>{4, 1, 3}));
    EXPECT_EQ(run("([win-flame-indicate-event flame-id=\"31\"] (quote (9 (1 2 3 4 5 6 7) (11 12 13 14 15 16 17))))"),
              nullptr);
    ASSERT_EQ(seen.calls, 1);
    // The leading number goes to count 0, the first list of seven to 1 to 7 and the second to 8 to
    // 14, which leaves 15 untouched. The second list starts at 11 so that swapped lists would
    // show.
    EXPECT_EQ(seen.counts[0], 9);
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(seen.counts[1 + i], i + 1);
      EXPECT_EQ(seen.counts[8 + i], 11 + i);
    }
    EXPECT_EQ(seen.counts[15], 0);
  }));
}

TEST_F(AgentEvents, UnknownFramesKindSixAndBadDataAreRefused) {
  set_agent_event_check([](const flame_switch*) { return true; });
  ASSERT_TRUE(in_task([&] {
    insert_sw_hash(&sw);
    // Among the bad data are a 2 x 1 plane with 1 byte where 8 are needed, a status that is a bare
    // number, and an indicate list of three where seven are expected.
    const char* refused[] = {
        "([win-flame-event flame-id=\"32\"] 4 ())",   // no such frame
        "(win-flame-event 4 ())",                   // frame 1: none
        "([win-flame-event flame-id=\"31\"] 6 ())",   // kind 6
        "([win-flame-event flame-id=\"31\"] 0 ())",
        "([win-flame-event flame-id=\"31\"] \"4\" ())",
        "([win-flame-event flame-id=\"x\"] 4 ())",
        "([win-flame-event flame-id=\"31\"] 2 (quote (5 (0 0 2 1) \"raw\" #1#a)))",
        "([win-flame-event flame-id=\"31\"] 3 5)",
        "([win-flame-indicate-event flame-id=\"31\"] (quote (9 (1 2 3) (1 2 3 4 5 6 7))))",
        "([win-flame-indicate-event flame-id=\"31\"] 5)",
    };
    for (const char* text : refused) EXPECT_EQ(get_type(run(text)), SEXP_ERROR) << text;
    // A refusal comes before delivery: not one of the forms has reached a callback by the time its
    // error is returned.
    EXPECT_TRUE(seen_events().empty());
    EXPECT_EQ(seen.calls, 0);
  }));
}

TEST_F(AgentEvents, EventsFromAnotherConnectionAreRefused) {
  // The default check: the switch has no agent connection, so no caller
  // can be it.
  ASSERT_TRUE(in_task([&] {
    insert_sw_hash(&sw);
    EXPECT_EQ(get_type(run("([win-flame-event flame-id=\"31\"] 4 ())")), SEXP_ERROR);
    EXPECT_EQ(get_type(run("([win-flame-indicate-event flame-id=\"31\"] (quote (9 (1 2 3 4 5 6 7) (1 2 3 4 5 6 7))))")),
              SEXP_ERROR);
    EXPECT_TRUE(seen_events().empty());
    EXPECT_EQ(seen.calls, 0);
  }));
}

}  // namespace
