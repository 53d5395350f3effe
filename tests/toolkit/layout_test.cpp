// Layout over null panes: what each routine needs and where it places the
// children, and the pass over marked windows.
#include "tests/toolkit/null_objects.h"

#include "runtime/scheduler/task.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

namespace toolkit_test {
namespace {

// Builds small trees of widgetless objects inside a task and compares the layout's results with
// numbers worked out by hand. Some tests call a single layout_in_ routine and read the need and
// the rectangles from the VLayout it fills; others apply a layout through do_layout, the
// VSF_LAYOUT flag or the pass over marked windows and read the objects back. The marks are shared
// by the whole process, so tests that count layouts first run a pass to clear what making their
// tree left marked.
struct Tree {
  VObject* display = make_display();
  // Needs display, which is ready because members are initialised in the order of their
  // declaration.
  VObject* window = make(new_window, VT_WINDOW, display);
};

// The qualified call goes to VObject's own set_status and skips an override in the box's class, so
// the fields are set without the reactions a subclass may add.
void set_box(VObject* box, VSize size, VSize spacing, bool homogeneous = false) {
  VObjectStatus st;
  st.size = size;
  st.spacing = spacing;
  st.homogeneous = homogeneous;
  box->VObject::set_status(&st, VSF_SIZE | VSF_SPACING | VSF_HOMOGEN);
}

std::vector<VRect16> rects_of(const VLayout& l) { return {l.rects, l.rects + l.count}; }

// In a room of 100 the edge gap is 5 + 2 = 7. LEFT starts at 7, RIGHT ends at 93, EXPAND centres
// the 20 at 40..60 and FILL stretches from 7 to 93.
TEST(ToolkitLayout, CalcOnePlacesByAlignment) {
  struct Case {
    unsigned align;
    int lo, hi;
  } cases[] = {{V_ALIGN_LEFT, 7, 27}, {V_ALIGN_RIGHT, 73, 93}, {V_ALIGN_EXPAND, 40, 60}, {V_ALIGN_FILL, 7, 93}};
  for (const Case& c : cases) {
    int lo = -1, hi = -1;
    layout_calc_one(100, 5, 2, c.align, 20, lo, hi);
    EXPECT_EQ(lo, c.lo) << c.align;
    EXPECT_EQ(hi, c.hi) << c.align;
  }
}

// Across, the widest child counts: 40 plus 1 on both sides is 42. Along, the padded heights 22 +
// 32 + 42 and two gaps of 5 make 106. Spacing lies only between children, and the hidden child
// counts in neither direction, or its 500 would dominate.
TEST(ToolkitLayout, ColumnNeedsItsExtentsPaddingsAndSpacing) {
  ASSERT_TRUE(in_task([] {
    Tree t;
    VObject* column = make(new_column, VT_VALIGN_VIEW, t.window);
    set_box(column, {0, 0}, {5, 5});
    const VSize mins[] = {{10, 20}, {40, 30}, {25, 40}};
    for (VSize m : mins) shape(make(new_leaf, VT_PUSH_BUTTON, column), m, {1, 1});
    VObject* hidden = make(new_leaf, VT_PUSH_BUTTON, column);
    shape(hidden, {500, 500}, {9, 9});
    // A status left at its defaults is not visible, so applying it with VSF_VISIBLE hides the
    // object.
    VObjectStatus off;
    hidden->set_status(&off, VSF_VISIBLE);
    VLayout l;
    layout_in_align_view(l, column, true, true);
    EXPECT_EQ(l.need, (VSize{42, 106}));
    EXPECT_EQ(l.count, 0);  // calc_min places nothing
  }));
}

// Homogeneous: three gaps of 4 leave 88 for four cells, 22 each, starting 26 apart. Packed to the
// end: the last child ends at 200 - 2 = 198 and starts at 168; its padding and the gap of 5 put
// the one before at 139..159. Shared room: 100 - 30 = 70 gives EXPAND and FILL 35 each, so EXPAND
// owns 10..55 and centres its 10 at 27, with the odd half dropped, while FILL takes 55..100.
TEST(ToolkitLayout, RowPlacement) {
  struct Leaf {
    VSize min;
    VSize pad;
    unsigned align;
  };
  struct Case {
    const char* what;
    bool homogeneous;
    VSize size, spacing;
    std::vector<Leaf> leaves;
    std::vector<std::pair<int, int>> spans;  // left, right of each rect
  } cases[] = {
      {"homogeneous cells of 22", true, {100, 20}, {4, 4},
       {{{10, 5}, {0, 0}, V_ALIGN_FILL}, {{10, 5}, {0, 0}, V_ALIGN_FILL}, {{10, 5}, {0, 0}, V_ALIGN_FILL},
        {{10, 5}, {0, 0}, V_ALIGN_FILL}},
       {{0, 22}, {26, 48}, {52, 74}, {78, 100}}},
      {"a RIGHT child and all after it pack to the end", false, {200, 20}, {5, 5},
       {{{10, 5}, {2, 0}, V_ALIGN_LEFT}, {{20, 5}, {2, 0}, V_ALIGN_RIGHT}, {{30, 5}, {2, 0}, V_ALIGN_LEFT}},
       {{2, 12}, {139, 159}, {168, 198}}},
      {"spare room shared by EXPAND and FILL", false, {100, 20}, {0, 0},
       {{{10, 5}, {0, 0}, V_ALIGN_LEFT}, {{10, 5}, {0, 0}, V_ALIGN_EXPAND}, {{10, 5}, {0, 0}, V_ALIGN_FILL}},
       {{0, 10}, {27, 37}, {55, 100}}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(in_task([&] {
      Tree t;
      VObject* row = make(new_row, VT_HALIGN_VIEW, t.window);
      set_box(row, c.size, c.spacing, c.homogeneous);
      for (const Leaf& leaf : c.leaves) shape(make(new_leaf, VT_PUSH_BUTTON, row), leaf.min, leaf.pad, leaf.align);
      VLayout l;
      layout_in_align_view(l, row, false, false);
      std::vector<std::pair<int, int>> got;
      for (const VRect16& r : rects_of(l)) got.emplace_back(r.left, r.right);
      EXPECT_EQ(got, c.spans) << c.what;
      // Across the row a child gets the full height, not its minimum of 5.
      for (const VRect16& r : rects_of(l)) EXPECT_EQ(r.bottom - r.top, c.size.h) << c.what;
    }));
  }
}

TEST(ToolkitLayout, Tables) {
  ASSERT_TRUE(in_task([] {
    Tree t;
    // Without rows there are no cells, so the child is ignored: no need and no rectangles,
    // whatever its minimum.
    auto* empty = static_cast<NullTable*>(make([]() -> VObject* { return new NullTable(0, 3); }, VT_TABLE_VIEW, t.display));
    shape(make(new_leaf, VT_PUSH_BUTTON, empty), {30, 30});
    set_box(empty, {100, 100}, {5, 5});
    VLayout none;
    layout_in_table_view(none, empty, false);
    EXPECT_EQ(none.need, (VSize{0, 0}));
    EXPECT_EQ(none.count, 0);

    auto* table = static_cast<NullTable*>(make([]() -> VObject* { return new NullTable(2, 2); }, VT_TABLE_VIEW, t.display));
    set_box(table, {30, 20}, {0, 0});
    VObject* a = make(new_leaf, VT_PUSH_BUTTON, table);
    VObject* wide = make(new_leaf, VT_PUSH_BUTTON, table);
    shape(a, {10, 10}, {0, 0}, V_ALIGN_FILL, V_ALIGN_LEFT);
    shape(wide, {30, 10}, {0, 0}, V_ALIGN_LEFT, V_ALIGN_LEFT);
    // The order is row, column, rows spanned, columns spanned: a sits in the first cell and wide
    // covers both columns of the second row.
    table->places[a] = {0, 0, 1, 1};
    table->places[wide] = {1, 0, 1, 2};
    VLayout l;
    layout_in_table_view(l, table, false);
    EXPECT_EQ(l.need, (VSize{30, 20}));
    // The span of 30 over columns of 10 and 0 widens each by 10.
    ASSERT_EQ(l.count, 2);
    // Rectangles read left, top, right, bottom. a fills its column, so it is 20 wide although its
    // minimum is 10.
    EXPECT_EQ(l.rects[0], (VRect16{0, 0, 20, 10}));
    EXPECT_EQ(l.rects[1], (VRect16{0, 10, 30, 20}));
  }));
}

TEST(ToolkitLayout, ASmallContainerGrowsToItsNeed) {
  ASSERT_TRUE(in_task([] {
    Tree t;
    VObject* row = make(new_row, VT_HALIGN_VIEW, t.window);
    set_box(row, {50, 10}, {5, 5});
    for (int i = 0; i < 3; ++i) shape(make(new_leaf, VT_PUSH_BUTTON, row), {20, 8}, {1, 1}, V_ALIGN_LEFT);
    VObjectStatus action;
    // VSF_LAYOUT asks for a layout to be carried out; no field of the status is set for it.
    row->set_status(&action, VSF_LAYOUT);
    EXPECT_EQ(size_of(row), (VSize{76, 10}));  // 3 x 22 + 2 x 5 along, 8 + 2 across
    VObjectStatus st;
    row->get_status(&st, VSF_CHILDREN);
    std::vector<int> xs;
    for (VObjectList* n = st.children; n != nullptr; n = n->next) {
      xs.push_back(position_of(n->object).w);
      EXPECT_EQ(size_of(n->object), (VSize{20, 8}));
      // The size has to reach the pane as well as the object, or the two would disagree.
      EXPECT_EQ(static_cast<NullObject*>(n->object)->pane()->size, (VSize{20, 8}));
    }
    // The list of children was allocated by get_status and belongs to the caller.
    free_vobject_status(&st);
    // Each child takes 1 + 20 + 1 and a gap of 5, so they start 27 apart, the first behind its
    // padding of 1.
    EXPECT_EQ(xs, (std::vector<int>{1, 28, 55}));
  }));
}

// The view is 200 wide with a bar of 6, so a bar at 80 lets the second pane start at 86. Flag 2
// marks a collapsed pane: with the second one collapsed the bar goes to 200 - 6 = 194, with the
// first one it goes to 0. A position of 5 is raised to the first pane's minimum of 30.
TEST(ToolkitLayout, SplitViews) {
  struct Case {
    const char* what;
    char flags[2];
    std::uint16_t pos_in;
    std::uint16_t pos_out;
    std::pair<int, int> first, second;
  } cases[] = {
      {"both panes", {0, 0}, 80, 80, {0, 80}, {86, 200}},
      {"collapsed second pane", {0, 2}, 80, 194, {0, 194}, {200, 200}},
      {"collapsed first pane", {2, 0}, 80, 0, {0, 0}, {6, 200}},
      {"below the first pane's size", {0, 0}, 5, 30, {0, 30}, {36, 200}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(in_task([&] {
      Tree t;
      auto* split = static_cast<NullSplit*>(make([]() -> VObject* { return new NullSplit(false); }, VT_HSPLIT_VIEW, t.display));
      set_box(split, {200, 50}, {0, 0});
      shape(make(new_leaf, VT_PUSH_BUTTON, split), {30, 10});
      shape(make(new_leaf, VT_PUSH_BUTTON, split), {40, 10});
      split->pane_flags[0] = c.flags[0];
      split->pane_flags[1] = c.flags[1];
      split->pos = c.pos_in;
      VLayout l;
      // The layout writes the position and its limits back into the split, which the checks below
      // rely on.
      layout_in_split_view(l, split, false, split->pos, split->min_pos, split->max_pos, split->pane_flags, false);
      EXPECT_EQ(split->pos, c.pos_out) << c.what;
      ASSERT_EQ(l.count, 2) << c.what;
      EXPECT_EQ(std::make_pair(int(l.rects[0].left), int(l.rects[0].right)), c.first) << c.what;
      EXPECT_EQ(std::make_pair(int(l.rects[1].left), int(l.rects[1].right)), c.second) << c.what;
      EXPECT_EQ(l.rects[1].bottom - l.rects[1].top, 50) << c.what;
    }));
  }
}

TEST(ToolkitLayout, TheDividerFollowsAResizeByTheSplitsAttributes) {
  struct Case {
    std::uint32_t attr;
    std::uint16_t pos_out;
  } cases[] = {{0x10, 180}, {0x00, 120}, {0x20, 80}, {0x30, 80}};
  // The view grows from 200 to 300 with the bar at 80. 0x10 gives the extra 100 to the first pane,
  // 180; no bits scale it, 80 x 300 / 200 = 120; 0x20 leaves it at 80, and so do both bits
  // together.
  for (const Case& c : cases) {
    ASSERT_TRUE(in_task([&] {
      Tree t;
      auto* split = static_cast<NullSplit*>(make([]() -> VObject* { return new NullSplit(false); }, VT_HSPLIT_VIEW, t.display));
      VObjectStatus st;
      st.attr = c.attr;
      split->VObject::set_status(&st, VSF_ATTR);
      set_box(split, {300, 50}, {0, 0});
      shape(make(new_leaf, VT_PUSH_BUTTON, split), {30, 10});
      shape(make(new_leaf, VT_PUSH_BUTTON, split), {40, 10});
      // The growth is measured against this remembered size. The layout must then store the new
      // one, as checked below, or the next layout would move the bar for the same growth again.
      split->previous = {200, 50};
      split->pos = 80;
      VLayout l;
      layout_in_split_view(l, split, false, split->pos, split->min_pos, split->max_pos, split->pane_flags, false);
      EXPECT_EQ(split->pos, c.pos_out) << c.attr;
      EXPECT_EQ(split->min_pos, 30);
      // The bar may go no further than leaves 40 for the second pane and 6 for itself, 254.
      EXPECT_EQ(split->max_pos, 300 - 40 - 6);
      EXPECT_EQ(split->previous, (VSize{300, 50}));
    }));
  }
}

// A scroll view whose inner area is a plain member. The three overrides are how the layout reads
// the current and the wanted inner size and sets a new one, so a test can see exactly what was
// stored.
class NullScroll : public NullContainer, public VScrollArea {
 public:
  NullScroll() : NullContainer(VT_SCROLL_VIEW, Frame, 1) {}
  VSize get_internal_size_cur() override { return internal; }
  VSize wanted_internal_size() override { return wanted; }
  void set_internal_size_do(VSize s) override { internal = s; }
  VSize internal{100, 50};
  VSize wanted{0, 400};
};

TEST(ToolkitLayout, AScrollViewLaysOutInItsInternalArea) {
  ASSERT_TRUE(in_task([] {
    Tree t;
    auto* scroll = static_cast<NullScroll*>(make([]() -> VObject* { return new NullScroll; }, VT_SCROLL_VIEW, t.display));
    set_box(scroll, {60, 60}, {0, 0});
    VObject* child = make(new_leaf, VT_PUSH_BUTTON, scroll);
    shape(child, {300, 20});
    VLayout l;
    // The child needs 300 x 20 against an inner area of 100 x 50, so it overflows in width only,
    // and the frame of 60 x 60 has no say in its rectangle.
    layout_in_frame(l, scroll, false, 0);
    EXPECT_EQ(l.need, (VSize{300, 20}));
    ASSERT_EQ(l.count, 1);
    // The internal area is too narrow, so it grows to the need.
    EXPECT_EQ(l.rects[0], (VRect16{0, 0, 300, 50}));
    do_layout(l, scroll);
    // Only the direction whose wanted size is 0 follows the content.
    EXPECT_EQ(scroll->internal, (VSize{300, 50}));
    EXPECT_EQ(size_of(scroll), (VSize{60, 60}));  // its frame keeps its size
  }));
}

TEST(ToolkitLayout, MarkedWindowsAreLaidOutOnce) {
  ASSERT_TRUE(in_task([] {
    Tree t;
    auto* window = static_cast<NullContainer*>(t.window);
    VObject* column = make(new_column, VT_VALIGN_VIEW, window);
    shape(make(new_leaf, VT_PUSH_BUTTON, column), {30, 20}, {0, 0});
    VLayout::layout_marked_window();
    window->layouts = 0;
    // The pass returns 1 when it found no mark and 0 when it had one to deal with.
    EXPECT_EQ(VLayout::layout_marked_window(), 1);  // nothing marked
    VLayout::mark(column);
    VLayout::mark(window);
    // Marking the column marks the window it is in, so the second call adds nothing and the window
    // is laid out once for both.
    EXPECT_EQ(VLayout::marked_count(), 1);
    EXPECT_EQ(VLayout::layout_marked_window(), 0);
    EXPECT_EQ(window->layouts, 1);
    EXPECT_EQ(VLayout::marked_count(), 0);
    // The window took its need: its spacing 5 around the column's 30 x 20
    // plus the column's own padding 1.
    EXPECT_EQ(size_of(window), (VSize{42, 32}));
    EXPECT_EQ(size_of(column), (VSize{30, 20}));

    VObjectStatus off;
    window->set_status(&off, VSF_VISIBLE);
    VLayout::mark(window);
    window->layouts = 0;
    // A hidden window uses up its mark without being laid out, so the mark does not come round
    // again in later passes.
    EXPECT_EQ(VLayout::layout_marked_window(), 0);
    EXPECT_EQ(window->layouts, 0);
    EXPECT_EQ(VLayout::marked_count(), 0);
  }));
}

// A window marked again by every layout of it, as by a task that keeps
// adding widgets to it while the pass yields.
class RemarkingWindow : public NullContainer {
 public:
  RemarkingWindow() : NullContainer(VT_WINDOW, Frame, 1) {}
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override {
    // The base class carries out the layout first, so the new mark is made after it and asks for a
    // further one.
    VExError r = NullContainer::set_status(in, flags);
    if (flags & VSF_LAYOUT) VLayout::mark(this);
    return r;
  }
};

// A pass that went on until no mark was left would not return for this window. It has to stop by
// itself, with the window laid out twice and one mark remaining.
TEST(ToolkitLayout, APassEndsWhileItsWindowKeepsBeingMarked) {
  ASSERT_TRUE(in_task([] {
    Tree t;
    VLayout::layout_marked_window();
    auto* window = static_cast<RemarkingWindow*>(
        make([]() -> VObject* { return new RemarkingWindow; }, VT_WINDOW, t.display));
    shape(make(new_leaf, VT_PUSH_BUTTON, window), {30, 20}, {0, 0});
    VLayout::mark(window);
    // Once for the mark it found and once for the mark made meanwhile;
    // the newest waits for the next pass.
    EXPECT_EQ(VLayout::layout_marked_window(), 0);
    EXPECT_EQ(window->layouts, 2);
    EXPECT_EQ(VLayout::marked_count(), 1);
    // Takes the remaining mark away before the window goes, so that no later pass finds it.
    VLayout::unmark(window);
    window->destroy();
  }));
}

TEST(ToolkitLayout, TheIdlePassRunsOnATaskOfItsOwn) {
  ASSERT_TRUE(in_task([] {
    Tree t;
    auto* window = static_cast<NullContainer*>(t.window);
    VLayout::layout_marked_window();
    window->layouts = 0;
    // It outlives the test: a loop pass under way may still hold it after
    // its removal.
    static VLayoutAttachment attachment;
    attachment.SpendTime(nullptr);  // nothing marked: no pass
    // Yields, so that a pass started by mistake would get to run and be counted.
    sleep_sec(0);
    EXPECT_EQ(window->layouts, 0);
    // Attached to the event loop, it runs from the loop's idle passes.
    platform::EventLoop& loop = keldar_test::RuntimeHarness::get().loop();
    attachment.StartRepeating();
    loop.add_repeater(&attachment);
    VLayout::mark(window);
    // The test's task sleeps so that the event loop can reach its idle passes and the layout task
    // can run to its end.
    sleep_sec(1);
    attachment.StopRepeating();
    loop.remove_repeater(&attachment);
    // The flag must be down again once the pass is over.
    EXPECT_FALSE(attachment.pass_pending);
    EXPECT_EQ(window->layouts, 1);
    EXPECT_NE(window->layout_task, nullptr);
    // The window records the task that laid it out. It has to be one other than the test's, since
    // the layout may yield while it runs.
    EXPECT_NE(window->layout_task, get_tid());
  }));
}

}  // namespace
}  // namespace toolkit_test
