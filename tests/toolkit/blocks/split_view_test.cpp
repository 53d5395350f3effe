// Split views: the bar's limits, collapsing a shrinkable pane, the resize
// policies and hiding and showing a pane with the window's size.
#include "blocks_support.h"

#include "toolkit/blocks/split_view.h"
#include "toolkit/draw/vdraw.h"

#include <gtest/gtest.h>

namespace {

using namespace blocks_test;

// Puts two draw areas with a 50 x 50 minimum into a split view under a sized root, moves the bar
// or resizes the window, and compares the bar's value with the panes' widths. Paddings are zero,
// so a width is exactly first pane, 6-pixel bar and second pane. Pane widths follow a change only
// after a layout pass, which is why move_bar and resize_root end with one and the tests run one
// before reading them.
VObject* leaf(VObject* parent) {
  VObject* area = toolkit_test::make(&VDraw::internal_new, VT_DRAW, parent);
  VObjectStatus st;
  st.min_size = {50, 50};
  st.alignh = st.alignv = V_ALIGN_FILL;
  st.padding = {0, 0};
  area->set_status(&st, VSF_MIN_SIZE | VSF_ALIGN | VSF_PADDING);
  return area;
}

struct Split {
  VObject* root;
  VSplitView* view;
  VObject* panes[2];
};

Split make_split(int width, std::uint32_t attr, bool stacked = false) {
  Split s;
  s.root = sized_root(width, 200);
  VObjectStatus st;
  st.attr = attr;
  st.padding = {0, 0};
  st.alignh = st.alignv = V_ALIGN_FILL;
  s.view = static_cast<VSplitView*>(toolkit_test::make(
      stacked ? &VVSplitView::internal_new : &VHSplitView::internal_new, stacked ? VT_VSPLIT_VIEW : VT_HSPLIT_VIEW,
      s.root, nullptr, VSF_PARENT | VSF_ATTR, &st));
  // Creation was given only the parent and the attributes, so the padding and the fill alignment
  // held in st take effect here.
  s.view->set_status(&st, VSF_ATTR | VSF_PADDING | VSF_ALIGN);
  for (VObject*& p : s.panes) p = leaf(s.view);
  VObjectStatus rs;
  rs.padding = {0, 0};
  rs.spacing = {0, 0};
  s.root->set_status(&rs, VSF_PADDING | VSF_SPACING);
  VLayout::mark(s.root);
  vobject_layout();
  return s;
}

// Moves the bar as a finished drag does, and lays out what that queued.
void move_bar(Split& s, int position) {
  s.view->pane()->SetPosition(position, true);
  settle();
  vobject_layout();
}

int width_of(VObject* obj) {
  VObjectStatus st;
  obj->get_status(&st, VSF_SIZE);
  return st.size.w;
}

void resize_root(Split& s, int width) {
  VObjectStatus st;
  st.size = {static_cast<std::int16_t>(width), 200};
  s.root->set_status(&st, VSF_SIZE);
  VLayout::mark(s.root);
  vobject_layout();
}

TEST(BlocksSplitView, HideChildMinusOneOnTheFiveHundredPixelExampleSaves294AndShowChildRestores) {
  ASSERT_TRUE(run([] {
    Split s = make_split(500, 0);
    ASSERT_EQ(width_of(s.view), 500);
    VObjectStatus st;
    st.value = 200;
    s.view->set_status(&st, VSF_VALUE);
    settle();
    vobject_layout();
    ASSERT_EQ(s.view->value, 200);
    EXPECT_EQ(width_of(s.panes[0]), 200);
    EXPECT_EQ(width_of(s.panes[1]), 294);
    // 500 is 200 for the first pane, 6 for the bar and 294 for the second. Hiding the second takes
    // its 294 and the bar off the window, leaving 200, and that width is in place before the next
    // layout.
    s.view->hide_pane(1, -1);
    EXPECT_EQ(s.view->saved_size(1), 294);
    EXPECT_EQ(width_of(s.root), 200);
    vobject_layout();
    EXPECT_TRUE(s.view->pane()->hidden(1));
    EXPECT_EQ(width_of(s.panes[0]), 200);
    s.view->show_pane(1, -1);
    EXPECT_EQ(width_of(s.root), 500);
    EXPECT_EQ(s.view->pane()->GetPosition(), 200);
    vobject_layout();
    EXPECT_EQ(width_of(s.panes[1]), 294);
    s.root->destroy();
  }));
}

TEST(BlocksSplitView, AShrinkableFirstPaneCollapsesAtZeroAndComesBackAndAPlainOneStopsAtItsMinimum) {
  ASSERT_TRUE(run([] {
    Split s = make_split(400, VSPLIT_SHRINK0);
    move_bar(s, 150);
    ASSERT_EQ(s.view->value, 150);
    move_bar(s, 0);
    EXPECT_TRUE(s.view->pane_state(0) & VSPLIT_COLLAPSED);
    // isVisibleTo asks about the pane within the view, so the answer does not depend on the window
    // being on screen.
    EXPECT_FALSE(v_pane_of(s.panes[0])->isVisibleTo(s.view->pane()));
    EXPECT_EQ(s.view->value, 0);
    move_bar(s, 120);
    EXPECT_FALSE(s.view->pane_state(0) & VSPLIT_COLLAPSED);
    EXPECT_TRUE(v_pane_of(s.panes[0])->isVisibleTo(s.view->pane()));
    EXPECT_EQ(s.view->value, 120);
    s.root->destroy();

    Split plain = make_split(400, 0);
    move_bar(plain, 0);
    EXPECT_EQ(plain.view->value, 50);  // the first pane's minimum
    // One pixel from the right edge is too far: the second pane's minimum of 50 and the 6-pixel
    // bar put the limit at 344.
    move_bar(plain, 399);
    EXPECT_EQ(plain.view->value, 400 - 50 - kSplitBar);
    plain.root->destroy();
  }));
}

TEST(BlocksSplitView, TheResizePoliciesMoveTheBarWithTheFirstPaneOrKeepItOrScaleIt) {
  ASSERT_TRUE(run([] {
    struct Case {
      std::uint32_t attr;
      int after;
    } cases[] = {{VSPLIT_EXPAND0, 150}, {VSPLIT_EXPAND1, 100}, {0, 150}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.attr);
      Split s = make_split(300, c.attr);
      move_bar(s, 100);
      ASSERT_EQ(s.view->value, 100);
      // Growing by 50 gives 150 or 100, depending on which pane takes it. Without an attribute the
      // bar scales, 100 x 450 / 300 = 150; 450 is used there so that the result is whole.
      resize_root(s, c.attr == 0 ? 450 : 350);
      EXPECT_EQ(s.view->value, c.after);
      s.root->destroy();
    }
  }));
}

TEST(BlocksSplitView, AViewNarrowerThanSevenPixelsPutsTheBarAtZero) {
  ASSERT_TRUE(run([] {
    Split s = make_split(300, 0, true);
    // The widget is resized directly and no layout follows, so it stays 5 high, one less than the
    // bar needs.
    s.view->pane()->resize(300, 5);
    s.view->pane()->SetPosition(40, false);
    EXPECT_EQ(s.view->pane()->GetPosition(), 0);
    s.view->pane()->resize(300, 0);
    s.view->pane()->SetPosition(3, false);
    EXPECT_EQ(s.view->pane()->GetPosition(), 0);
    s.root->destroy();
  }));
}

}  // namespace
