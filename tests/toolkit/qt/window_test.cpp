// Windows under the offscreen platform: minimum and maximum sizes, the
// computed minimum, the kinds read back, the close protocol with and
// without a close handler, the default and cancel buttons, and the
// display that takes only windows.
#include "tests/toolkit/null_objects.h"
#include "tests/toolkit/qt/qt_harness.h"

#include "runtime/scheduler/lthread.h"
#include "toolkit/v_queue.h"
#include "toolkit/views/static_text.h"
#include "toolkit/window/cwindow.h"
#include "toolkit/window/vwindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>

#include <functional>

namespace toolkit_qt_test {
namespace {

using toolkit_test::make;

// Checks the condition up to 200 times with a sleep of 10 between checks; the sleep is what gives
// the workers and the Qt loop their turn. The condition is evaluated once more for the result, so
// a change during the last sleep still counts, and a condition passed here must give the same
// answer when asked twice.
bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 200 && !done(); ++i) LThread::GetCurrentThread()->Sleep(10);
  return done();
}

// The two init calls are repeated for each body, while the display is created only when there is
// none, so one display serves the tests of a process one after another. An ASSERT that fails
// inside the body leaves the body's own lambda, not the test function.
bool run(const std::function<void()>& body) {
  return in_qt_task([&] {
    VObject::init();
    init_v_queue();
    if (VDisplay::main_display == nullptr) VDisplay::create();
    body();
  });
}

// VSF_VISIBLE is not among the flags, so a test that needs the window on screen sets that itself.
VWindow* new_window(std::uint32_t attr = 0) {
  VObjectStatus st;
  st.attr = attr;
  return static_cast<VWindow*>(make(&VWindow::internal_new, VT_WINDOW, VDisplay::main_display, nullptr,
                                    VSF_PARENT | VSF_ATTR, &st));
}

// Only VSF_SIZE is asked for, so no other field of the status may be relied on here.
VSize size_of_window(VWindow* w) {
  VObjectStatus out;
  w->get_status(&out, VSF_SIZE);
  return out.size;
}

// In the table -1 stands for a side not asked for. A minimum of {-1, 30} ends as 80 x 40, and a
// size of {-1, -1} keeps the window's present size unless the minimum pushes it up. With {20000,
// 50} the width is cut to 16000, the height stays at 50 because it is already above 40, and the
// window grows to 16000 x 50.
TEST(ToolkitWindow, MinimumSizesAreRaisedTo80By40AndSizesClampedTo16000) {
  struct Case {
    VSize min_asked;
    VSize size_asked;
    VSize min_after;
    VSize size_after;
  } cases[] = {
      {{-1, 30}, {-1, -1}, {80, 40}, {80, 40}},
      {{120, 60}, {-1, -1}, {120, 60}, {120, 60}},
      {{120, 60}, {50, 20}, {120, 60}, {120, 60}},  // below the minimum
      {{-1, -1}, {300, 200}, {80, 40}, {300, 200}},
      {{20000, 50}, {-1, -1}, {16000, 50}, {16000, 50}},
      {{-1, -1}, {30000, 17000}, {80, 40}, {16000, 16000}},
  };
  ASSERT_TRUE(run([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.min_asked.w << "," << c.min_asked.h << " / " << c.size_asked.w << ","
                                      << c.size_asked.h);
      // Each case gets a fresh window, so the 80 x 40 checked next is the known start for the
      // sides a case leaves at -1.
      VWindow* w = new_window(VWIN_RESIZABLE);
      EXPECT_EQ(size_of_window(w), (VSize{80, 40}));
      VObjectStatus st;
      st.min_size = c.min_asked;
      st.size = c.size_asked;
      // Minimum and size go in with one call, so the size has to be judged by the new minimum:
      // {50, 20} asked together with a minimum of {120, 60} gives 120 x 60.
      w->set_status(&st, VSF_MIN_SIZE | VSF_SIZE);
      VObjectStatus out;
      w->get_status(&out, VSF_MIN_SIZE | VSF_SIZE);
      EXPECT_EQ(out.min_size, c.min_after);
      EXPECT_EQ(out.size, c.size_after);
      // Qt's own limits must agree with the status, as they are what binds a person dragging the
      // edge. The maximum is 16000 x 16000 in every case, whatever minimum was asked.
      EXPECT_EQ(w->platform_window()->minimumSize(), QSize(c.min_after.w, c.min_after.h));
      EXPECT_EQ(w->platform_window()->maximumSize(), QSize(16000, 16000));
      w->destroy();
    }
  }));
}

// The window is first made larger than its content needs, then told to compute its minimum. The
// fixed one must shrink to the result, and the resizable one must keep its 300 x 200.
TEST(ToolkitWindow, TheComputedMinimumResizesOnlyAWindowThatIsNotResizable) {
  ASSERT_TRUE(run([] {
    for (bool resizable : {false, true}) {
      SCOPED_TRACE(resizable ? "resizable" : "fixed");
      VWindow* w = new_window(resizable ? std::uint32_t{VWIN_RESIZABLE} : 0u);
      VObject* label = make(&VStaticText::internal_new, VT_STATIC_TEXT, w);
      VObjectStatus st;
      st.min_size = {150, 90};
      label->set_status(&st, VSF_MIN_SIZE);
      st.size = {300, 200};
      w->set_status(&st, VSF_SIZE);
      // VSF_CALC_MIN carries no value of its own, so the status may be null; the minimum comes
      // from the label's 150 x 90.
      w->set_status(nullptr, VSF_CALC_MIN);
      VObjectStatus out;
      w->get_status(&out, VSF_MIN_SIZE | VSF_SIZE);
      // The frame's room around the child comes on top of the child's own.
      EXPECT_GE(out.min_size.w, 150);
      EXPECT_GE(out.min_size.h, 90);
      // Without this bound a computed width of 300 would let the fixed window pass without having
      // been resized.
      EXPECT_LT(out.min_size.w, 300);
      EXPECT_EQ(out.size, resizable ? (VSize{300, 200}) : out.min_size);
      w->destroy();
    }
  }));
}

TEST(ToolkitWindow, TheKindsAreReadBackFromTheQtWindow) {
  ASSERT_TRUE(run([] {
    for (std::uint32_t attr : {0u, 1u, 2u, 3u, 4u, 5u}) {
      SCOPED_TRACE(attr);
      VWindow* w = new_window(attr);
      VObjectStatus out;
      w->get_status(&out, VSF_ATTR);
      // Only the low three bits are compared, so other bits in the answer do not matter.
      EXPECT_EQ(out.attr & 7u, attr);
      CWindow* cw = w->platform_window();
      // Qt::Tool is made of several bits that it shares with other window types, so the type is
      // masked out and compared as a whole; testing for a single bit would also match a dialog or
      // a popup.
      EXPECT_EQ((cw->windowFlags() & Qt::WindowType_Mask) == Qt::Tool, (attr & VWIN_FLOATING) != 0);
      EXPECT_EQ(cw->windowModality() == Qt::ApplicationModal, (attr & VWIN_MODAL) != 0);
      w->destroy();
    }
  }));
}

int closes = 0;
// Counts and does nothing else: the window stays because its handler never destroys it.
void count_close(VObject*, void*, void*) { ++closes; }

// The same close() is sent to two visible windows, one with a handler and one without. Both
// outcomes are finished by a worker, hence the waits.
TEST(ToolkitWindow, ACloseHandlerKeepsTheWindowAndWithoutOneItIsHiddenThenDestroyed) {
  ASSERT_TRUE(run([] {
    closes = 0;
    VWindow* kept = new_window();
    VObjectStatus st;
    st.visible = 1;
    kept->set_status(&st, VSF_VISIBLE);
    kept->set_window_close_handler(&count_close, nullptr);
    kept->platform_window()->close();
    ASSERT_TRUE(wait_until([] { return closes == 1; }));
    EXPECT_TRUE(kept->alive());
    EXPECT_TRUE(kept->platform_window()->isVisible());

    VWindow* gone = new_window();
    gone->set_status(&st, VSF_VISIBLE);
    // The reference keeps the object readable after its destruction, so alive() can be asked until
    // the release below.
    VObject::retain(gone);
    gone->platform_window()->close();
    EXPECT_FALSE(gone->platform_window()->isVisible());  // hidden at once
    EXPECT_TRUE(gone->alive());                          // destroyed by the worker
    EXPECT_TRUE(wait_until([&] { return !gone->alive(); }));
    VObject::release(gone);
    kept->destroy();
  }));
}

// Ending the event loop is the program's own quit, asked already: it must
// neither run any window's close protocol nor wait for the windows' leave.
TEST(ToolkitWindow, EndingTheLoopWithWindowsOpenClosesNoneAndEndsIt) {
  // The pointers live outside both bodies because the windows must stay open from the first task,
  // through the run of the loop, into the second.
  VWindow* guarded = nullptr;
  VWindow* plain = nullptr;
  ASSERT_TRUE(run([&] {
    closes = 0;
    guarded = new_window();
    plain = new_window();
    VObjectStatus st;
    st.visible = 1;
    guarded->set_status(&st, VSF_VISIBLE);
    plain->set_status(&st, VSF_VISIBLE);
    guarded->set_window_close_handler(&count_close, nullptr);
    // Only this window could be destroyed by a close, having no handler; the reference lets the
    // second body ask alive() even then.
    VObject::retain(plain);
  }));
  bool fell_back = false;
  // Queued before the loop runs, so the quit is asked in one of its first passes, with both
  // windows visible.
  QTimer::singleShot(0, [] { loop().quit(); });
  QTimer fallback;
  fallback.setSingleShot(true);
  // Should the quit be held up by the open windows, this ends the loop after 3 seconds, and the
  // test fails on the flag instead of hanging.
  QObject::connect(&fallback, &QTimer::timeout, [&] {
    fell_back = true;
    QCoreApplication::exit(0);
  });
  fallback.start(3000);
  loop().run();
  EXPECT_FALSE(fell_back);
  ASSERT_TRUE(run([&] {
    // Had the windows been asked to close, the handler would be queued and
    // the plain window hidden and destroyed by now.
    LThread::GetCurrentThread()->Sleep(50);
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(plain->alive());
    // The null check comes first because the expectation above does not stop the body when it
    // fails.
    EXPECT_TRUE(plain->platform_window() != nullptr && plain->platform_window()->isVisible());
    EXPECT_TRUE(guarded->platform_window()->isVisible());
    plain->destroy();
    VObject::release(plain);
    guarded->destroy();
  }));
}

// sendEvent delivers the event before it returns, so the click counters can be read straight
// afterwards, and the event may live on the stack. The window need not be active.
void press_key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent e(QEvent::KeyPress, key, mods);
  QApplication::sendEvent(w, &e);
}

TEST(ToolkitWindow, ReturnAndEnterPressTheActiveDefaultButtonAndEscapeOrCtrlPeriodTheCancelButton) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    QWidget* header = w->platform_window()->header();
    auto* ok = new QPushButton("OK", header);
    auto* newer = new QPushButton("Newer", header);
    auto* cancel = new QPushButton("Cancel", header);
    int ok_clicks = 0, newer_clicks = 0, cancel_clicks = 0;
    QObject::connect(ok, &QPushButton::clicked, [&] { ++ok_clicks; });
    QObject::connect(newer, &QPushButton::clicked, [&] { ++newer_clicks; });
    QObject::connect(cancel, &QPushButton::clicked, [&] { ++cancel_clicks; });
    // The order of the two calls matters: the button added last is asked first, and being disabled
    // it must pass the key on to the older one.
    AddDefaultButton(header, ok);
    AddDefaultButton(header, newer);  // newest first
    newer->setEnabled(false);         // inactive: left alone
    CWindow* cw = w->platform_window();
    press_key(cw, Qt::Key_Return);
    // Enter on the keypad arrives with KeypadModifier set, which must not count as a held modifier
    // the way Shift does below.
    press_key(cw, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(ok_clicks, 2);
    EXPECT_EQ(newer_clicks, 0);
    press_key(cw, Qt::Key_Return, Qt::ShiftModifier);  // a modifier held: not handled
    EXPECT_EQ(ok_clicks, 2);
    press_key(cw, Qt::Key_Escape);  // no cancel button yet
    EXPECT_EQ(cancel_clicks, 0);
    AddCancelButton(header, cancel);
    press_key(cw, Qt::Key_Escape);
    press_key(cw, Qt::Key_Period, Qt::ControlModifier);
    EXPECT_EQ(cancel_clicks, 2);
    RemoveDefaultButton(header, ok);
    // Built here and not through press_key, since the accepted flag has to be read after delivery.
    QKeyEvent e(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(cw, &e);
    EXPECT_FALSE(e.isAccepted());  // only an inactive button left
    EXPECT_EQ(ok_clicks, 2);
    w->destroy();
  }));
}

TEST(ToolkitWindow, TheDisplayTakesOnlyWindowsAndIsMadeOnce) {
  ASSERT_TRUE(run([] {
    ASSERT_NE(VDisplay::main_display, nullptr);
    EXPECT_EQ(VDisplay::main_display->accept_child_ex(VT_WINDOW, nullptr), 0);
    EXPECT_EQ(VDisplay::main_display->accept_child_ex(VT_DRAW, nullptr), VERR_INVALID_PARAM);
    VExError error;
    // The refusal seen through the real way of making an object: a null result and a non-zero
    // error code.
    VObject* stray = make(&VStaticText::internal_new, VT_STATIC_TEXT, VDisplay::main_display, &error);
    EXPECT_EQ(stray, nullptr);
    EXPECT_NE(error.code, 0);
  }));
}

}  // namespace
}  // namespace toolkit_qt_test
