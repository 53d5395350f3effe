// The map-frame widget's picture: creation, the sequence discipline with
// its wrap, plane copies, the redraw task's merging of events, the widget
// event queue's collapsing of runs, and the pages of information events.
#include "tests/app/mapframe/flame_test_support.h"

#include "host/httpd/page_change.h"
#include "viewer/frame/info/click_info.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/scheduler/task.h"
#include "toolkit/blocks/focus_view.h"
#include "toolkit/draw/vdraw.h"
#include "toolkit/image/vimage.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace flame_test;

// Kept outside the tests because the browser launcher is a plain function that cannot capture a
// test's variables.
std::vector<std::string>& opened_pages() {
  static std::vector<std::string> pages;
  return pages;
}
void record_page(const std::string& address) { opened_pages().push_back(address); }

// The page asked for since the last call: handed to the browser, or
// waiting for a polling page.
std::optional<std::string> asked_page() {
  // A page handed to the launcher takes precedence over one waiting for a polling page. Both
  // places are emptied afterwards, so each call reports only what was asked since the one before,
  // and a call whose result is ignored serves as a reset.
  std::optional<std::string> page = page_change_snapshot().change_page;
  if (!opened_pages().empty()) page = opened_pages().back();
  opened_pages().clear();
  reset_page_change();
  return page;
}

TEST(FlameWidget, CreationMakesAZeroPictureOf600By400AndAFocusViewWithPadding4WhenAsked) {
  ASSERT_TRUE(run([] {
    VqzFlameStandard* plain = make_widget(false);
    ASSERT_NE(plain, nullptr);
    flame_work* w = plain->work();
    VImage* image = w->area->get_image();
    EXPECT_EQ(image->width, 600);
    EXPECT_EQ(image->height, 400);
    v_image_unref(image);
    // The first and last pixels and the middle one stand for the whole picture: (599, 399) is the
    // last of 600 by 400.
    for (auto [x, y] : {std::pair{0, 0}, {599, 399}, {300, 200}}) EXPECT_EQ(picture_word(plain, x, y), 0u);
    EXPECT_EQ(w->focus_view, nullptr);
    EXPECT_EQ(w->area->parent, plain);
    // Compared under the mask, so other attribute bits of the area do not matter.
    EXPECT_EQ(w->area->attr & VDRAW_COALESCE_MOVES, VDRAW_COALESCE_MOVES);

    // With the focus flag the drawing area hangs below a focus view rather than directly below the
    // widget.
    VqzFlameStandard* focused = make_widget(false, kFlameFocus);
    flame_work* f = focused->work();
    ASSERT_NE(f->focus_view, nullptr);
    EXPECT_EQ(f->area->parent, f->focus_view);
    EXPECT_EQ(f->area->padding, (VSize{4, 4}));
    // Idle: no size of the frame, the record's size stays as it was.
    VObjectStatus st;
    // An unlikely size, so that a value written by get_status would be noticed.
    st.size = {7, 9};
    focused->get_status(&st, VSF_SIZE);
    EXPECT_EQ(st.size, (VSize{7, 9}));
  }));
}

TEST(FlameWidget, AttachedWidgetShowsTheFramesPictureAndAnswersItsSize) {
  ASSERT_TRUE(run([] {
    VqzFlameStandard* widget = make_widget();
    EXPECT_GE(frame().count("qv-flame-redraw"), 1);
    // Both coordinates are below 256, so the colour identifies this cell without the repetition of
    // the test frame's colours.
    EXPECT_EQ(picture_word(widget, 37, 21), frame_word(37, 21));
    VObjectStatus st;
    widget->get_status(&st, VSF_SIZE);
    EXPECT_EQ(st.size, (VSize{600, 400}));
  }));
}

// Shared by a test and the task that applies its number. It lives on the test's stack, so the test
// has to wait for the task before it returns.
struct SeqRun {
  flame_work* w;
  std::int32_t n;
  bool in = false;
};
// Applies the number in a task of its own, because checkin_seq blocks until the number's turn
// comes and would otherwise stop the test itself.
void apply_later(SeqRun* run) {
  create_task(
      [](void* a) {
        auto* r = static_cast<SeqRun*>(a);
        checkin_seq(r->w, r->n);
        // Set between check-in and check-out, so it tells that the number got its turn.
        r->in = true;
        checkout_seq(r->w, r->n);
      },
      run, 3, "seq_run");
}

// Starting from 5, number 7 has to wait for 6, first because 6 has not come and then because it is
// still being applied.
TEST(FlameSequence, NumbersApplyInOrderAndWrapToOne) {
  EXPECT_EQ(next_seq(6), 7);
  EXPECT_EQ(next_seq(0x7fffffff), 1);
  ASSERT_TRUE(run([] {
    flame_work w;
    w.sequence = 5;
    SeqRun seven{&w, 7};
    apply_later(&seven);
    toolkit_qt_test::settle(30);
    EXPECT_FALSE(seven.in) << "7 waits for 6";
    // The test takes 6 itself and keeps it, so 7 stays blocked through the long pause below. A
    // number in hand holds the next one back until it is checked out, unlike a number that nobody
    // takes.
    checkin_seq(&w, 6);
    toolkit_qt_test::settle(400);
    EXPECT_FALSE(seven.in) << "however long 6 is being applied";
    checkout_seq(&w, 6);
    EXPECT_TRUE(toolkit_qt_test::wait_until([&] { return seven.in; }));
    EXPECT_EQ(w.sequence, 7);
    // After the last number comes 1.
    w.sequence = 0x7fffffff;
    {
      // The successor of 0x7fffffff is 1, so this check-in need not wait. While the hold lasts the
      // sequence is negative; leaving the block checks the number out and stores 1.
      SeqHold hold(&w, 1);
      EXPECT_EQ(w.sequence, -1);
    }
    EXPECT_EQ(w.sequence, 1);
  }));
}

TEST(FlameSequence, ANumberNobodyChecksInHoldsTheNextOneOnlyBriefly) {
  ASSERT_TRUE(run([] {
    flame_work w;
    w.sequence = 10;
    // 11 went to a change of the frame that no task of the widget sees.
    SeqRun twelve{&w, 12};
    // With the count at 10, number 12 waits for 11.
    apply_later(&twelve);
    toolkit_qt_test::settle(30);
    EXPECT_FALSE(twelve.in);
    // Nobody checks 11 in, so 12 goes ahead after a limited wait. Without that limit one lost
    // number would stop every later one.
    EXPECT_TRUE(toolkit_qt_test::wait_until([&] { return twelve.in; }, 100));
    EXPECT_EQ(w.sequence, 12);
    // A late 11 is applied at once and does not take the count back.
    countup_seq(&w, 11);
    EXPECT_EQ(w.sequence, 12);
    {
      // The count still stands at 12, so 13 is next in line and gets its turn.
      SeqHold hold(&w, 13);
    }
    EXPECT_EQ(w.sequence, 13);
  }));
}

TEST(FlamePlanes, NoColourIsWhiteWithSetPlaneAndLeftWithSetPlaneTrans) {
  ASSERT_TRUE(run([] {
    VqzFlameStandard* widget = make_widget(false);
    flame_work* w = widget->work();
    daviri_plane plane;
    plane.kind = kPlanePixels;
    // The far edges are excluded: x from 10 to 12 and y from 20 to 21 make two cells, matching the
    // two entries in pixels.
    plane.x0 = 10, plane.y0 = 20, plane.x1 = 12, plane.y1 = 21;
    plane.pixels = {rgb_cell(0x12, 0x34, 0x56), kPlaneNoColor};
    EXPECT_EQ(set_plane(w, &plane), 0);
    EXPECT_EQ(picture_word(widget, 10, 20), 0xFF123456u);
    EXPECT_EQ(picture_word(widget, 11, 20), 0xFFFFFFFFu);
    // The order is swapped, so the cell without colour now falls on the pixel that was coloured
    // before, which shows whether set_plane_trans leaves it alone.
    plane.pixels = {kPlaneNoColor, rgb_cell(1, 2, 3)};
    EXPECT_EQ(set_plane_trans(w, &plane), 0);
    EXPECT_EQ(picture_word(widget, 10, 20), 0xFF123456u) << "no colour leaves the pixel";
    EXPECT_EQ(picture_word(widget, 11, 20), 0xFF010203u);
    // Empty, mis-sized and other planes leave the last good picture.
    daviri_plane empty;
    // One cell for a rectangle of two. The plane is refused as a whole instead of being drawn in
    // part.
    daviri_plane wrong = plane;
    wrong.pixels.pop_back();
    daviri_plane index = plane;
    index.kind = kPlaneZoomIndex;
    // Each of the three is refused with -1, and the pixel checked below still has the colour set
    // earlier.
    for (const daviri_plane* p : {&empty, &wrong, &index}) EXPECT_EQ(set_plane(w, p), -1);
    EXPECT_EQ(picture_word(widget, 11, 20), 0xFF010203u);
  }));
}

TEST(FlameEvents, FiveRedrawEventsDuringARedrawGiveExactlyOneMore) {
  ASSERT_TRUE(run([] {
    VqzFlameStandard* widget = make_widget();
    flame_work* w = widget->work();
    bool stalled = false, release = false;
    // Drops the redraw made while the widget was created, so the count below starts at zero.
    frame().clear();
    // Holds the first redraw open until release is set. Each settle call lets other tasks run, so
    // the test can go on meanwhile.
    frame().on_redraw = [&] {
      stalled = true;
      while (!release) toolkit_qt_test::settle(5);
    };
    // Event kind 1 asks for a redraw. The widget's work record travels as the integer argument.
    interface_event_func(nullptr, 1, nullptr, reinterpret_cast<std::intptr_t>(w));
    ASSERT_TRUE(toolkit_qt_test::wait_until([&] { return stalled; }));
    frame().on_redraw = nullptr;
    // The five events arrive while a redraw is running, so together they leave one request behind:
    // one stalled redraw and one more make the 2 expected below.
    for (int i = 0; i < 5; ++i) interface_event_func(nullptr, 1, nullptr, reinterpret_cast<std::intptr_t>(w));
    release = true;
    settle_redraws(widget);
    // Gives a surplus redraw time to appear before the count is checked.
    toolkit_qt_test::settle(100);
    EXPECT_EQ(frame().count("qv-flame-redraw"), 2);
  }));
}

// Records the row handlers the widget event worker calls.
class RecordingFlame : public VqzFlameStandard {
 public:
  // The kinds in the order their handlers ran, so a test sees both which runs were merged and
  // which stayed apart.
  std::vector<int> handled;
  void _vfq_event_task_insert(vqz_flame_t*) override { handled.push_back(kVfqInsert); }
  void _vfq_event_task_change_base(vqz_flame_t*) override { handled.push_back(kVfqChangeBase); }
  void _vfq_event_task_point(vqz_flame_t* item) override {
    handled.push_back(kVfqPoint);
    // Copied because the test looks at the point after the handler has returned.
    last_point = item->point;
  }
  flame_point last_point;
  // The factory handed to the toolkit's create function, so that the widget under test is the
  // recording class.
  static VObject* internal_new() { return new RecordingFlame; }
};

// Neighbouring items of one kind are merged, but an item of another kind between them keeps them
// apart.
TEST(FlameEvents, ARunOfOneKindCollapsesToItsLastItem) {
  ASSERT_TRUE(run([] {
    VWindow* window = toolkit_qt_test::new_window();
    auto* widget = static_cast<RecordingFlame*>(
        toolkit_qt_test::create(&RecordingFlame::internal_new, VT_QZ_FLAME, window));
    flame_work* w = widget->work();
    // Posts the events without a pause, so that they are all queued before the worker gets to run,
    // and then lets it work through them.
    auto post_all = [&](std::initializer_list<int> kinds) {
      widget->handled.clear();
      // Frame events 4 and 5 are row updates and base changes.
      for (int k : kinds) interface_event_func(nullptr, k, nullptr, reinterpret_cast<std::intptr_t>(w));
      toolkit_qt_test::settle(100);
    };
    post_all({4, 4, 4});
    EXPECT_TRUE(widget->handled.empty()) << "no tree: nothing is queued";
    w->settings.indicate_tree = widget;  // any object stands for the tree here
    post_all({4, 4, 4});
    EXPECT_EQ(widget->handled, (std::vector<int>{kVfqInsert}));
    // The base change separates the two updates, so all three are handled, in order.
    post_all({4, 5, 4});
    EXPECT_EQ(widget->handled, (std::vector<int>{kVfqInsert, kVfqChangeBase, kVfqInsert}));
    // Hovering points: only the newest is reported.
    widget->handled.clear();
    // Four points with x from 0 to 3 and y = 7 are queued in one go, so the handler sees only (3,
    // 7).
    for (int i = 0; i < 4; ++i) vqz_flame_post(w, kVfqPoint, {static_cast<std::int16_t>(i), 7});
    toolkit_qt_test::settle(100);
    EXPECT_EQ(widget->handled, (std::vector<int>{kVfqPoint}));
    EXPECT_EQ(widget->last_point, (flame_point{3, 7}));
    // The widget stood in for its own tree; the reference is taken away again before the widget
    // goes.
    w->settings.indicate_tree = nullptr;
  }));
}

TEST(FlameEvents, InformationStatusesOpenTheErrorPageAndNeverAPageWithoutAClick) {
  ASSERT_TRUE(run([] {
    set_browser_launcher(&record_page);
    // Throws away any page left from an earlier test.
    asked_page();
    VqzFlameStandard* widget = make_widget();
    auto argument = reinterpret_cast<std::intptr_t>(widget->work());
    daviri_status status;
    wf_init_status(&status);
    status.flags = kStatusInfoError;
    // Event kind 3 carries a status. The error flag alone is enough to open the error page.
    interface_event_func(nullptr, 3, &status, argument);
    std::optional<std::string> page = asked_page();
    ASSERT_TRUE(page.has_value());
    // The address is checked by its parts, because the host in front of the path depends on the
    // running server.
    EXPECT_NE(page->find("/sys/error.html"), std::string::npos) << *page;
    EXPECT_EQ(page->rfind("http://", 0), 0u) << *page;

    // A page reference that arrives without a gesture is only logged.
    status.flags = kStatusReference;
    status.reference = to_l_string(std_cm, "http://example.org/from-an-event");
    interface_event_func(nullptr, 3, &status, argument);
    EXPECT_FALSE(asked_page().has_value());
    status.reference = nullptr;
  }));
}

TEST(FlameEvents, AClickOpensOnlyHttpAndHttpsPages) {
  // The first two references are web pages and must open unchanged. The others, two with different
  // schemes and one that reads like a command option, must open nothing.
  struct Case {
    const char* reference;
    bool opened;
  } cases[] = {{"http://example.org/a", true},
               {"https://example.org/b", true},
               {"file:///etc/passwd", false},
               {"javascript:alert(1)", false},
               {"--help", false}};
  ASSERT_TRUE(run([&] {
    set_browser_launcher(&record_page);
    VqzFlameStandard* widget = make_widget();
    asked_page();
    for (const Case& c : cases) {
      // The frame answers the next click with this text in place of its plain status, so the
      // reference reaches the widget as part of a click's answer.
      frame().click_status = std::string("(status (reference \"") + c.reference + "\"))";
      click_op(widget->work(), 5, 5);
      std::optional<std::string> page = asked_page();
      EXPECT_EQ(page.has_value(), c.opened) << c.reference;
      // The expectation above does not end the test when it fails, so the page is tested again
      // before it is read.
      if (c.opened && page) {
        EXPECT_EQ(*page, c.reference);
      }
    }
  }));
}

// Shared with the handler below, which is a plain function without captures.
std::vector<std::string>& handed_lists() {
  static std::vector<std::string> lists;
  return lists;
}
// Writes the integers of the list with a space after each, so (3 1) becomes "3 1 ". An empty list
// gives an empty string but is still recorded as a call.
void record_information(VObject*, void*, void* list) {
  std::string text;
  for (qn_sexp* l = static_cast<qn_sexp*>(list); get_type(l) == SEXP_PAIR; l = as_pair(l)->cdr)
    text += std::to_string(as_integer(as_pair(l)->car)->value) + " ";
  handed_lists().push_back(text);
}

TEST(FlameEvents, AnInformationListReachesTheHandlerLastEntryFirstAndOnlyTheNewestWaits) {
  ASSERT_TRUE(run([] {
    VqzFlameStandard* widget = make_widget();
    flame_work* w = widget->work();
    w->info_handler = &record_information;
    handed_lists().clear();
    auto event = [&](std::initializer_list<int> values) {
      // Sized at once so that the links between neighbouring entries stay valid while they are
      // filled in.
      std::vector<infolist_entry> entries(values.size());
      int i = 0;
      for (int v : values) {
        entries[i] = infolist_entry{};
        entries[i].value = v != 0 ? get_integer(v, nullptr) : nullptr;  // 0 stands for an entry without value
        if (i > 0) entries[i - 1].next = &entries[i];
        ++i;
      }
      click_status status;
      wf_init_status(&status);
      status.flags = kStatusInfo;
      // The entries exist only until this helper returns, while the handler runs later in the
      // worker.
      status.infolist = entries.data();
      interface_event_func(nullptr, 3, &status, reinterpret_cast<std::intptr_t>(w));
    };
    // The entry without a value is skipped and the rest comes in reverse, so 1, nothing, 3 is
    // handed on as 3 and 1.
    event({1, 0, 3});
    toolkit_qt_test::settle(100);
    EXPECT_EQ(handed_lists(), (std::vector<std::string>{"3 1 "}));
    // Two lists queued before the worker runs: the first one is dropped.
    handed_lists().clear();
    // No pause between the two events, so the second list replaces the first before the worker
    // looks. Only 5 and 6 arrive, again reversed.
    event({4});
    event({5, 6});
    toolkit_qt_test::settle(100);
    EXPECT_EQ(handed_lists(), (std::vector<std::string>{"6 5 "}));
    w->info_handler = nullptr;
  }));
}

TEST(FlameWidget, ADestroyWaitsForARunningPreviewStep) {
  ASSERT_TRUE(run([] {
    VqzFlameStandard* widget = make_widget();
    flame_work* w = widget->work();
    // An extra reference, so that the object outlives destroy() and is let go by the release at
    // the end.
    VObject::retain(widget);
    // The test itself plays the running step by holding the exclusive number.
    checkin_seq(w, kSeqExclusive);  // a preview step is running
    bool destroyed = false;
    // Carries the widget and the finished flag to the task. It lies on the test's stack, which is
    // valid because the test waits for the flag before it ends.
    struct Destroy {
      VqzFlameStandard* widget;
      bool* done;
    } d{widget, &destroyed};
    create_task(
        [](void* a) {
          // Destroying has to happen in another task: it blocks until the exclusive number is
          // checked out, and only the test's own task does that.
          auto* d = static_cast<Destroy*>(a);
          d->widget->destroy();
          *d->done = true;
        },
        &d, 3, "destroy");
    toolkit_qt_test::settle(100);
    EXPECT_FALSE(destroyed);
    EXPECT_NE(w->area, nullptr) << "the area stays while the step runs";
    // Ends the step, upon which the waiting destroy can go through.
    checkout_seq(w, kSeqExclusive);
    EXPECT_TRUE(toolkit_qt_test::wait_until([&] { return destroyed; }));
    VObject::release(widget);
  }));
}

TEST(FlameWidget, DestroyedWidgetAnswersMinus1005AndLeavesTheFrame) {
  ASSERT_TRUE(run([] {
    VqzFlameStandard* widget = make_widget();
    // Keeps the object valid for the calls made after destroy().
    VObject::retain(widget);
    frame().clear();
    widget->destroy();
    // The close request has already been made when destroy() returns, and only once.
    EXPECT_EQ(frame().count("qv-flame-close"), 1);
    VqzFlameStatus st;
    // Later calls are turned away with an error code, for reading settings as well as for changing
    // the switch.
    EXPECT_EQ(widget->get_flame_status(&st, kFlameStyle).code, VERR_DESTROYED);
    VqzFlameSwitchStatus sw;
    EXPECT_EQ(widget->set_switch_status(&sw, kSwitchMode).code, VERR_DESTROYED);
    VObject::release(widget);
  }));
}

}  // namespace
