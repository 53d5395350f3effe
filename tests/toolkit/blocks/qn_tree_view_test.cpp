// The tree of lines: cells of lines, children and arcs in each direction,
// arcs cut (and mirrored) from the image, the arc's click hiding and
// showing the child, and lines inserted, deleted and cut back.
#include "blocks_support.h"

#include "toolkit/blocks/back_color_view.h"
#include "toolkit/blocks/focus_view.h"
#include "toolkit/blocks/qn_tree_view.h"
#include "toolkit/controls/scroll_view.h"
#include "toolkit/pane/v_pane.h"
#include "toolkit/blocks/vex_draw.h"
#include "toolkit/controls/table_view.h"
#include "toolkit/views/static_text.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include <algorithm>
#include <utility>

namespace {

using namespace blocks_test;

TEST(BlocksTreeView, CellsFollowTheDirectionTable) {
  struct Case {
    std::uint32_t dir;
    int n, i;
    VTreePart part;
    int row, col;
  } cases[] = {
      {4, 3, 0, VTreePart::Line, 0, 1}, {4, 3, 1, VTreePart::Line, 2, 1}, {4, 3, 2, VTreePart::Line, 4, 1},
      {4, 3, 1, VTreePart::Child, 3, 1}, {4, 3, 1, VTreePart::Arc, 2, 0}, {1, 3, 0, VTreePart::Line, 1, 5},
      {1, 3, 1, VTreePart::Line, 1, 3}, {1, 3, 2, VTreePart::Line, 1, 1}, {1, 3, 0, VTreePart::Child, 1, 4},
      {1, 3, 0, VTreePart::Arc, 0, 5},  {2, 3, 1, VTreePart::Child, 1, 3}, {8, 2, 1, VTreePart::Arc, 2, 1},
      {8, 2, 0, VTreePart::Line, 0, 0},
  };
  for (const Case& c : cases) {
    int row = -1, col = -1;
    ASSERT_TRUE(vtree_cell(c.dir, c.n, c.i, c.part, &row, &col));
    EXPECT_EQ(std::make_pair(row, col), std::make_pair(c.row, c.col)) << c.dir << " " << c.i;
  }
  int row, col;
  // A direction of 0 names no layout and is refused.
  EXPECT_FALSE(vtree_cell(0, 3, 0, VTreePart::Line, &row, &col));
}

// Three 8 x 8 arc pictures side by side, each with a marker column at its
// left edge: 0x10, 0x20, 0x30 in blue, the rest grey.
VImage* arc_strip() {
  VImage* image = v_image_new(24, 8, 32);
  v_image_draw_start(image, 0);
  // x % 8 == 0 finds the left column of each picture and x / 8 tells which picture it is, so
  // columns 0, 8 and 16 hold 0x10, 0x20 and 0x30.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 24; ++x)
      image->pixels[y * image->row_length + x] = x % 8 == 0 ? 0xFF000000u | (0x10u * (x / 8 + 1)) : 0xFF808080u;
  v_image_draw_end(image);
  return image;
}

// Makes a tree with neither focus view nor scroll view, as only the direction and image flags are
// given. The three rectangles are left, top, right and bottom within the strip. The local image
// reference is dropped after creation, so the tree must not rely on it for cutting arcs later.
VqnTreeView* make_tree(VObject* root, std::uint32_t dir) {
  VqnTreeViewStatus status;
  status.direction = dir;
  status.image = arc_strip();
  status.elr[0] = {0, 0, 8, 8};
  status.elr[1] = {8, 0, 16, 8};
  status.elr[2] = {16, 0, 24, 8};
  VqnTreeViewCreate record{&status, VTREE_DIR | VTREE_IMAGE};
  VObjectStatus st;
  st.parent = root;
  VExError error;
  auto* tree = static_cast<VqnTreeView*>(
      VObject::create_tmp(&VqnTreeView::internal_new, VT_QN_TREE_VIEW, &st, VSF_PARENT, &error, &record));
  v_image_unref(status.image);
  return tree;
}

// The text is created under the tree's own base parent, but it gets no line until attach_line or
// attach_child places it.
VObject* text_in(VqnTreeView* tree) {
  return toolkit_test::make(&VStaticText::internal_new, VT_STATIC_TEXT, tree->macro_base_parent());
}

// The seeds of -1 match no real cell, so an object that the table does not place fails the
// comparison.
std::pair<int, int> cell_of(VqnTreeView* tree, VObject* obj) {
  short row = -1, col = -1;
  tree->table()->get_child_place(obj, &row, &col, nullptr, nullptr);
  return {row, col};
}

// Reads one pixel in row 3 of the picture shown. Column 0 holds the marker of a picture as cut; a
// mirrored one has it in column 7. The reference from get_image is dropped before returning.
std::uint32_t arc_marker(VexDraw* arc, int x = 0) {
  VImage* image = arc->get_image();
  std::uint32_t w = word_at(image, x, 3);
  v_image_unref(image);
  return w;
}

TEST(BlocksTreeView, DirectionFourPlacesLinesChildAndArcAndTheArcClickHidesAndShowsTheChild) {
  ASSERT_TRUE(run([] {
    VObject* root = sized_root();
    VqnTreeView* tree = make_tree(root, VTREE_HORIZONTAL_LR);
    ASSERT_NE(tree, nullptr);
    VObject* lines[3];
    for (int i = 0; i < 3; ++i) {
      lines[i] = text_in(tree);
      ASSERT_EQ(tree->attach_line(lines[i], -1).code, 0);
      if (i == 1) {
        VObject* sub = text_in(tree);
        ASSERT_EQ(tree->attach_child(sub, -1).code, 0);
      }
    }
    EXPECT_EQ(cell_of(tree, lines[0]), std::make_pair(0, 1));
    EXPECT_EQ(cell_of(tree, lines[1]), std::make_pair(2, 1));
    EXPECT_EQ(cell_of(tree, lines[2]), std::make_pair(4, 1));
    EXPECT_EQ(cell_of(tree, tree->child(1)), std::make_pair(3, 1));
    VexDraw* arc = tree->arc(1);
    ASSERT_NE(arc, nullptr);
    EXPECT_EQ(cell_of(tree, arc), std::make_pair(2, 0));
    EXPECT_EQ(arc->attr & 0xFF0000u, 0x2C0000u);
    // Direction 4 keeps the pictures as they are: 1 collapsed = elr0,
    // 2 expanded = elr2, 0 pressed = elr1.
    VObjectStatus vis;
    tree->child(1)->get_status(&vis, VSF_VISIBLE);
    // The test accepts either starting state of the child and only asks that the arc's value and
    // picture agree with it.
    EXPECT_EQ(arc->value, vis.visible ? 2 : 1);
    EXPECT_EQ(arc_marker(arc), vis.visible ? 0xFF000030u : 0xFF000010u);
    // Make the child shown, then click: hidden, image 1.
    VObjectStatus on;
    on.visible = 1;
    tree->child(1)->set_status(&on, VSF_VISIBLE);
    // Attaching the same child to its own line again, once its status says visible, is the step
    // after which the arc is expected to read 2.
    tree->attach_child(tree->child(1), 1);
    EXPECT_EQ(arc->value, 2);
    VMouseEvent e;
    e.x = e.y = 2;
    e.button = 1;
    e.kind = V_MOUSE_PRESS;
    // A press shows the pressed picture only; the child is switched on the release.
    arc->handle_mouse(e);
    EXPECT_EQ(arc_marker(arc), 0xFF000020u);  // pressed
    e.kind = V_MOUSE_RELEASE;
    arc->handle_mouse(e);
    EXPECT_EQ(arc->value, 1);
    EXPECT_EQ(arc_marker(arc), 0xFF000010u);
    // The arc has its new value as soon as the release returns, but the child's visibility may
    // follow later, so it is waited for.
    ASSERT_TRUE(wait_until([&] {
      VObjectStatus s;
      tree->child(1)->get_status(&s, VSF_VISIBLE);
      return s.visible == 0;
    }));
    // The second click goes the other way, from 1 back to 2, and shows the child again.
    arc->handle_mouse(VMouseEvent{V_MOUSE_PRESS, 0, 2, 2, 1, 0});
    arc->handle_mouse(VMouseEvent{V_MOUSE_RELEASE, 0, 2, 2, 1, 0});
    EXPECT_EQ(arc->value, 2);
    ASSERT_TRUE(wait_until([&] {
      VObjectStatus s;
      tree->child(1)->get_status(&s, VSF_VISIBLE);
      return s.visible == 1;
    }));
    // Removing the child removes its arc.
    VObject* sub = tree->child(1);
    tree->attach_child(nullptr, 1);
    EXPECT_EQ(tree->arc(1), nullptr);
    sub->destroy();
    tree->destroy();
    // A destroyed tree answers with an error code instead of acting on the call.
    EXPECT_EQ(tree->attach_line(nullptr, 0).code, VERR_DESTROYED);
  }));
}

TEST(BlocksTreeView, DirectionOnePutsLinesRightToLeftWithMirroredArcsAndLinesMoveOnInsertAndDelete) {
  ASSERT_TRUE(run([] {
    VObject* root = sized_root();
    VqnTreeView* tree = make_tree(root, VTREE_VERTICAL_RL);
    ASSERT_NE(tree, nullptr);
    VObject* lines[3];
    for (VObject*& l : lines) {
      l = text_in(tree);
      tree->attach_line(l, -1);
    }
    // Lines run from right to left, so the first line of three is in column 2 * 2 + 1 = 5 and the
    // last in column 1.
    EXPECT_EQ(cell_of(tree, lines[0]), std::make_pair(1, 5));
    EXPECT_EQ(cell_of(tree, lines[1]), std::make_pair(1, 3));
    EXPECT_EQ(cell_of(tree, lines[2]), std::make_pair(1, 1));
    tree->attach_child(text_in(tree), 0);
    // Mirrored: the marker column is at the right edge. Vertical: image 1
    // is elr0, image 2 elr1.
    EXPECT_EQ(arc_marker(tree->arc(0), 7), tree->arc(0)->value == 2 ? 0xFF000020u : 0xFF000010u);
    // The left edge is grey only if the picture was really mirrored; without that the marker would
    // be here.
    EXPECT_EQ(arc_marker(tree->arc(0), 0), 0xFF808080u);
    EXPECT_EQ(cell_of(tree, tree->arc(0)), std::make_pair(0, 5));
    VObject* extra = text_in(tree);
    tree->insert_line(extra, 0);
    EXPECT_EQ(tree->line_count(), 4);
    EXPECT_EQ(cell_of(tree, extra), std::make_pair(1, 7));
    EXPECT_EQ(cell_of(tree, lines[0]), std::make_pair(1, 5));
    EXPECT_EQ(cell_of(tree, tree->arc(1)), std::make_pair(0, 5));
    tree->delete_line(1);  // line 0 with its child and arc
    EXPECT_EQ(tree->line_count(), 3);
    // Three lines are left and this one is the last of them, so it is in column 1 once more.
    EXPECT_EQ(cell_of(tree, lines[2]), std::make_pair(1, 1));
    VqnTreeViewStatus cut;
    // A smaller line count cuts lines from the end, so the line inserted at the front is the one
    // that stays.
    cut.lines = 1;
    tree->set_qntreeview_status(&cut, VTREE_LINES);
    EXPECT_EQ(tree->line_count(), 1);
    EXPECT_EQ(tree->line(0), extra);
    tree->destroy();
  }));
}

// The focus callback's calls: mode, command, count and the objects given.
struct FocusCalls {
  struct Call {
    int mode, command, count;
    std::vector<VObject*> objects;
  };
  std::vector<Call> calls;
  // The callback is a plain function with no data pointer of its own, so it finds its log here.
  // Each test points this at its local log before creating the tree.
  static FocusCalls* current;
  // Copies the object array into the log, since the pointer is only known to be good during the
  // call; a null array is recorded as an empty list. The answer 0x2c is a marker that the test
  // later looks for in the focus view's editable flags.
  static int callback(int mode, VqnTreeView*, int command, int count, VObject** objects, std::uint32_t) {
    current->calls.push_back({mode, command, count, objects != nullptr ? std::vector<VObject*>(objects, objects + count)
                                                                        : std::vector<VObject*>{}});
    return 0x2c;
  }
};
FocusCalls* FocusCalls::current = nullptr;

// Sends a press and a release straight to the wrapper's pane, so no real pointer is needed. Qt
// reports the buttons still held after the event, hence the left button on the press and none on
// the release. The wrapper must be a VBackColorView, as the cast is not checked. The pause at the
// end lets queued events run before the caller looks.
void click(VObject* wrapper, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* w = static_cast<VBackColorView*>(wrapper)->pane();
  QPoint at(3, 3);
  QMouseEvent e(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, modifiers);
  QApplication::sendEvent(w, &e);
  QMouseEvent r(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, modifiers);
  QApplication::sendEvent(w, &r);
  settle();
}

// The colour word a wrapper shows: the top byte of each platform channel,
// 0 for none.
std::uint32_t shown_colour(VObject* wrapper) {
  // Channels are 16 bits wide and only the top byte is kept, so 0xC0C0 becomes 0xC0. The result
  // has no alpha, and black cannot be told from no colour.
  std::uint16_t rgb[3];
  if (!static_cast<VBackColorView*>(wrapper)->pane()->GetColor(rgb)) return 0;
  return (static_cast<std::uint32_t>(rgb[0] >> 8) << 16) | (static_cast<std::uint32_t>(rgb[1] >> 8) << 8) | (rgb[2] >> 8);
}

TEST(BlocksTreeView, WrappersSelectOnlyWhenTheTreeHasTheFocusAndTheCallbackGetsTheSelection) {
  ASSERT_TRUE(run([] {
    FocusCalls log;
    FocusCalls::current = &log;
    VqnTreeViewStatus status;
    status.direction = VTREE_HORIZONTAL_LR;
    status.focus_callback = &FocusCalls::callback;
    // VTREE_FOCUS is what makes wrappers available; VTREE_SCROLL puts a scroll view between the
    // focus view and the table.
    VqnTreeViewCreate record{&status, VTREE_DIR | VTREE_FOCUS | VTREE_SCROLL};
    VObjectStatus st;
    st.parent = sized_root();
    VExError error;
    auto* tree = static_cast<VqnTreeView*>(
        VObject::create_tmp(&VqnTreeView::internal_new, VT_QN_TREE_VIEW, &st, VSF_PARENT, &error, &record));
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(tree->focus_view(), nullptr);
    // The parts nest: focus view, scroll view, table.
    ASSERT_NE(tree->scroll_view(), nullptr);
    EXPECT_EQ(tree->scroll_view()->parent, tree->focus_view());
    EXPECT_EQ(tree->table()->parent, tree->scroll_view());
    VObject* a = tree->get_backcolorview(nullptr, 0);
    VObject* b = tree->get_backcolorview(nullptr, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->parent, tree->table());
    tree->attach_line(a, -1);
    tree->attach_line(b, -1);
    // The wrappers have no content, so they get a fixed size that contains the point (3, 3) where
    // click() presses.
    for (VObject* w : {a, b}) {
      VObjectStatus size;
      size.size = {40, 16};
      w->set_status(&size, VSF_SIZE);
    }
    VFocusView* focus = tree->focus_view();
    QWidget* window = focus->pane()->window();
    // Qt gives keyboard focus only within an active window, so the window is activated first. The
    // focus is then cleared, because step 1 needs a tree that does not have it.
    window->activateWindow();
    QApplication::setActiveWindow(window);
    focus->pane()->clearFocus();
    settle();
    // Checked as a precondition: if the tree already had the focus, the first click would select
    // and step 1 would test nothing.
    ASSERT_NE(VEditable::focused_object, static_cast<VEditable*>(focus));
    // The alpha byte is masked off because shown_colour returns none.
    const std::uint32_t hilite = vobject_get_hilite_color() & 0xFFFFFFu;
    // 1. The first click on the unfocused tree only takes the focus.
    click(a);
    // The focus change goes through queued events, so it is waited for; that the selection is
    // still empty is checked only after it has arrived.
    ASSERT_TRUE(wait_until([&] { return VEditable::focused_object == static_cast<VEditable*>(focus); }));
    EXPECT_TRUE(tree->selected_wrappers().empty());
    EXPECT_EQ(shown_colour(a), 0u);
    // 2. The second selects it, in the highlight colour; the callback's
    //    answer becomes the editable flags.
    click(a);
    ASSERT_TRUE(wait_until([&] { return tree->selected_wrappers().size() == 1; }));
    EXPECT_EQ(tree->selected_wrappers(), std::vector<VObject*>{a});
    EXPECT_EQ(shown_colour(a), hilite);
    // The value returned by FocusCalls::callback has reached the focus view.
    EXPECT_EQ(focus->editable_flags(), 0x2cu);
    ASSERT_FALSE(log.calls.empty());
    // A changed selection is reported with mode 1 and the number of wrappers selected; a command
    // comes with mode 2.
    EXPECT_EQ(log.calls.back().mode, 1);
    EXPECT_EQ(log.calls.back().count, 1);
    // 3. Another wrapper moves the selection; the selected one again
    //    unselects it.
    click(b);
    ASSERT_TRUE(wait_until([&] { return tree->selected_wrappers() == std::vector<VObject*>{b}; }));
    EXPECT_EQ(shown_colour(a), 0u);
    EXPECT_EQ(shown_colour(b), hilite);
    click(b);
    ASSERT_TRUE(wait_until([&] { return tree->selected_wrappers().empty(); }));
    EXPECT_EQ(shown_colour(b), 0u);
    // 4. A command goes to the callback with the selected wrappers.
    click(a);
    ASSERT_TRUE(wait_until([&] { return tree->selected_wrappers().size() == 1; }));
    EXPECT_EQ(focus->obey_command(208), 1);
    // The command call is followed by another call of mode 1, so the wait looks for mode 2 in the
    // last place but one. Waiting for mode 2 in the last place could miss it.
    ASSERT_TRUE(wait_until([&] { return !log.calls.empty() && log.calls.back().mode == 1 && log.calls.size() >= 2 &&
                                        log.calls[log.calls.size() - 2].mode == 2; }));
    const FocusCalls::Call& obey = log.calls[log.calls.size() - 2];
    EXPECT_EQ(obey.command, 208);
    EXPECT_EQ(obey.count, 1);
    EXPECT_EQ(obey.objects, std::vector<VObject*>{a});
    // 5. Focus lost: the selection stays, greyed.
    focus->pane()->clearFocus();
    // Grey replaces the highlight colour while the selection itself is kept, so the two are
    // checked separately.
    ASSERT_TRUE(wait_until([&] { return shown_colour(a) == 0xC0C0C0u; }));
    EXPECT_EQ(tree->selected_wrappers(), std::vector<VObject*>{a});
    // 6. A destroyed wrapper leaves the selection.
    a->destroy();
    ASSERT_TRUE(wait_until([&] { return tree->selected_wrappers().empty(); }));
    tree->destroy();
    // Asking a destroyed tree for a wrapper gives null.
    EXPECT_EQ(tree->get_backcolorview(nullptr, 0), nullptr);
  }));
}

// Runs the same steps once with Ctrl and once with Shift, which both switch a single wrapper in or
// out of the selection; Shift does not select a range here. Each round has its own task, tree and
// call log.
TEST(BlocksTreeView, ShiftOrCtrlClicksSelectSeveralWrappersAndAPlainClickKeepsOne) {
  for (Qt::KeyboardModifiers adding : {Qt::KeyboardModifiers(Qt::ControlModifier),
                                       Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
    SCOPED_TRACE(adding == Qt::ControlModifier ? "ctrl" : "shift");
    ASSERT_TRUE(run([adding] {
      FocusCalls log;
      FocusCalls::current = &log;
      VqnTreeViewStatus status;
      status.direction = VTREE_HORIZONTAL_LR;
      status.focus_callback = &FocusCalls::callback;
      VqnTreeViewCreate record{&status, VTREE_DIR | VTREE_FOCUS | VTREE_SCROLL};
      VObjectStatus st;
      st.parent = sized_root();
      VExError error;
      auto* tree = static_cast<VqnTreeView*>(
          VObject::create_tmp(&VqnTreeView::internal_new, VT_QN_TREE_VIEW, &st, VSF_PARENT, &error, &record));
      ASSERT_NE(tree, nullptr);
      VObject* w[3];
      for (VObject*& one : w) {
        one = tree->get_backcolorview(nullptr, 0);
        ASSERT_NE(one, nullptr);
        tree->attach_line(one, -1);
        VObjectStatus size;
        size.size = {40, 16};
        one->set_status(&size, VSF_SIZE);
      }
      VFocusView* focus = tree->focus_view();
      QWidget* window = focus->pane()->window();
      window->activateWindow();
      QApplication::setActiveWindow(window);
      focus->pane()->clearFocus();
      settle();
      // Sorted so that the checks depend on which wrappers are selected and not on the order in
      // which they are listed.
      auto selected = [tree] {
        std::vector<VObject*> v = tree->selected_wrappers();
        std::sort(v.begin(), v.end());
        return v;
      };
      // Sorts the expected list in the same way; both sides must be sorted by pointer to compare
      // equal.
      auto set_of = [](std::vector<VObject*> v) {
        std::sort(v.begin(), v.end());
        return v;
      };
      const std::uint32_t hilite = vobject_get_hilite_color() & 0xFFFFFFu;
      // This click is used up by taking the focus, so the next click on the same wrapper selects
      // it instead of unselecting it.
      click(w[0]);  // takes the focus
      ASSERT_TRUE(wait_until([&] { return VEditable::focused_object == static_cast<VEditable*>(focus); }));
      click(w[0]);
      ASSERT_TRUE(wait_until([&] { return selected() == set_of({w[0]}); }));
      // Held modifiers add to the selection; the callback counts both.
      click(w[2], adding);
      ASSERT_TRUE(wait_until([&] { return selected() == set_of({w[0], w[2]}); }));
      EXPECT_EQ(shown_colour(w[0]), hilite);
      EXPECT_EQ(shown_colour(w[2]), hilite);
      // w[1] lies between the two selected wrappers and stays uncoloured, which shows that the
      // Shift round does not fill the gap.
      EXPECT_EQ(shown_colour(w[1]), 0u);
      ASSERT_FALSE(log.calls.empty());
      EXPECT_EQ(log.calls.back().count, 2);
      // ... and take a selected one out, leaving the others.
      click(w[0], adding);
      ASSERT_TRUE(wait_until([&] { return selected() == set_of({w[2]}); }));
      EXPECT_EQ(shown_colour(w[0]), 0u);
      click(w[1], adding);
      ASSERT_TRUE(wait_until([&] { return selected() == set_of({w[1], w[2]}); }));
      // A plain click selects one alone again.
      click(w[0]);
      ASSERT_TRUE(wait_until([&] { return selected() == set_of({w[0]}); }));
      EXPECT_EQ(shown_colour(w[1]), 0u);
      EXPECT_EQ(shown_colour(w[2]), 0u);
      tree->destroy();
    }));
  }
}

// make_tree passes neither VTREE_FOCUS nor VTREE_SCROLL, so both views are null. get_backcolorview
// then returns null too, and callers have to check its result.
TEST(BlocksTreeView, WithoutAFocusViewThereAreNoWrappers) {
  ASSERT_TRUE(run([] {
    VqnTreeView* tree = make_tree(sized_root(), VTREE_HORIZONTAL_LR);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->focus_view(), nullptr);
    EXPECT_EQ(tree->scroll_view(), nullptr);
    EXPECT_EQ(tree->get_backcolorview(nullptr, 0), nullptr);
    tree->destroy();
  }));
}

}  // namespace
