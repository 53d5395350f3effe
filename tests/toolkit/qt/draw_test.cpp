// Drawing areas under the offscreen platform: the picture painted (copy
// and straight alpha), the deferred redraw while a task holds the image,
// the mouse records built from Qt's events, move coalescing and the
// minimum sizes an image gives.
#include "tests/toolkit/null_objects.h"
#include "tests/toolkit/qt/qt_harness.h"
#include "tests/toolkit/qt/test_root.h"

#include "runtime/scheduler/lthread.h"
#include "toolkit/app_busy.h"
#include "toolkit/draw/custom_draw.h"
#include "toolkit/draw/vdraw.h"
#include "toolkit/v_queue.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPalette>

#include <functional>
#include <vector>

namespace toolkit_qt_test {
namespace {

using toolkit_test::make;

// These tests draw pictures into images, set them on a VDraw area and read the pixels back by
// grabbing its pane, or send Qt mouse events to the pane and read the records its handler was
// given. The handler runs on the area's worker and paints come from the Qt loop, so the tests wait
// for results with wait_until, which looks up to 200 times with a sleep of 10 between and then
// once more for its answer. Every body goes through run, which sets up the toolkit and its queue
// first.
bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 200 && !done(); ++i) LThread::GetCurrentThread()->Sleep(10);
  return done();
}

// The set-up has to come before body, which creates objects straight away. It is repeated for each
// test, also in a process where an earlier test has done it.
bool run(const std::function<void()>& body) {
  return in_qt_task([&] {
    VObject::init();
    init_v_queue();
    body();
  });
}

// A root with a size of its own: the idle layout pass (once started by an
// earlier test of the process) gives its child the root's whole frame.
VObject* sized_root() {
  VObject* root = make_test_root();
  VObjectStatus st;
  st.size = {400, 300};
  root->set_status(&st, VSF_SIZE);
  return root;
}

// Attribute 0 gives the plain copy mode with every move reported; the tests that need alpha or
// coalescing pass the bit.
VDraw* new_area(VObject* parent, VSize size, std::uint32_t attr = 0) {
  auto* area = static_cast<VDraw*>(make(&VDraw::internal_new, VT_DRAW, parent));
  VObjectStatus st;
  st.size = size;
  st.min_size = size;  // what a layout pass gives it, too
  st.attr = attr;
  area->set_status(&st, VSF_SIZE | VSF_MIN_SIZE | VSF_ATTR);
  return area;
}

// A gradient in red and green with an alpha ramp from left to right.
VImage* gradient(int w, int h) {
  VImage* image = v_image_new(w, h, 32);
  v_image_draw_start(image, 0);
  // In a width of 64, x = 0 gives alpha and red 0 and x = 63 gives 255 in both. Dividing by w - 1
  // and h - 1 needs sides of at least 2. Rows are row_length apart, which need not equal the
  // width.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image->pixels[y * image->row_length + x] = (static_cast<std::uint32_t>(x * 255 / (w - 1)) << 24) |
                                                 (static_cast<std::uint32_t>(x * 255 / (w - 1)) << 16) |
                                                 (static_cast<std::uint32_t>(y * 255 / (h - 1)) << 8) | 0x40u;
  v_image_draw_end(image);
  return image;
}

// Takes no hold on the image itself: callers are between a draw start and its end when they call
// it.
void fill(VImage* image, std::uint32_t pixel) {
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x) image->pixels[y * image->row_length + x] = pixel;
}

// Brackets the read with its own draw start and end, so it is for images nobody is drawing into at
// the time.
QRgb pixel_of(VImage* image, int x, int y) {
  v_image_draw_start(image, 0);
  QRgb p = image->pixels[y * image->row_length + x];
  v_image_draw_end(image);
  return p;
}

// Compares every pixel of the grabbed pane with a value worked out here from the image and, for
// alpha, the window's background colour.
TEST(ToolkitDraw, CopyModeShowsTheImageByteForByteAndAlphaModeIsSourceOverTheBackground) {
  ASSERT_TRUE(run([] {
    VObject* root = sized_root();
    struct Case {
      bool alpha;
      // The pane showed another picture of the same size first, so the
      // new one is copied into the kept picture's memory.
      bool shown_before;
      const char* name;
    } cases[] = {{false, false, "copy"}, {false, true, "copy over a kept picture"}, {true, false, "alpha"}};
    for (const Case& c : cases) {
      const bool alpha = c.alpha;
      SCOPED_TRACE(c.name);
      // The area is larger than the image: the rest is not painted over.
      VDraw* area = new_area(root, {70, 50}, alpha ? std::uint32_t{VDRAW_USE_ALPHA} : 0u);
      // The earlier picture has alpha 0 throughout, yet must show as opaque 0xFFC0FFEE: copy mode
      // ignores the alpha byte. The grab makes the pane paint it before the next one is set.
      if (c.shown_before) {
        VImage* before = v_image_new(64, 40, 32);
        v_image_draw_start(before, 0);
        fill(before, 0x00C0FFEEu);
        v_image_draw_end(before);
        ASSERT_EQ(area->set_image(before, {-1, -1}), 0);
        ASSERT_EQ(area->pane()->grab().toImage().pixel(10, 10), 0xFFC0FFEEu);
        // The test gives up its own reference while the area still shows the image.
        v_image_unref(before);
      }
      VImage* image = gradient(64, 40);
      ASSERT_EQ(area->set_image(image, {-1, -1}), 0);
      // A fixed format with straight alpha, so the channels can be compared directly whatever
      // format the grab had.
      QImage shot = area->pane()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
      ASSERT_EQ(shot.size(), QSize(70, 50));
      QColor bg = area->pane()->palette().color(QPalette::Window);
      int wrong = 0;
      for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 64; ++x) {
          QRgb src = pixel_of(image, x, y);
          QRgb want;
          if (!alpha) {
            // Only the colour comes from the image; the alpha is always full.
            want = 0xFF000000u | (src & 0xFFFFFFu);
          } else {
            int a = qAlpha(src);
            // Adding 127 before the division rounds to the nearest value. A source of 200 at alpha
            // 128 over 240 gives (25600 + 30480 + 127) / 255 = 220.
            auto over = [a](int s, int d) { return (s * a + d * (255 - a) + 127) / 255; };
            want = qRgb(over(qRed(src), bg.red()), over(qGreen(src), bg.green()), over(qBlue(src), bg.blue()));
          }
          QRgb got = shot.pixel(x, y);
          // Source-over rounds in Qt's own way: one step either side.
          int tolerance = alpha ? 1 : 0;
          if (std::abs(qRed(got) - qRed(want)) > tolerance || std::abs(qGreen(got) - qGreen(want)) > tolerance ||
              std::abs(qBlue(got) - qBlue(want)) > tolerance || qAlpha(got) != 255) {
            // Only the first wrong pixel is described; the others are counted, as there can be 64
            // * 40 = 2560 of them.
            if (wrong == 0) ADD_FAILURE() << std::hex << "at " << x << "," << y << " got " << got << " want " << want;
            ++wrong;
          }
        }
      }
      EXPECT_EQ(wrong, 0);
      // This point is inside the 70 by 50 pane but outside the 64 by 40 image.
      EXPECT_EQ(shot.pixel(66, 45) & 0xFFFFFFu, bg.rgb() & 0xFFFFFFu);
      // The kept-picture round is left out because it would use the same name as the plain copy
      // round.
      if (!c.shown_before) keep_grab(area->pane(), alpha ? "draw_alpha" : "draw_copy");
      v_image_unref(image);
      // Each round must remove its area, since a root holds one child.
      area->destroy();
    }
  }));
}

TEST(ToolkitDraw, AfterACoveringPictureASmallerOneLeavesTheBackgroundAroundIt) {
  ASSERT_TRUE(run([] {
    VObject* root = sized_root();
    VDraw* area = new_area(root, {30, 20});
    QColor bg = area->pane()->palette().color(QPalette::Window);
    VImage* big = v_image_new(30, 20, 32);
    v_image_draw_start(big, 0);
    fill(big, 0xFF102030u);
    v_image_draw_end(big);
    // The area's size is asked for each time, so the smaller image set later does not shrink the
    // minimum.
    area->set_image(big, {30, 20});
    EXPECT_EQ(area->pane()->grab().toImage().pixel(25, 15), 0xFF102030u);
    VImage* small = v_image_new(10, 10, 32);
    v_image_draw_start(small, 0);
    fill(small, 0xFF405060u);
    v_image_draw_end(small);
    area->set_image(small, {30, 20});
    QImage shot = area->pane()->grab().toImage();
    EXPECT_EQ(shot.pixel(5, 5), 0xFF405060u);
    // This point was covered by the big picture and lies outside the small one, so neither
    // 0x102030 nor 0x405060 may show there.
    EXPECT_EQ(shot.pixel(25, 15) & 0xFFFFFFu, bg.rgb() & 0xFFFFFFu);
    // Setting no image also takes the last picture away, even where the small one covered the
    // pane.
    area->set_image(nullptr, {30, 20});
    EXPECT_EQ(area->pane()->grab().toImage().pixel(5, 5) & 0xFFFFFFu, bg.rgb() & 0xFFFFFFu);
    v_image_unref(big);
    v_image_unref(small);
    area->destroy();
  }));
}

// Counts the paints Qt delivers to a pane by itself.
class PaintCounter : public QObject {
 public:
  // The filter sees each event before the pane does.
  explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    // Returning false passes the paint on; true would swallow it and the pane would stay
    // unpainted.
    return false;
  }
};

TEST(ToolkitDraw, WhileATaskHoldsTheImageThePaneShowsTheOldPictureAndTheNewOneAfterRedrawAgain) {
  ASSERT_TRUE(run([] {
    VObject* root = sized_root();
    VDraw* area = new_area(root, {20, 10});
    VImage* image = v_image_new(20, 10, 32);
    v_image_draw_start(image, 0);
    fill(image, 0xFF0000FFu);
    v_image_draw_end(image);
    area->set_image(image, {-1, -1});
    // The grab paints the pane once and so gives it the blue picture to fall back on while the
    // image is held.
    EXPECT_EQ(area->pane()->grab().toImage().pixel(5, 5), 0xFF0000FFu);

    PaintCounter counter(area->pane());
    ASSERT_NE(area->draw_start(true), nullptr);
    // Writes red straight into the image the area is showing. A pane that read the image now would
    // show red, so blue below proves that it uses its kept copy.
    fill(image, 0xFFFF0000u);
    // Held: the old picture, and the redraw is handed to the worker.
    EXPECT_EQ(area->pane()->grab().toImage().pixel(5, 5), 0xFF0000FFu);
    // Read after the grab, so that a paint caused by the grab itself does not pass for the
    // deferred redraw.
    int paints_before = counter.paints;
    // Ends the hold and asks for a redraw, which arrives later; hence the wait.
    area->draw_end(true);
    EXPECT_TRUE(wait_until([&] { return counter.paints > paints_before; }));
    EXPECT_EQ(area->pane()->grab().toImage().pixel(5, 5), 0xFFFF0000u);

    // Replaced and released while the old picture is kept: nothing freed
    // is read, the new image shows.
    VImage* next = v_image_new(20, 10, 32);
    v_image_draw_start(next, 0);
    fill(next, 0xFF00FF00u);
    v_image_draw_end(next);
    area->set_image(next, {-1, -1});
    v_image_unref(image);
    v_image_unref(next);
    EXPECT_EQ(area->pane()->grab().toImage().pixel(5, 5), 0xFF00FF00u);
    area->destroy();
  }));
}

TEST(ToolkitDraw, DrawStartWithoutImageHoldsNoLockAndSetImageIsRefusedDuringADrawing) {
  ASSERT_TRUE(run([] {
    VObject* root = sized_root();
    VDraw* area = new_area(root, {10, 10});
    // A null result means that nothing was started, so no draw_end follows and the lock count must
    // be 0.
    EXPECT_EQ(area->draw_start(true), nullptr);
    EXPECT_EQ(VObject::is_locked(area), 0);
    VImage* image = v_image_new(4, 4, 32);
    area->set_image(image, {-1, -1});
    // The area hands out the very image it was given, not a copy.
    ASSERT_EQ(area->draw_start(false), image);
    EXPECT_NE(VObject::is_locked(area), 0);
    // Swapping the image would pull it away from whoever is drawing, so the call fails and the
    // image stays.
    EXPECT_EQ(area->set_image(nullptr, {-1, -1}), VERR_CANT_SET);
    EXPECT_EQ(area->draw_start(false), nullptr);  // no second drawing
    area->draw_end(false);
    // One draw_end brings the lock back to 0, so the refused second start took no lock of its own.
    EXPECT_EQ(VObject::is_locked(area), 0);
    v_image_unref(image);
    area->destroy();
    EXPECT_EQ(area->set_image(nullptr, {-1, -1}), VERR_DESTROYED);
  }));
}

TEST(ToolkitDraw, TheMinimumSizeComesFromTheImageOnlyWhenNoneIsSet) {
  struct Case {
    const char* what;
    // -1 stands for an unset side, and one unset side makes the whole size count as unset: {50,
    // -1} ends as {30, 20}, not {50, 20}. The same goes for asked, where the 7 of {-1, 7} is
    // dropped.
    VSize before;
    VSize asked;
    VSize after;
  } cases[] = {
      {"unset minimum takes the image's sides", {-1, -1}, {-1, -1}, {30, 20}},
      {"half unset minimum takes the image's sides", {50, -1}, {-1, 7}, {30, 20}},
      {"a set minimum is kept", {12, 8}, {-1, -1}, {12, 8}},
      {"a given size becomes the minimum", {12, 8}, {100, 50}, {100, 50}},
  };
  ASSERT_TRUE(run([&] {
    VObject* root = sized_root();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      VDraw* area = new_area(root, {10, 10});
      VObjectStatus st;
      st.min_size = c.before;
      // Replaces the 10 by 10 minimum that new_area has set, which would otherwise count as a set
      // minimum in every case.
      area->set_status(&st, VSF_MIN_SIZE);
      VImage* image = v_image_new(30, 20, 32);
      area->set_image(image, c.asked);
      VObjectStatus out;
      area->get_status(&out, VSF_MIN_SIZE);
      EXPECT_EQ(out.min_size, c.after);
      v_image_unref(image);
      area->destroy();
    }
  }));
}

// The handler's log: every record it was given, on the area's worker.
struct Log {
  std::vector<VMouseEvent> events;
  TID worker = nullptr;
  bool slow = false;  // leaves moves unfinished until told
};

// The argument is copied, so the log does not depend on the record living on after the call. data
// is the pointer given with the handler, so the Log has to outlive the area's use of it.
void record(VObject*, void* data, void* argument) {
  auto* log = static_cast<Log*>(data);
  log->events.push_back(*static_cast<VMouseEvent*>(argument));
  log->worker = get_tid();
}

// button is the one that changed and held the set still down after the event. sendEvent returns
// once the pane has handled the event, so its immediate effects can be checked right away; the
// handler's record comes later.
void send_mouse(QWidget* pane, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held,
                Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QMouseEvent e(type, QPointF(at), QPointF(pane->mapToGlobal(at)), button, held, mods);
  QApplication::sendEvent(pane, &e);
}

// In the numbers compared below, 0 is a press, 1 a release, 2 a move, 3 an enter, 4 a leave and 5
// a double click.
std::vector<int> kinds(const Log& log) {
  std::vector<int> k;
  for (const VMouseEvent& e : log.events) k.push_back(e.kind);
  return k;
}

TEST(ToolkitDraw, ADoubleClickGivesPressReleasePressDoubleClickRelease) {
  ASSERT_TRUE(run([] {
    VObject* root = sized_root();
    VDraw* area = new_area(root, {40, 40});
    Log log;
    area->set_mouse_event_handler(&record, &log);
    QWidget* pane = area->pane();
    // X11's order: press, release, double click, release.
    send_mouse(pane, QEvent::MouseButtonPress, {5, 6}, Qt::LeftButton, Qt::LeftButton);
    // The busy level is up for as long as the button is down, and changes before the handler on
    // the worker need have run.
    EXPECT_EQ(appBusyLv, 1);
    send_mouse(pane, QEvent::MouseButtonRelease, {5, 6}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(appBusyLv, 0);
    send_mouse(pane, QEvent::MouseButtonDblClick, {5, 6}, Qt::LeftButton, Qt::LeftButton);
    // Qt sends the double click in place of the second press, so it has to raise the level as a
    // press does.
    EXPECT_EQ(appBusyLv, 1);
    send_mouse(pane, QEvent::MouseButtonRelease, {5, 6}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(appBusyLv, 0);
    ASSERT_TRUE(wait_until([&] { return log.events.size() >= 5; }));
    // Four Qt events give five records: the double click is reported as a press followed by a
    // double click.
    EXPECT_EQ(kinds(log), (std::vector<int>{0, 1, 0, 5, 1}));
    EXPECT_NE(log.worker, get_tid());
    for (const VMouseEvent& e : log.events) {
      EXPECT_EQ(e.x, 5);
      EXPECT_EQ(e.y, 6);
      EXPECT_EQ(e.button, 1);
    }
    area->destroy();
  }));
}

TEST(ToolkitDraw, TheButtonOfThePressIsReportedInEveryMoveAndTheReleaseThenCleared) {
  struct Case {
    const char* what;
    Qt::MouseButton button;
    Qt::KeyboardModifiers mods;
    // The button in the record depends on the modifiers too: the left button counts as 2 with Meta
    // and as 4 with Ctrl, while Shift and Alt leave it at 1.
    int reported;
    int modifiers;
  } cases[] = {
      {"right button", Qt::RightButton, Qt::NoModifier, 2, 0},
      {"left with Meta (control)", Qt::LeftButton, Qt::MetaModifier, 2, 8},
      {"left with Ctrl (command)", Qt::LeftButton, Qt::ControlModifier, 4, 16},
      {"left with Shift and Alt", Qt::LeftButton, Qt::ShiftModifier | Qt::AltModifier, 1, 5},
  };
  ASSERT_TRUE(run([&] {
    VObject* root = sized_root();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      VDraw* area = new_area(root, {40, 40});
      Log log;
      area->set_mouse_event_handler(&record, &log);
      QWidget* pane = area->pane();
      send_mouse(pane, QEvent::MouseButtonPress, {5, 5}, c.button, c.button, c.mods);
      // Qt names no changed button for a move, so the number in the record has to be the one
      // remembered from the press.
      send_mouse(pane, QEvent::MouseMove, {6, 7}, Qt::NoButton, c.button, c.mods);
      send_mouse(pane, QEvent::MouseMove, {8, 9}, Qt::NoButton, c.button, c.mods);
      send_mouse(pane, QEvent::MouseButtonRelease, {8, 9}, c.button, Qt::NoButton, c.mods);
      ASSERT_TRUE(wait_until([&] { return log.events.size() >= 4; }));
      // Without the coalescing attribute, both moves reach the handler.
      EXPECT_EQ(kinds(log), (std::vector<int>{0, 2, 2, 1}));
      for (const VMouseEvent& e : log.events) {
        EXPECT_EQ(e.button, c.reported);
        EXPECT_EQ(e.modifiers, c.modifiers);
      }
      // Cleared by the release, so a later move without a button would not carry the old one.
      EXPECT_EQ(area->pane()->button, 0);
      area->destroy();
    }
  }));
}

void slow_record(VObject* object, void* data, void* argument) {
  // Recorded before the wait, so the test can see that the handler has started.
  record(object, data, argument);
  auto* event = static_cast<VMouseEvent*>(argument);
  if (event->kind == V_MOUSE_MOVE) {
    // A slow handler: the Qt loop (and its moves) runs meanwhile.
    auto* log = static_cast<Log*>(data);
    while (log->slow) LThread::GetCurrentThread()->Sleep(5);
    // Tells the area that this move is dealt with; until then a coalescing area holds further
    // moves back.
    static_cast<VDraw*>(object)->mouse_move_event_done();
  }
}

TEST(ToolkitDraw, TenMovesDuringASlowHandlerGiveOneMoreMoveWithTheLastPosition) {
  ASSERT_TRUE(run([] {
    VObject* root = sized_root();
    VDraw* area = new_area(root, {200, 40}, VDRAW_COALESCE_MOVES);
    Log log;
    log.slow = true;
    area->set_mouse_event_handler(&slow_record, &log);
    QWidget* pane = area->pane();
    CCustomDraw::sLastPointed = area->pane();  // entered already
    send_mouse(pane, QEvent::MouseMove, {1, 1}, Qt::NoButton, Qt::NoButton);
    // The first move must be inside the handler before the others are sent, or they would not meet
    // a busy one.
    ASSERT_TRUE(wait_until([&] { return log.events.size() == 1; }));
    // Ten moves, from x = 20 to x = 110; the last is the one that must survive.
    for (int i = 2; i <= 11; ++i) send_mouse(pane, QEvent::MouseMove, {i * 10, 3}, Qt::NoButton, Qt::NoButton);
    LThread::GetCurrentThread()->Sleep(50);
    EXPECT_EQ(log.events.size(), 1u);  // nothing queued meanwhile
    // Lets the waiting handler finish, and the handling of the second move pass without waiting.
    log.slow = false;
    ASSERT_TRUE(wait_until([&] { return log.events.size() >= 2; }));
    // Time for a third record to turn up, which the exact count would then catch.
    LThread::GetCurrentThread()->Sleep(50);
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[1].kind, V_MOUSE_MOVE);
    EXPECT_EQ(log.events[1].x, 110);
    EXPECT_EQ(log.events[1].y, 3);
    area->destroy();
  }));
}

TEST(ToolkitDraw, ADragOutGivesOneLeaveNoEnterElsewhereAndMovesWithOutsideCoordinates) {
  ASSERT_TRUE(run([] {
    VObject* root = sized_root();
    VDraw* pressed = new_area(root, {40, 40});
    VObject* second_root = sized_root();  // a root holds one child
    VDraw* other = new_area(second_root, {40, 40});
    Log log, other_log;
    pressed->set_mouse_event_handler(&record, &log);
    other->set_mouse_event_handler(&record, &other_log);
    QWidget* pane = pressed->pane();
    // No pane counts as pointed at, so the enter below is a new one and gets reported.
    CCustomDraw::sLastPointed = nullptr;
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(pane->mapToGlobal(QPoint(10, 10))));
    QApplication::sendEvent(pane, &enter);
    send_mouse(pane, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
    send_mouse(pane, QEvent::MouseMove, {30, 10}, Qt::NoButton, Qt::LeftButton);
    // x = 60 is outside the 40 wide pane, so a leave is reported before this move. The two moves
    // further out add no second leave.
    send_mouse(pane, QEvent::MouseMove, {60, 10}, Qt::NoButton, Qt::LeftButton);
    // The pointer now over the other area: Qt would not tell it, and if
    // it did the area must not hear of it while the press is followed.
    QEnterEvent over(QPointF(10, 10), QPointF(10, 10), QPointF(other->pane()->mapToGlobal(QPoint(10, 10))));
    QApplication::sendEvent(other->pane(), &over);
    send_mouse(pane, QEvent::MouseMove, {110, 12}, Qt::NoButton, Qt::LeftButton);
    send_mouse(pane, QEvent::MouseMove, {120, 14}, Qt::NoButton, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return log.events.size() >= 7; }));
    // Six events sent to this pane give seven records, the extra one being the leave. The enter
    // sent to the other area appears in neither log.
    EXPECT_EQ(kinds(log), (std::vector<int>{3, 0, 2, 4, 2, 2, 2}));
    EXPECT_EQ(log.events.back().x, 120);
    EXPECT_EQ(log.events.back().y, 14);
    EXPECT_TRUE(other_log.events.empty());
    // The release outside still belongs to the area that was pressed, and it brings the busy level
    // back to 0.
    send_mouse(pane, QEvent::MouseButtonRelease, {120, 14}, Qt::LeftButton, Qt::NoButton);
    ASSERT_TRUE(wait_until([&] { return log.events.size() >= 8; }));
    EXPECT_EQ(log.events.back().kind, V_MOUSE_RELEASE);
    EXPECT_EQ(appBusyLv, 0);
    pressed->destroy();
    other->destroy();
    second_root->destroy();
  }));
}

}  // namespace
}  // namespace toolkit_qt_test
