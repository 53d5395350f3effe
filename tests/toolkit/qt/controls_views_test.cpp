// Scroll views, sliders, separators, group boxes, tables, tab views and
// progress bars: the geometry and state cases, under the offscreen
// platform.
#include "tests/toolkit/qt/controls_support.h"

#include "toolkit/controls/button.h"
#include "toolkit/controls/group_box.h"
#include "toolkit/controls/progress_bar.h"
#include "toolkit/controls/scroll_view.h"
#include "toolkit/controls/separator.h"
#include "toolkit/controls/slider.h"
#include "toolkit/controls/tab_view.h"
#include "toolkit/controls/table_view.h"
#include "toolkit/layout.h"
#include "toolkit/macro/vmacro.h"
#include "toolkit/pane/v_pane.h"
#include "toolkit/views/align_view.h"
#include "toolkit/views/static_text.h"

#include <QApplication>

#include <algorithm>
#include <QFontMetrics>
#include <QGroupBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QSlider>
#include <QTabBar>

namespace toolkit_qt_test {
namespace {

// The tests here build one control of each kind in a fresh window inside run, change it through
// status flags, and compare what it reports with the state of the Qt widget underneath. Geometry
// cases measure with VSF_CALC_MIN first and place children with VSF_LAYOUT afterwards; lay_out
// does both in that order. Cases that count value events call settle before they read the log,
// because the handlers run later than the change that raised them. Several tests go on using a
// control after its window is destroyed, to read the answers it gives then.
VObject* column_in(VWindow* w) { return create(&VVAlignView::internal_new, VT_VALIGN_VIEW, w); }

// A leaf that needs a given room (a label without text keeps the minimum
// it is given).
VObject* leaf(VObject* parent, VSize need) {
  VObject* obj = create(&VStaticText::internal_new, VT_STATIC_TEXT, parent);
  VObjectStatus st;
  st.min_size = need;
  // With no padding, the measured minimum is exactly need, so the sums in the tests hold only the
  // container's own additions.
  st.padding = {0, 0};
  st.alignh = st.alignv = V_ALIGN_LEFT;
  // The mask names the fields of st that count; whatever else st holds is left out of the change.
  obj->set_status(&st, VSF_MIN_SIZE | VSF_PADDING | VSF_ALIGN);
  return obj;
}

// The size is set first, then the minimums are worked out, and only then does VSF_LAYOUT place the
// children, since placing relies on what they need. The measuring call passes no status because it
// sets no field.
void lay_out(VObject* container, VSize size) {
  VObjectStatus st;
  st.size = size;
  container->set_status(&st, VSF_SIZE);
  container->set_status(nullptr, VSF_CALC_MIN);
  st.size = size;
  container->set_status(&st, VSF_SIZE | VSF_LAYOUT);
}

// Creates one scroll view for each attribute value, then changes the wanted size one direction at
// a time. The views stay in the column until the window goes.
TEST(ToolkitScrollView, TheAttributesTakeAwayTheBarsAndTheWantedSizeIsKeptPerDirection) {
  struct Case {
    // Bit 0x2 takes away the horizontal bar and bit 0x20 the vertical one; 0x22 takes both.
    std::uint32_t attr;
    bool hbar, vbar;
  } cases[] = {{0x0, true, true}, {0x2, false, true}, {0x20, true, false}, {0x22, false, false}};
  ASSERT_TRUE(run([&] {
    VWindow* w = new_window();
    VObject* column = column_in(w);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.attr);
      VObjectStatus st;
      st.attr = c.attr;
      auto* scroll = static_cast<VScrollView*>(
          create(&VScrollView::internal_new, VT_SCROLL_VIEW, column, nullptr, VSF_ATTR, &st));
      ASSERT_NE(scroll, nullptr);
      QScrollArea* area = scroll->scroller();
      // Each bar is compared with both AlwaysOn and AlwaysOff. Checking one alone would let a bar
      // that shows only when needed pass as switched off or on.
      EXPECT_EQ(area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn, c.hbar);
      EXPECT_EQ(area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn, c.vbar);
      EXPECT_EQ(area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff, !c.hbar);
      EXPECT_EQ(area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff, !c.vbar);
      EXPECT_EQ(scroll->wanted_internal_size(), (VSize{0, 0}));
      // A side of -1 means "keep this direction". From {0, 0}, {-1, 500} gives {0, 500}, and the
      // later {100, -1} gives {100, 500}.
      scroll->set_internal_size({-1, 500});
      EXPECT_EQ(scroll->wanted_internal_size(), (VSize{0, 500}));
      // The image takes the new height at once, with no layout pass in between.
      EXPECT_EQ(scroll->image_size().h, 500);
      scroll->set_internal_size({100, -1});
      EXPECT_EQ(scroll->wanted_internal_size(), (VSize{100, 500}));
    }
    settle();  // the handlers of the last changes run while their log lives
    w->destroy();
  }));
}

TEST(ToolkitScrollView, TheImageFollowsTheChildAndTheCurrentSizeIsAtLeastTheFrame) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    VObjectStatus st;
    // Without bars, nothing takes room from the 200 by 200 frame used below.
    st.attr = 0x22;
    auto* scroll = static_cast<VScrollView*>(
        create(&VScrollView::internal_new, VT_SCROLL_VIEW, column_in(w), nullptr, VSF_ATTR, &st));
    leaf(scroll, {300, 800});
    st.spacing = {0, 0};
    // st still carries the attribute from the creation, but the mask applies the spacing alone. At
    // zero spacing the image is the child's size with nothing added.
    scroll->set_status(&st, VSF_SPACING);
    lay_out(scroll, {200, 200});
    // The child needs more than the frame in both directions, so the image is 300 by 800 and not
    // 200 by 200.
    EXPECT_EQ(scroll->image_size(), (VSize{300, 800}));
    EXPECT_EQ(v_pane_of(scroll)->size(), QSize(300, 800));
    // The scroller keeps its own minimum, whatever the child needs.
    EXPECT_EQ(min_of(scroll), (VSize{20, 20}));
    EXPECT_EQ(size_of(scroll), (VSize{200, 200}));
    scroll->set_internal_size({100, 0});
    // The wanted width of 100 is below the frame's 200, so the current size reports the larger of
    // the two.
    EXPECT_EQ(scroll->get_internal_size_cur().w, 200);
    settle();  // the handlers of the last changes run while their log lives
    w->destroy();
    // The object still answers after the window is destroyed, now with the bare wanted size: the
    // width is 100 again and is no longer raised to 200.
    EXPECT_EQ(scroll->get_internal_size_cur(), (VSize{100, 0}));
  }));
}

// Runs each range through creation, one value change and a measurement. The Qt slider counts steps
// from 0, so every value is turned into a step index on the way in and back on the way out.
TEST(ToolkitSlider, ValuesGoInStepsWithTheirTicksAndTheMinimumIsAlways64By26) {
  struct Case {
    VSliderArg range;
    // Steps are the range divided by the step: -50..50 by 25 gives 4. Ticks are one more than the
    // steps while there are few of them, so 14 steps have 15 ticks; the cases with 15 and with
    // 1000 steps both fall back to 11.
    int steps, ticks;
    // set is the value given, control the step index in the Qt slider, reads the value that comes
    // back. Values are cut down to a step, not rounded to the nearest: 49 in -50..50 by 25 is 99 /
    // 25 = 3, which reads as -50 + 3 * 25 = 25.
    std::int32_t set, control, reads;
  } cases[] = {
      {{0, 100, 10}, 10, 11, 35, 3, 30},
      {{0, 1000, 1}, 1000, 11, 999, 999, 999},
      {{-50, 50, 25}, 4, 5, -50, 0, -50},
      {{-50, 50, 25}, 4, 5, 0, 2, 0},
      {{-50, 50, 25}, 4, 5, 49, 3, 25},
      {{0, 100, 10}, 10, 11, 500, 10, 100},  // kept in the range
      {{0, 14, 1}, 14, 15, 7, 7, 7},
      {{0, 15, 1}, 15, 11, 7, 7, 7},
  };
  ASSERT_TRUE(run([&] {
    VWindow* w = new_window();
    VObject* column = column_in(w);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.range.minimum << ".." << c.range.maximum << " step " << c.range.step
                                      << " set " << c.set);
      // c is const, so the range is copied into a local whose address can be handed to create.
      VSliderArg arg = c.range;
      auto* slider = static_cast<VSlider*>(create(&VSlider::internal_new, VT_SLIDER, column, &arg));
      ASSERT_NE(slider, nullptr);
      ASSERT_TRUE(slider->alive());
      EventLog log;
      Listened who{&log, "slider"};
      listen(slider, &who);
      EXPECT_EQ(slider->steps(), c.steps);
      EXPECT_EQ(slider->control()->maximum(), c.steps);
      EXPECT_EQ(slider->tick_count(), c.ticks);
      // The creation's default value 0 put the thumb on its step already.
      int before = slider->control()->value();
      // For -50..50 by 25 the default 0 lies on step (0 + 50) / 25 = 2. Setting 0 there moves
      // nothing and raises no event, while setting -50 goes from step 2 to 0 and raises one.
      EXPECT_EQ(before, std::clamp((0 - c.range.minimum) / c.range.step, 0, c.steps));
      EXPECT_EQ(set_value(slider, c.set).flags, 0u);
      EXPECT_EQ(slider->control()->value(), c.control);
      EXPECT_EQ(value_of(slider), c.reads);
      // The event comes after the call returns. The wait also gives meaning to a count of 0, since
      // an unwanted event would have had time to arrive.
      settle(30);
      // Another step raises the value event once; the same step none.
      EXPECT_EQ(log.count("slider value"), c.control != before ? 1 : 0);
      slider->set_status(nullptr, VSF_CALC_MIN);
      // The minimum is the same for every range, however many steps or ticks it has.
      EXPECT_EQ(min_of(slider), (VSize{64, 26}));
    }
    settle();  // the handlers of the last changes run while their log lives
    w->destroy();
  }));
}

TEST(ToolkitSlider, AStepOfZeroOrAMinimumAboveTheMaximumIsRefused) {
  // A step of zero, a negative step and a reversed range. The number of steps comes from a
  // division by the step, so zero could give none.
  VSliderArg bad[] = {{0, 100, 0}, {0, 100, -5}, {10, 0, 1}};
  ASSERT_TRUE(run([&] {
    VWindow* w = new_window();
    VObject* column = column_in(w);
    for (VSliderArg arg : bad) {
      SCOPED_TRACE(testing::Message() << arg.minimum << ".." << arg.maximum << " step " << arg.step);
      VExError error;
      // The reason for the refusal comes back through error, not through the returned pointer.
      VObject* slider = create(&VSlider::internal_new, VT_SLIDER, column, &arg, VSF_PARENT, nullptr, &error);
      EXPECT_EQ(error.code, VERR_INVALID_PARAM);
      // A refused creation may return null or an object that is no longer alive; both count as
      // refused.
      if (slider != nullptr) EXPECT_FALSE(slider->alive());
      VObjectStatus out;
      // A refused slider must not stay behind in its parent's list of children, where later layout
      // passes would meet it.
      column->get_status(&out, VSF_CHILDREN);
      EXPECT_EQ(out.children, nullptr);
      // Releases what get_status put into out. It runs in every round, with an empty list too.
      free_vobject_status(&out);
    }
    VExError error;
    // A slider has no range of its own to fall back on, so a missing argument is refused with the
    // same code as a bad one.
    create(&VSlider::internal_new, VT_SLIDER, column, nullptr, VSF_PARENT, nullptr, &error);
    EXPECT_EQ(error.code, VERR_INVALID_PARAM);
    settle();  // the handlers of the last changes run while their log lives
    w->destroy();
  }));
}

// Places a one-pixel line in a larger cell and checks that the pane has the line's geometry while
// the status reports the cell's.
TEST(ToolkitSeparator, TheLineIsCentredAcrossItsCellAndClicksPassThroughIt) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    VObject* column = column_in(w);
    set_geometry(column, {400, 300}, {0, 0});
    VObject* under = create(&VPushButton::internal_new, VT_PUSH_BUTTON, column);
    set_geometry(under, {220, 40}, {0, 30});
    // Created after the button and lying across it, so the line is above the button in Qt's
    // stacking order. That makes the childAt check below meaningful: it would return the line's
    // pane if the line took mouse events.
    VObject* line = create(&VHSeparator::internal_new, VT_HSEPARATOR, column);
    line->set_status(nullptr, VSF_CALC_MIN);
    EXPECT_EQ(min_of(line), (VSize{1, 1}));
    set_geometry(line, {200, 11}, {10, 40});
    QWidget* pane = v_pane_of(line);
    EXPECT_EQ(pane->geometry(), QRect(10, 45, 200, 1));
    VObjectStatus out;
    line->get_status(&out, VSF_SIZE | VSF_POSITION);
    // The status gives back the cell as it was set, 11 high at y 40, not the one-pixel pane at y
    // 45.
    EXPECT_EQ(out.size, (VSize{200, 11}));
    EXPECT_EQ(out.position, (VSize{10, 40}));
    // A cell only higher leaves the line as it is.
    set_geometry(line, {200, 31}, {10, 40});
    // Centring afresh in a height of 31 would put the line at 40 + 15 = 55. Staying at 45 shows
    // that a change of height alone does not move it.
    EXPECT_EQ(pane->geometry(), QRect(10, 45, 200, 1));
    // A click on the line finds the button beneath.
    EXPECT_EQ(v_pane_of(column)->childAt(50, 45), static_cast<VPushButton*>(under)->control());

    VObject* upright = create(&VVSeparator::internal_new, VT_VSEPARATOR, column);
    upright->set_status(nullptr, VSF_CALC_MIN);
    set_geometry(upright, {9, 100}, {300, 0});
    // The same sum sideways: (9 - 1) / 2 = 4, so the line stands at x 300 + 4 = 304 and fills the
    // cell's height.
    EXPECT_EQ(v_pane_of(upright)->geometry(), QRect(304, 0, 1, 100));
    settle();  // the handlers of the last changes run while their log lives
    w->destroy();
  }));
}

// Measures and lays out the same box without a title, with one and without again, so the 13 can be
// read as a difference.
TEST(ToolkitGroupBox, ATitleLowersTheChildBy13AndTheStyleIsFixedAtCreation) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    VObject* column = column_in(w);
    VObjectStatus st;
    // Attribute 1 makes the box secondary, which shows in Qt as a flat group box.
    st.attr = 1;
    auto* box = static_cast<VGroupBox*>(create(&VGroupBox::internal_new, VT_GROUP_BOX, column, nullptr, VSF_ATTR, &st));
    EXPECT_TRUE(box->secondary());
    EXPECT_TRUE(box->box()->isFlat());
    st.attr = 0;
    // This change has no effect on the look: the box stays flat because the attribute counts at
    // creation only.
    box->set_status(&st, VSF_ATTR);
    EXPECT_TRUE(box->box()->isFlat());
    VObject* child = leaf(box, {50, 20});
    st.spacing = {0, 0};
    box->set_status(&st, VSF_SPACING);
    VSize measured;
    // Sets a title, measures, lays out at 120 by 80 and returns the child's position; the minimum
    // goes out through measured. The title has to be set before the measuring and the measuring
    // done before the layout, or the child would be placed by the numbers of the previous title.
    auto place = [&](const std::string& title) {
      auto text = codes(title);
      VObjectStatus t;
      // The descriptor points into text, which lives until the lambda returns and so outlasts the
      // calls that use it.
      t.descriptor = text.data();
      box->set_status(&t, VSF_DESC);
      box->set_status(nullptr, VSF_CALC_MIN);
      measured = min_of(box);
      t.size = {120, 80};
      box->set_status(&t, VSF_SIZE | VSF_LAYOUT);
      return v_pane_of(child)->pos();
    };
    QPoint untitled = place("");
    EXPECT_EQ(untitled, QPoint(3, 3));
    // The child needs 50 by 20 and the frame adds 3 on each side: 56 by 26.
    EXPECT_EQ(measured, (VSize{56, 26}));
    QPoint titled = place("Options");
    EXPECT_EQ(titled, QPoint(3, 16));
    EXPECT_EQ(titled.y() - untitled.y(), 13);
    EXPECT_EQ(box->box()->title(), QString("Options"));
    // The title adds its 13 to the height only: 26 + 13 = 39.
    EXPECT_EQ(measured, (VSize{56, 39}));
    // Taking the title away gives the 13 back, so nothing of it is kept from the earlier layout.
    EXPECT_EQ(place(""), untitled);

    auto* primary = static_cast<VGroupBox*>(create(&VGroupBox::internal_new, VT_GROUP_BOX, column));
    EXPECT_FALSE(primary->box()->isFlat());
    settle();  // the handlers of the last changes run while their log lives
    w->destroy();
  }));
}

// Follows one child through a run of placements, then tries objects the table cannot place, a
// change of size and the destruction. Later checks build on the places earlier ones left, so the
// order of the steps matters.
TEST(ToolkitTableView, SizesPlacesAndTheirCodes) {
  ASSERT_TRUE(run([] {
    // Comes before the first VMacro is made further down.
    init_VMacro();
    VWindow* w = new_window();
    VObject* column = column_in(w);
    // A size below 1 at creation is raised to 1 in each direction, unlike resize_table, which
    // refuses it.
    VTableSize odd{0, -3};
    auto* one = static_cast<VTableView*>(create(&VTableView::internal_new, VT_TABLE_VIEW, column, &odd));
    short rows = 0, cols = 0;
    one->get_table_size(&rows, &cols);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(cols, 1);

    VTableSize two{2, 2};
    auto* table = static_cast<VTableView*>(create(&VTableView::internal_new, VT_TABLE_VIEW, column, &two));
    VObject* a = leaf(table, {10, 10});
    // Starting values no real place can have, so an output that was not written shows up in the
    // comparison.
    short r = -9, c = -9, rs = -9, cs = -9;
    ASSERT_EQ(table->get_child_place(a, &r, &c, &rs, &cs), 1);
    // A child that has not been attached yet covers the whole table, here 2 by 2 from the first
    // cell.
    EXPECT_EQ((std::vector<short>{r, c, rs, cs}), (std::vector<short>{0, 0, 2, 2}));

    // The cases share one child and run in order. place_after is the place after the call, so a
    // refused case must show the place of the last accepted one.
    struct Case {
      const char* what;
      // Rows and columns count from 0, a span is at least 1, and start plus span may not pass the
      // table's end: row 1 with 2 rows would need 3 and is refused in a table of 2.
      short row, col, rowspan, colspan;
      VError code;
      std::vector<short> place_after;
    } cases[] = {
        {"one cell", 1, 1, 1, 1, 0, {1, 1, 1, 1}},
        {"rows past the end", 1, 0, 2, 1, VERR_INVALID_PARAM, {1, 1, 1, 1}},
        {"negative row", -1, 0, 1, 1, VERR_INVALID_PARAM, {1, 1, 1, 1}},
        {"no span", 0, 0, 0, 1, VERR_INVALID_PARAM, {1, 1, 1, 1}},
        {"columns past the end", 0, 1, 1, 2, VERR_INVALID_PARAM, {1, 1, 1, 1}},
        {"a whole row", 0, 0, 1, 2, 0, {0, 0, 1, 2}},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      EXPECT_EQ(table->attach_child(a, k.row, k.col, k.rowspan, k.colspan).code, k.code);
      table->get_child_place(a, &r, &c, &rs, &cs);
      EXPECT_EQ((std::vector<short>{r, c, rs, cs}), k.place_after);
    }
    // Not a child of this table.
    VObject* stranger = leaf(column, {5, 5});
    EXPECT_EQ(table->attach_child(stranger, 0, 0, 1, 1).code, VERR_NOT_FOUND);
    // For an unknown child the call returns 0 and leaves all four outputs untouched, so the 77s
    // must survive.
    r = c = rs = cs = 77;
    EXPECT_EQ(table->get_child_place(stranger, &r, &c, &rs, &cs), 0);
    EXPECT_EQ((std::vector<short>{r, c, rs, cs}), (std::vector<short>{77, 77, 77, 77}));
    // A composite with nothing inside it yet has no plain object to place.
    VObject* empty_macro = create([]() -> VObject* { return new VMacro; }, VT_MACRO, table);
    ASSERT_NE(empty_macro, nullptr);
    // The composite is already a child of the table, hence a different code from the stranger's.
    EXPECT_EQ(table->attach_child(empty_macro, 0, 0, 1, 1).code, VERR_NOT_READY);
    // A composite is placed through the plain object inside it.
    VObject* inner = leaf(empty_macro, {8, 8});
    EXPECT_EQ(table->attach_child(empty_macro, 1, 0, 1, 1).code, 0);
    // The place is asked for with inner, not with the composite: the entry belongs to the object
    // inside.
    ASSERT_EQ(table->get_child_place(inner, &r, &c, &rs, &cs), 1);
    EXPECT_EQ((std::vector<short>{r, c, rs, cs}), (std::vector<short>{1, 0, 1, 1}));

    EXPECT_EQ(table->resize_table(0, 5).code, VERR_INVALID_PARAM);
    EXPECT_EQ(table->resize_table(-2, 5).code, VERR_INVALID_PARAM);
    // Both refusals leave the table at 2 by 2; the valid 5 in the other direction is not taken
    // over.
    table->get_table_size(&rows, &cols);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(cols, 2);
    // Works off the windows already marked, so the count read next is a steady base. Resizing the
    // table must not mark one by itself.
    VLayout::layout_marked_window();
    int marked = VLayout::marked_count();
    EXPECT_EQ(table->resize_table(3, 4).code, 0);
    EXPECT_EQ(VLayout::marked_count(), marked);
    table->get_table_size(&rows, &cols);
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(cols, 4);
    // Growing to 3 by 4 does not stretch a child placed over the whole first row: it still spans
    // two columns.
    table->get_child_place(a, &r, &c, &rs, &cs);
    EXPECT_EQ((std::vector<short>{r, c, rs, cs}), (std::vector<short>{0, 0, 1, 2}));

    // Each child takes its place with it.
    int places = table->place_count();
    // The stranger never had a place, so the count falls by one for the two objects destroyed, and
    // that one is a's.
    stranger->destroy();
    a->destroy();
    EXPECT_EQ(table->place_count(), places - 1);
    settle();  // the handlers of the last changes run while their log lives
    w->destroy();
    // Calls on the table after the window is gone return an error code and do not reach for the Qt
    // widget.
    EXPECT_EQ(table->attach_child(inner, 0, 0, 1, 1).code, VERR_DESTROYED);
    EXPECT_EQ(table->resize_table(1, 1).code, VERR_DESTROYED);
  }));
}

TEST(ToolkitTableView, TheTableLayoutReadsTheSizeAndThePlaces) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    VTableSize two{2, 2};
    auto* table = static_cast<VTableView*>(create(&VTableView::internal_new, VT_TABLE_VIEW, column_in(w), &two));
    VObjectStatus st;
    st.spacing = {0, 0};
    table->set_status(&st, VSF_SPACING);
    VObject* a = leaf(table, {40, 10});
    VObject* b = leaf(table, {30, 20});
    // The two children sit on the diagonal, so each row and each column takes its size from just
    // one of them.
    table->attach_child(a, 0, 0, 1, 1);
    table->attach_child(b, 1, 1, 1, 1);
    table->set_status(nullptr, VSF_CALC_MIN);
    // Columns of 40 and 30 make 70, rows of 10 and 20 make 30.
    EXPECT_EQ(min_of(table), (VSize{70, 30}));
    // Exactly the minimum, so there is no spare room to share out and b starts where the first
    // column and row end, at (40, 10).
    lay_out(table, {70, 30});
    EXPECT_EQ(v_pane_of(b)->pos(), QPoint(40, 10));
    settle();  // the handlers of the last changes run while their log lives
    w->destroy();
  }));
}

// Builds the array of title pointers a tab view is created from. Both vectors belong to the caller
// and must live through the creation; pointers must come in empty, since the titles are appended.
// data() is read after the last push_back because growing the vector can move the array.
l_char* const* titles_of(std::vector<std::vector<l_char>>& storage, std::vector<l_char*>& pointers) {
  for (auto& t : storage) pointers.push_back(t.data());
  return pointers.data();
}

// Switches pages by value and by click, and checks that either way moves the shown page, the value
// and the event count together.
TEST(ToolkitTabView, PagesValueEventsAndGeometry) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    std::vector<std::vector<l_char>> storage = {codes("One"), codes("Two"), codes("Three")};
    std::vector<l_char*> pointers;
    VTabViewArg arg{3, titles_of(storage, pointers)};
    auto* tabs = static_cast<VTabView*>(create(&VTabView::internal_new, VT_TAB_VIEW, column_in(w), &arg));
    ASSERT_NE(tabs, nullptr);
    EventLog log;
    Listened who{&log, "tabs"};
    listen(tabs, &who);
    EXPECT_EQ(value_of(tabs), 0);
    // isHidden tells whether the page itself was hidden. isVisible would also be false for the
    // current page if its window were not on screen.
    auto shown = [&](int i) { return !v_pane_of(tabs->get_page(i))->isHidden(); };
    EXPECT_TRUE(shown(0));
    EXPECT_FALSE(shown(1));
    EXPECT_FALSE(shown(2));
    // Pages run from 0 to 2; an index outside gives null, not the nearest page.
    EXPECT_EQ(tabs->get_page(3), nullptr);
    EXPECT_EQ(tabs->get_page(-1), nullptr);
    EXPECT_EQ(set_value(tabs, 2).code, 0);
    settle();
    EXPECT_TRUE(shown(2));
    EXPECT_FALSE(shown(0));
    EXPECT_EQ(value_of(tabs), 2);
    EXPECT_EQ(log.count("tabs value"), 1);
    // Page 2 is current already, so the event count has to stay at 1.
    set_value(tabs, 2);
    settle();
    EXPECT_EQ(log.count("tabs value"), 1);
    // Out of the pages: refused, nothing changes.
    VExError e = set_value(tabs, 3);
    EXPECT_EQ(e.code, VERR_INVALID_PARAM);
    // The flags name the field that was refused, here the value.
    EXPECT_EQ(e.flags, static_cast<std::uint32_t>(VSF_VALUE));
    EXPECT_EQ(value_of(tabs), 2);
    // A click on the first tab.
    QTabBar* bar = tabs->bar();
    set_geometry(tabs, {200, 100}, {10, 20});
    // The bar gets 4 less at the top and at the bottom than the cell: y is 20 + 4 = 24 and the
    // height 100 - 8 = 92. The size and position checked next are still the cell's.
    EXPECT_EQ(bar->geometry(), QRect(10, 24, 200, 92));
    EXPECT_EQ(size_of(tabs), (VSize{200, 100}));
    VObjectStatus out;
    tabs->get_status(&out, VSF_POSITION);
    EXPECT_EQ(out.position, (VSize{10, 20}));
    QPoint at = bar->tabRect(0).center();
    // The style decides whether QTabBar changes tabs on the press or on the release, so both are
    // sent. The fifth argument is the set of buttons down after the event: left for the press,
    // none for the release.
    QMouseEvent press(QEvent::MouseButtonPress, at, bar->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, bar->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &release);
    settle();
    EXPECT_EQ(value_of(tabs), 0);
    EXPECT_TRUE(shown(0));
    EXPECT_FALSE(shown(2));
    // A click raises the same value event as set_value, bringing the count from 1 to 2.
    EXPECT_EQ(log.count("tabs value"), 2);

    // Only the view's own pages are its children.
    VExError error;
    create(&VPushButton::internal_new, VT_PUSH_BUTTON, tabs, nullptr, VSF_PARENT, nullptr, &error);
    EXPECT_EQ(error.code, VERR_INVALID_PARAM);

    // The least width: 24 a tab, 12 more and the titles.
    tabs->set_status(nullptr, VSF_CALC_MIN);
    // Taken from the bar's own font, because the width of the titles depends on the font in use.
    QFontMetrics metrics(bar->font());
    int titles = metrics.horizontalAdvance("One") + metrics.horizontalAdvance("Two") + metrics.horizontalAdvance("Three");
    EXPECT_EQ(tabs->title_width(), 3 * 24 + 12 + titles);
    EXPECT_GE(min_of(tabs).w, tabs->title_width());
    // A page that needs more widens it: 2 on each side.
    leaf(tabs->get_page(1), {500, 50});
    VObjectStatus sp;
    sp.spacing = {0, 0};
    sp.padding = {0, 0};
    tabs->get_page(1)->set_status(&sp, VSF_SPACING | VSF_PADDING);
    // sp is used for the page and for the view. With spacing and padding at zero, the width beyond
    // the child's 500 is the view's own.
    tabs->set_status(&sp, VSF_SPACING);
    tabs->set_status(nullptr, VSF_CALC_MIN);
    // The width is 500 + 2 * 2 = 504; the height is the child's 50 and 36 more.
    EXPECT_EQ(min_of(tabs), (VSize{504, 86}));
    // Pages sit inside the control below the tabs.
    set_geometry(tabs, {520, 140}, {0, 0});
    tabs->set_status(nullptr, VSF_LAYOUT);
    // Page 1 is not the current one, so this also shows that hidden pages are laid out. The width
    // is 520 - 2 * 2 = 516.
    EXPECT_EQ(v_pane_of(tabs->get_page(1))->geometry(), QRect(2, 26, 516, 100));
    settle();  // the handlers of the last changes run while their log lives
    w->destroy();
    // The pages go with the window, so even a valid index gives null.
    EXPECT_EQ(tabs->get_page(0), nullptr);
    EXPECT_EQ(set_value(tabs, 1).code, VERR_DESTROYED);
  }));
}

// Moves one bar back and forth between busy and determinate, to show that neither state leaves
// anything behind in the other.
TEST(ToolkitProgressBar, BusyThenDeterminateAndDestroyed) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    auto* bar = static_cast<VProgressBar*>(create(&VProgressBar::internal_new, VT_PROGRESS_BAR, column_in(w)));
    EXPECT_EQ(min_of(bar), (VSize{40, 10}));
    EXPECT_EQ(bar->control()->value(), 0);
    EXPECT_FALSE(bar->indeterminate());
    struct Step {
      // Any negative value makes the bar busy, -5 as well as -1. shown is compared only when the
      // bar is not busy, so its -1 is a filler.
      std::int32_t set;
      bool busy;
      int shown;
    } steps[] = {{-1, true, -1}, {30, false, 30}, {-5, true, -1}, {100, false, 100}, {0, false, 0}};
    for (const Step& s : steps) {
      SCOPED_TRACE(s.set);
      EXPECT_EQ(set_value(bar, s.set).flags, 0u);
      EXPECT_EQ(bar->indeterminate(), s.busy);
      if (!s.busy) EXPECT_EQ(bar->control()->value(), s.shown);
      // The value reads back as it was given: -5 stays -5 although the bar only shows that it is
      // busy.
      EXPECT_EQ(value_of(bar), s.set);
    }
    settle();  // the handlers of the last changes run while their log lives
    w->destroy();
    EXPECT_EQ(set_value(bar, 10).code, VERR_DESTROYED);
    VObjectStatus out;
    EXPECT_EQ(bar->get_status(&out, VSF_VALUE).code, VERR_DESTROYED);
  }));
}

}  // namespace
}  // namespace toolkit_qt_test
