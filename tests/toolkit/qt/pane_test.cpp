// Panes under the offscreen platform: the common status on real widgets,
// descriptor texts, their measured room, rows and columns, labels in their
// cells, and the messages of controls. Pictures of the trees are kept in
// grabs/ of the build folder.
#include "tests/toolkit/null_objects.h"
#include "tests/toolkit/qt/qt_harness.h"
#include "tests/toolkit/qt/test_root.h"

#include "runtime/charcode/code_space.h"
#include "runtime/scheduler/lthread.h"
#include "toolkit/layout.h"
#include "toolkit/pane/v_pane.h"
#include "toolkit/pane/v_reflector.h"
#include "toolkit/v_queue.h"
#include "toolkit/views/align_view.h"
#include "toolkit/views/static_text.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QImage>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include <string>
#include <vector>

namespace toolkit_qt_test {
namespace {

using toolkit_test::make;

// Counts the moves and resizes Qt delivers to a pane.
class GeometryCounter : public QObject {
 public:
  // The filter is tied to this object, so a counter declared in a loop body stops counting when
  // that pass ends, and each new counter starts from zero.
  explicit GeometryCounter(QWidget* w) { w->installEventFilter(this); }
  int moves = 0;
  int resizes = 0;

 protected:
  // Returning false lets the event go on to the widget, so counting does not change what the pane
  // does.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Move) ++moves;
    if (e->type() == QEvent::Resize) ++resizes;
    return false;
  }
};

// One code per byte with a closing 0, which ends the descriptor; this suits plain ASCII only.
std::vector<l_char> codes(const std::string& ascii) {
  std::vector<l_char> v(ascii.begin(), ascii.end());
  v.push_back(0);
  return v;
}

// The descriptor points into text, which lives only for this call. fsize is in tenths of a pixel:
// 130 gives a 13 pixel font and 260 gives 26.
void set_desc(VObject* obj, std::vector<l_char> text, std::int32_t fsize = 130) {
  VObjectStatus st;
  st.descriptor = text.data();
  st.fsize = fsize;
  obj->set_status(&st, VSF_DESC | VSF_FSIZE);
}

// Null when the pane is not a QLabel; the callers dereference it unchecked, so pass static texts
// only.
QLabel* label_of(VObject* obj) { return qobject_cast<QLabel*>(v_pane_of(obj)); }

// Size and position go in one call, so the object never passes through a state with only one of
// them new.
void set_geometry(VObject* obj, VSize size, VSize position) {
  VObjectStatus st;
  st.size = size;
  st.position = position;
  obj->set_status(&st, VSF_SIZE | VSF_POSITION);
}

// Waits (sleeping, so the Qt loop runs) up to two seconds.
bool wait_until(const std::function<bool()>& done) {
  // The condition is tested before each sleep and once more at the end. Callers may drop the
  // result because they repeat the condition in an EXPECT, which then reports the actual value.
  for (int i = 0; i < 200 && !done(); ++i) LThread::GetCurrentThread()->Sleep(10);
  return done();
}

// True means that the body returned in time, not that its expectations held. A failed ASSERT
// inside a body leaves only that lambda, so the failure is recorded while run still gives true.
bool run(const std::function<void()>& body) {
  return in_qt_task([&] {
    VObject::init();
    init_v_queue();
    body();
  });
}

// The pane keeps its minimum height and is centred in the cell: (30 - 16) / 2 = 7, and 100 + 7 =
// 107. The width is not centred but fills the cell's 60 pixels.
TEST(ToolkitPanes, ALabelOfMinimumHeight16InA30PixelCellAtY100IsDrawnAt107) {
  ASSERT_TRUE(run([] {
    VObject* root = make_test_root();
    VObject* label = make(&VStaticText::internal_new, VT_STATIC_TEXT, root);
    ASSERT_NE(label, nullptr);
    set_desc(label, codes("Label"));
    VObjectStatus st;
    st.min_size = {40, 16};
    label->set_status(&st, VSF_MIN_SIZE);
    set_geometry(label, {60, 30}, {10, 100});
    QWidget* pane = v_pane_of(label);
    EXPECT_EQ(pane->y(), 107);
    EXPECT_EQ(pane->x(), 10);
    EXPECT_EQ(pane->height(), 16);
    EXPECT_EQ(pane->width(), 60);
    // The status answers with the cell as it was set, not with the smaller pane inside it.
    VObjectStatus out;
    EXPECT_EQ(label->get_status(&out, VSF_SIZE | VSF_POSITION).code, 0);
    EXPECT_EQ(out.size, (VSize{60, 30}));
    EXPECT_EQ(out.position, (VSize{10, 100}));
    keep_grab(v_pane_of(root), "label_centred_in_cell");
  }));
}

// The cases build on each other: each starts from the geometry the one before it left, so "width
// only" is a change from 100 to 101 against the first case. Reordering them changes the expected
// counts.
TEST(ToolkitPanes, ASizeOrPositionSetToItsCurrentValueMovesNoPane) {
  ASSERT_TRUE(run([] {
    VObject* root = make_test_root();
    VObject* row = make(&VHAlignView::internal_new, VT_HALIGN_VIEW, root);
    VObject* label = make(&VStaticText::internal_new, VT_STATIC_TEXT, row);
    set_geometry(row, {100, 40}, {5, 6});
    set_geometry(label, {50, 20}, {1, 2});
    struct Case {
      const char* what;
      VObject* obj;
      VSize size, position;
      int moves, resizes;
    } cases[] = {
        {"row: same size and position", row, {100, 40}, {5, 6}, 0, 0},
        {"row: width only", row, {101, 40}, {5, 6}, 0, 1},
        {"row: position only", row, {101, 40}, {7, 6}, 1, 0},
        {"label: same size and position", label, {50, 20}, {1, 2}, 0, 0},
        {"label: height only", label, {50, 25}, {1, 2}, 0, 0},
        {"label: width only", label, {51, 25}, {1, 2}, 0, 1},
    };
    for (const Case& c : cases) {
      // Installed after the starting geometry is set, so only the events of this case are counted.
      GeometryCounter counter(v_pane_of(c.obj));
      set_geometry(c.obj, c.size, c.position);
      EXPECT_EQ(counter.moves, c.moves) << c.what;
      EXPECT_EQ(counter.resizes, c.resizes) << c.what;
    }
  }));
}

// In the first case the widest line gives ceil(5 + 0.5) = 6, and the heights are rounded before
// adding: 13 + 12 + 13 = 38, where rounding the sum 36.7 would give 37. The half pixel matters at
// the border: 10.5 still needs 11, but 10.51 needs 12. No lines need no room at all.
TEST(ToolkitPanes, TheRoomOfATextIsCeilOfWidthPlusAHalfAndTheSumOfCeiledLineHeights) {
  struct Case {
    std::vector<QSizeF> lines;
    VSize need;
  } cases[] = {
      {{{5, 12.2}, {5, 12.0}, {5, 12.5}}, {6, 38}},
      {{{10, 12}}, {11, 12}},
      {{{10.25, 12}}, {11, 12}},
      {{{10.5, 1}, {3, 1}}, {11, 2}},
      {{{10.51, 0.01}}, {12, 1}},
      {{}, {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(v_size_from_line_bounds(c.lines), c.need) << c.lines.size();
}

TEST(ToolkitPanes, ATextsRoomIsMeasuredInItsFontLineByLine) {
  ASSERT_TRUE(run([] {
    QFont font("DejaVu Sans");
    font.setPixelSize(13);
    // Qt silently substitutes a missing font, and the sizes below would then be measured in
    // another one; stop here instead.
    ASSERT_EQ(QFontInfo(font).family(), "DejaVu Sans");  // the test's font configuration
    VSize one = v_min_size_of_shown("Hello", font);
    VSize two = v_min_size_of_shown("Hello\nHello", font);
    VSize wide = v_min_size_of_shown("Hi\nHello world", font);
    EXPECT_GT(one.w, 20);
    EXPECT_GE(one.h, 13);
    // Lines share the width of the widest and add up their heights, so a repeated line doubles
    // only the height.
    EXPECT_EQ(two.w, one.w);
    EXPECT_EQ(two.h, 2 * one.h);
    EXPECT_EQ(wide.w, v_min_size_of_shown("Hello world", font).w);
    // Through the descriptor: 13 px for fsize 130, the default for 0.
    std::vector<l_char> text = codes("Hello");
    EXPECT_EQ(v_min_size_from_desc(text.data(), "DejaVu Sans", 130), one);
    EXPECT_EQ(v_min_size_from_desc(text.data(), "DejaVu Sans", 0), one);
    // A null descriptor needs no room, not even the height of an empty line.
    EXPECT_EQ(v_min_size_from_desc(nullptr, "DejaVu Sans", 130), (VSize{0, 0}));
  }));
}

TEST(ToolkitPanes, ADescriptorIsCutAt255BytesAndUnmappableCodesShowAsQuestionMarks) {
  ASSERT_TRUE(run([] {
    VObject* root = make_test_root();
    VObject* column = make(&VVAlignView::internal_new, VT_VALIGN_VIEW, root);
    VObject* label = make(&VStaticText::internal_new, VT_STATIC_TEXT, column);
    // A megabyte of descriptor shows its first 255 bytes.
    std::string big(1 << 20, 'x');
    // Every tenth character is the next letter of the alphabet. The pattern repeats only after 260
    // characters, so within the 255 shown a text cut or shifted at the wrong place would differ.
    for (std::size_t i = 0; i < big.size(); i += 10) big[i] = static_cast<char>('a' + (i / 10) % 26);
    set_desc(label, codes(big));
    EXPECT_EQ(label_of(label)->text().toStdString(), big.substr(0, 255));
    // Two bytes per kanji: 127 whole ones fit, the cut half of the 128th
    // is not shown.
    std::vector<l_char> kana(200, make_jis0208(0x24, 0x22));  // HIRAGANA A
    kana.push_back(0);
    set_desc(label, kana);
    EXPECT_EQ(label_of(label)->text(), QString(127, QChar(0x3042)));
    // Newlines become line breaks; a code outside every byte block is "?".
    std::vector<l_char> mixed = {'a', 10, 'b', 0x12345678, make_jis0208(0x30, 0x21), 0};
    set_desc(label, mixed);
    EXPECT_EQ(label_of(label)->text(), QString("a\nb?") + QChar(0x4E9C));
    // The byte form behind the label: the last code is the two bytes 0x88 0x9f here and the single
    // character U+4E9C in the label above.
    EXPECT_EQ(mac_string(mixed.data()), std::string("a\nb?\x88\x9f"));
    std::string bytes = "a\nb\x88\x9f\n";
    // Works in place and swaps each newline for a carriage return, the trailing one too, leaving
    // the two-byte character untouched.
    v_nl2rt(bytes);
    EXPECT_EQ(bytes, "a\rb\x88\x9f\r");
    set_geometry(column, {300, 60}, {0, 0});
    set_geometry(label, {300, 60}, {0, 0});
    keep_grab(v_pane_of(root), "descriptor_mixed");
  }));
}

// Follows the child list from its head, so the result is the order of the children and can be
// compared as a whole.
std::vector<std::uint32_t> child_ids(VObject* obj) {
  std::vector<std::uint32_t> ids;
  for (VObjectList* n = obj->children; n != nullptr; n = n->next) ids.push_back(n->object->id);
  return ids;
}

// With three children 2 is the last index, 7 lies past the end and -1 is negative; all three put
// the child last, turning a, b, c into b, c, a.
TEST(ToolkitPanes, ReorderChildMovesTheFirstOfThreeToTheEndForTwoSevenAndMinusOne) {
  ASSERT_TRUE(run([] {
    for (int position : {2, 7, -1}) {
      VObject* root = make_test_root();
      auto* row = static_cast<VAlignView*>(make(&VHAlignView::internal_new, VT_HALIGN_VIEW, root));
      ASSERT_NE(row, nullptr);
      VObject* a = make(&VStaticText::internal_new, VT_STATIC_TEXT, row);
      VObject* b = make(&VStaticText::internal_new, VT_STATIC_TEXT, row);
      VObject* c = make(&VStaticText::internal_new, VT_STATIC_TEXT, row);
      set_desc(a, codes("first"));
      set_desc(b, codes("second"));
      set_desc(c, codes("third"));
      // Clears the marks left by building the tree, so the count of 1 below comes from the reorder
      // alone.
      vobject_layout();
      EXPECT_EQ(row->reorder_child(a, position), 0) << position;
      EXPECT_EQ(child_ids(row), (std::vector<std::uint32_t>{b->id, c->id, a->id})) << position;
      EXPECT_EQ(VLayout::marked_count(), 1) << position;
      vobject_layout();
      // The panes follow the new order at the pass.
      EXPECT_LT(v_pane_of(b)->x(), v_pane_of(c)->x());
      EXPECT_LT(v_pane_of(c)->x(), v_pane_of(a)->x());
      keep_grab(v_pane_of(root), "reorder_to_" + std::to_string(position));
      // A child at its own place: nothing changes, nothing is marked.
      EXPECT_EQ(row->reorder_child(c, 1), 0);
      EXPECT_EQ(VLayout::marked_count(), 0);
      // The root is not a child of the row, so the call answers with an error and not with 0.
      EXPECT_EQ(row->reorder_child(root, 0), VERR_NOT_FOUND);
    }
  }));
}

TEST(ToolkitPanes, ARowsNewSpacingShowsAtTheNextLayoutPass) {
  ASSERT_TRUE(run([] {
    VObject* root = make_test_root();
    VObjectStatus size;
    size.size = {400, 100};
    root->set_status(&size, VSF_SIZE);
    VObject* row = make(&VHAlignView::internal_new, VT_HALIGN_VIEW, root);
    std::vector<VObject*> labels;
    for (const char* word : {"one", "two", "three"}) {
      labels.push_back(make(&VStaticText::internal_new, VT_STATIC_TEXT, row));
      set_desc(labels.back(), codes(word));
    }
    VLayout::mark(row);
    vobject_layout();
    // Measures from the right edge of the first pane to the left edge of the second, reading the
    // panes afresh at each call.
    auto gap = [&] { return v_pane_of(labels[1])->x() - (v_pane_of(labels[0])->x() + v_pane_of(labels[0])->width()); };
    int second_x = v_pane_of(labels[1])->x();
    int gap_before = gap();
    keep_grab(v_pane_of(root), "row_spacing_before");
    VObjectStatus st;
    st.spacing = {25, 25};
    EXPECT_EQ(row->set_status(&st, VSF_SPACING).code, 0);
    EXPECT_EQ(VLayout::marked_count(), 1);
    EXPECT_EQ(v_pane_of(labels[1])->x(), second_x);  // not before the pass
    vobject_layout();
    // The gap holds the spacing between the children's paddings.
    EXPECT_EQ(gap() - gap_before, 25 - 5);
    EXPECT_GT(v_pane_of(labels[1])->x(), second_x);
    keep_grab(v_pane_of(root), "row_spacing_after");
  }));
}

TEST(ToolkitPanes, ALabelsNewFontSizeRecomputesItsMinimumAndMarksTheWindow) {
  ASSERT_TRUE(run([] {
    VObject* root = make_test_root();
    VObject* label = make(&VStaticText::internal_new, VT_STATIC_TEXT, root);
    set_desc(label, codes("Size"), 130);
    vobject_layout();
    VSize small = label->min_size;
    EXPECT_EQ(label_of(label)->font().pixelSize(), 13);
    VObjectStatus st;
    st.fsize = 260;
    EXPECT_EQ(label->set_status(&st, VSF_FSIZE).code, 0);
    // The font and the minimum size change within set_status itself; only the cell has to wait for
    // the layout pass.
    EXPECT_EQ(VLayout::marked_count(), 1);
    EXPECT_EQ(label_of(label)->font().pixelSize(), 26);
    EXPECT_GT(label->min_size.h, small.h);
    EXPECT_GT(label->min_size.w, small.w);
    vobject_layout();
    VObjectStatus out;
    label->get_status(&out, VSF_SIZE);
    EXPECT_GE(out.size.h, label->min_size.h);  // the pass gave the larger text its room
  }));
}

TEST(ToolkitPanes, TheHighlightColourAndSixteenBitRectangles) {
  ASSERT_TRUE(run([] {
    QColor c = QApplication::palette().color(QPalette::Highlight);
    // Packed as opaque alpha, red, green, blue from the top byte down: red 48, green 140, blue 198
    // would give 0xFF308CC6.
    std::uint32_t expected = 0xFF000000u | static_cast<std::uint32_t>(c.red()) << 16 |
                             static_cast<std::uint32_t>(c.green()) << 8 | static_cast<std::uint32_t>(c.blue());
    EXPECT_EQ(vobject_get_hilite_color(), expected);
    VRect16 r;
    rect_conv_i2s(&r, 1, -2, 70000, 4);
    // Values too large for 16 bits wrap and are not clamped: 70000 - 65536 = 4464.
    EXPECT_EQ(r, (VRect16{1, -2, static_cast<std::int16_t>(70000), 4}));
  }));
}

// Globals because the handlers are plain functions that capture nothing; reset each one before the
// step that counts it.
int value_calls = 0;
int descriptor_calls = 0;
void count_value(VObject*, void*, void*) { ++value_calls; }
void count_descriptor(VObject*, void*, void*) { ++descriptor_calls; }

TEST(ToolkitPanes, AReflectorPostsTheValueHandlerAndGoesAwayWithItsControl) {
  ASSERT_TRUE(run([] {
    VObject* root = make_test_root();
    VObject* row = make(&VHAlignView::internal_new, VT_HALIGN_VIEW, root);
    VObjectStatus st;
    st.value_event_handler = {count_value, nullptr};
    st.descriptor_event_handler = {count_descriptor, nullptr};
    row->set_status(&st, VSF_VALUE_EH | VSF_DESC_EH);
    auto* button = new QPushButton(v_pane_of(root));
    int before = VReflector::alive;
    v_reflect_value(row, button, &QPushButton::clicked);
    EXPECT_EQ(VReflector::alive, before + 1);
    value_calls = 0;
    button->click();
    // The handler is posted, not called from within click(), so the count is read only after the
    // task has slept and let it run.
    wait_until([] { return value_calls == 1; });
    EXPECT_EQ(value_calls, 1);
    // Not deleted here: the reflector belongs to the button's lifetime and must go when the button
    // does.
    auto* reflector = new VReflector(row, button);
    reflector->ListenToMessage(kMsgValueChanged, nullptr);
    reflector->ListenToMessage(7, nullptr);  // ignored
    wait_until([] { return value_calls == 2; });
    EXPECT_EQ(value_calls, 2);
    descriptor_calls = 0;
    auto* edit = new QLineEdit(v_pane_of(root));
    v_reflect_descriptor(row, edit, &QLineEdit::textEdited);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    // The key goes through the event path because textEdited is emitted for user edits, not for
    // text set by code.
    QCoreApplication::sendEvent(edit, &key);  // typed: the edited signal
    wait_until([] { return descriptor_calls == 1; });
    EXPECT_EQ(descriptor_calls, 1);
    // Read again after a further wait: a late post from the ignored message, or the edit reaching
    // the wrong handler, would show as 3.
    EXPECT_EQ(value_calls, 2);
    delete edit;
    delete button;  // 202 from all three
    wait_until([&] { return VReflector::alive == before; });
    EXPECT_EQ(VReflector::alive, before);
    // The flag is static and keeps its value between messages: the start of a click clears it, a
    // taken click sets it, and an unrelated message leaves it as it was.
    CClickCheckAttachment::ExecuteSelf(CClickCheckAttachment::kMsgClickStarted, nullptr);
    EXPECT_FALSE(CClickCheckAttachment::sClickHandled);
    CClickCheckAttachment::ExecuteSelf(CClickCheckAttachment::kMsgClickTaken, nullptr);
    EXPECT_TRUE(CClickCheckAttachment::sClickHandled);
    CClickCheckAttachment::ExecuteSelf(811, nullptr);
    EXPECT_TRUE(CClickCheckAttachment::sClickHandled);
  }));
}

TEST(ToolkitPanes, EachWindowHasOneTabGroupInTheOrderOfAdding) {
  ASSERT_TRUE(run([] {
    QWidget window_a, window_b;
    auto* a1 = new QPushButton(&window_a);
    auto* a2 = new QPushButton(&window_a);
    auto* a3 = new QPushButton(&window_a);
    auto* b1 = new QPushButton(&window_b);
    VTabGroup* group = GetTabGroupForWindow(a1);
    EXPECT_EQ(GetTabGroupForWindow(a2), group);
    EXPECT_NE(GetTabGroupForWindow(b1), group);
    // Added as a1, a3, a2, unlike the order of creation, so the chain checked below can only come
    // from the group.
    group->add(a1);
    group->add(a3);
    group->add(a2);
    // The focus chain is a ring that may also hold widgets Tab does not stop at, such as the
    // window itself, so those are skipped.
    auto next_tab = [](QWidget* w) {
      do w = w->nextInFocusChain();
      while (!(w->focusPolicy() & Qt::TabFocus));
      return w;
    };
    EXPECT_EQ(next_tab(a1), a3);
    EXPECT_EQ(next_tab(a3), a2);
    EXPECT_EQ(GetTabGroupForWindow(nullptr), GetTabGroupForWindow(nullptr));
  }));
}

}  // namespace
}  // namespace toolkit_qt_test
