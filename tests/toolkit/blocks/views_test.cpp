// The back-colour view (colour texts, the platform colour, the fill and
// the click that only the empty area reports) and the focus view (the
// command masks, the edit command range, the ring and the focus a click on
// the empty area takes).
#include "blocks_support.h"

#include "toolkit/blocks/back_color_view.h"
#include "toolkit/blocks/focus_view.h"
#include "toolkit/views/align_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>

#include <vector>

namespace {

using namespace blocks_test;

// Sends Qt press and release events and direct calls to two container views, and watches the
// results through Log, through grabbed pictures and through the toolkit's record of the focused
// object. press delivers its events before it returns, but a handler's call may come later: tests
// settle before claiming that nothing arrived and poll for what should arrive. The colour
// functions are plain conversions and are checked without a view or a task.
TEST(BlocksBackColor, ColourTextsGiveTheWordOrAreRefused) {
  // Accepted are # with exactly six hex digits in either case, which get 0xFF as the top byte, and
  // "none" in lower case, which gives 0.
  struct Case {
    const char* text;
    bool ok;
    std::uint32_t word;
  } cases[] = {{"#00FF80", true, 0xFF00FF80u}, {"#ffffff", true, 0xFFFFFFFFu}, {"none", true, 0},
               {"00FF80", false, 0},           {"#0F8", false, 0},             {"#00FF8G", false, 0},
               {"#00FF800", false, 0},         {"", false, 0},                 {"None", false, 0}};
  for (const Case& c : cases) {
    // The preset makes an accepted text that leaves the word unwritten fail the comparison, also
    // for "none", whose word is 0.
    std::uint32_t word = 0x12345678u;
    EXPECT_EQ(v_parse_back_color(c.text, &word), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(word, c.word) << c.text;
  }
  EXPECT_FALSE(v_parse_back_color(nullptr, nullptr));
  std::uint16_t rgb[3];
  ASSERT_TRUE(v_back_color_platform(0xFF00FF80u, rgb));
  // Each 8-bit channel moves into the upper byte of 16 bits: 0x80 becomes 0x8000 and 0xFF becomes
  // 0xFF00, not 0xFFFF.
  EXPECT_EQ(rgb[0], 0);
  EXPECT_EQ(rgb[1], 0xFF00);
  EXPECT_EQ(rgb[2], 0x8000);
  // A top byte of 0 means no colour, whatever the other three hold.
  EXPECT_FALSE(v_back_color_platform(0x0000FF80u, rgb));
}

// sendEvent addresses the given widget without looking at what lies under the point, so the caller
// chooses between the view and its button. The release names the left button but lists none as
// held, as Qt reports the state after a release. Shift is held so that a handler's argument can
// show the modifier.
void press(QWidget* w, QPoint at) {
  QMouseEvent e(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                Qt::ShiftModifier);
  QApplication::sendEvent(w, &e);
  QMouseEvent r(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                Qt::ShiftModifier);
  QApplication::sendEvent(w, &r);
}

// Value handlers get a 16-bit argument and the command handler a 32-bit one, so each needs a
// function that reads the right width. A null argument is logged as -1. The handlers receive the
// Log's address, so it has to outlive their use.
struct Log {
  std::vector<int> args;
  static void record(VObject*, void* data, void* arg) {
    static_cast<Log*>(data)->args.push_back(arg == nullptr ? -1 : *static_cast<std::int16_t*>(arg));
  }
  static void record_int(VObject*, void* data, void* arg) {
    static_cast<Log*>(data)->args.push_back(arg == nullptr ? -1 : *static_cast<std::int32_t*>(arg));
  }
};

TEST(BlocksBackColor, TheViewFillsWithTheColourAndOnlyAClickOnItsEmptyAreaReachesTheHandler) {
  ASSERT_TRUE(run([] {
    VObject* root = sized_root();
    auto* view = static_cast<VBackColorView*>(toolkit_test::make(&VBackColorView::internal_new, VT_BACK_COLOR_VIEW, root));
    VObjectStatus st;
    // This view takes its colour word in the attributes field.
    st.attr = 0xFF00FF80u;
    st.size = {120, 60};
    Log log;
    st.value_event_handler = {&Log::record, &log};
    view->set_status(&st, VSF_ATTR | VSF_SIZE | VSF_VALUE_EH);
    std::uint16_t rgb[3];
    ASSERT_TRUE(view->pane()->GetColor(rgb));
    EXPECT_EQ(rgb[1], 0xFF00);
    QImage shot = view->pane()->grab().toImage();
    // The mask drops the alpha byte, leaving the fill's red, green and blue.
    EXPECT_EQ(shot.pixel(100, 50) & 0xFFFFFFu, 0x00FF80u);
    toolkit_qt_test::keep_grab(view->pane(), "back_color");

    auto* button = new QPushButton("b", view->pane());
    button->setGeometry(0, 0, 40, 20);
    button->show();
    // The button covers 40 x 20 at the top left, so this press is the button's, while (100, 40)
    // below is on empty area.
    press(button, {5, 5});
    settle();
    EXPECT_TRUE(log.args.empty());
    press(view->pane(), {100, 40});
    ASSERT_TRUE(wait_until([&] { return log.args.size() == 1; }));
    EXPECT_EQ(log.args[0], 1);  // shift
    st.attr = 0;
    view->set_status(&st, VSF_ATTR);
    EXPECT_FALSE(view->pane()->GetColor(rgb));
    view->destroy();
  }));
}

TEST(BlocksFocusView, FlagsTwoCEnableCutCopyAndClearOnlyAndTheRangeEndsAnswerZero) {
  ASSERT_TRUE(run([] {
    VObject* root = sized_root();
    auto* view = static_cast<VFocusView*>(toolkit_test::make(&VFocusView::internal_new, VT_FOCUS_VIEW, root));
    view->set_editable_flags(0x2c);
    // A type is 200 plus its mask, and 0x2c is 4 + 8 + 32, so 204, 208 and 232 answer 1 while 202
    // and 216 do not.
    struct Case {
      int type;
      int enabled;
    } cases[] = {{201, 0}, {202, 0}, {204, 1}, {208, 1}, {216, 0}, {232, 1}, {264, 0}};
    for (const Case& c : cases) EXPECT_EQ(view->command_status(c.type), c.enabled) << c.type;
    bool enabled = false;
    EXPECT_TRUE(view->pane()->FindCommandStatus(13, enabled));  // copy
    EXPECT_TRUE(enabled);
    enabled = false;
    EXPECT_FALSE(view->pane()->FindCommandStatus(14, enabled));  // paste: not here, nothing above
    Log log;
    view->set_obey_command_handler(&Log::record_int, &log);
    EXPECT_EQ(view->obey_command(199), 0);
    EXPECT_EQ(view->obey_command(265), 0);
    settle();
    EXPECT_TRUE(log.args.empty());
    view->set_menu_dirty(false);
    view->set_editable_flags(0x2c);  // the window's activation may have focused it, clearing them
    EXPECT_TRUE(view->pane()->ObeyCommand(13));
    ASSERT_TRUE(wait_until([&] { return log.args.size() == 1; }));
    // The pane's command 13 reaches the handler as type 208, the copy mask 8 above 200.
    EXPECT_EQ(log.args[0], 208);
    EXPECT_TRUE(wait_until([&] { return view->menu_dirty(); }));
    // A command the view does not have goes up the chain.
    struct Above : VCommander {
      int obeyed = 0;
      bool ObeyCommand(int command) override { return obeyed = command, true; }
    } above;
    view->pane()->super_commander = &above;
    EXPECT_TRUE(view->pane()->ObeyCommand(14));
    EXPECT_EQ(above.obeyed, 14);
    // Above is a local object, so the pane must not keep pointing at it.
    view->pane()->super_commander = nullptr;
    view->destroy();
  }));
}

TEST(BlocksFocusView, AClickOnTheEmptyAreaTakesTheFocusAndDrawsTheRingAndAChildButtonKeepsIt) {
  ASSERT_TRUE(run([] {
    VObject* root = sized_root();
    auto* view = static_cast<VFocusView*>(toolkit_test::make(&VFocusView::internal_new, VT_FOCUS_VIEW, root));
    VObjectStatus st;
    st.size = {120, 60};
    view->set_status(&st, VSF_SIZE);
    QWidget* window = view->pane()->window();
    window->activateWindow();
    // Qt gives keyboard focus only within the active window; without this hasFocus would stay
    // false.
    QApplication::setActiveWindow(window);
    EXPECT_EQ(view->pane()->focusPolicy(), Qt::StrongFocus);
    auto* button = new QPushButton("b", view->pane());
    button->setGeometry(10, 10, 40, 20);
    button->show();
    // Activating the window may have focused the view (the first focusable
    // pane): start from no focus.
    view->pane()->clearFocus();
    settle();
    ASSERT_FALSE(view->pane()->hasFocus());
    // Taken with the button already in place and no focus, so that the comparison shows only what
    // taking the focus changes.
    QImage before = view->pane()->grab().toImage();
    press(button, {5, 5});
    settle();
    EXPECT_FALSE(view->pane()->hasFocus());
    EXPECT_NE(VEditable::focused_object, static_cast<VEditable*>(view));
    press(view->pane(), {100, 40});
    settle();
    EXPECT_TRUE(view->pane()->hasFocus());
    EXPECT_EQ(VEditable::focused_object, static_cast<VEditable*>(view));
    EXPECT_TRUE(view->pane()->is_target());
    // Without a command-status handler, becoming the target cleared them.
    EXPECT_EQ(view->editable_flags(), 0u);
    QImage after = view->pane()->grab().toImage();
    toolkit_qt_test::keep_grab(view->pane(), "focus_ring");
    // The ring lies on the rectangle inset by 4: something changed there,
    // nothing in the outer 3-pixel margin.
    int ring = 0, margin = 0;
    // In a view 60 high the inset of 4 puts the ring's top and bottom on rows 4 and 55. Row 1
    // stands for the margin.
    for (int x = 0; x < 120; ++x) {
      if (after.pixel(x, 4) != before.pixel(x, 4) || after.pixel(x, 55) != before.pixel(x, 55)) ++ring;
      if (after.pixel(x, 1) != before.pixel(x, 1)) ++margin;
    }
    EXPECT_GT(ring, 60);
    EXPECT_EQ(margin, 0);
    view->destroy();
    // Destroying the focused view has to clear the shared pointer, which would otherwise outlive
    // the object.
    EXPECT_EQ(VEditable::focused_object, nullptr);
  }));
}

}  // namespace
