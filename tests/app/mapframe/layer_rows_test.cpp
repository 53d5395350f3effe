// The layer rows beside a map frame: the walk that follows the layer list,
// the coordinate text, the gauges from the loading counters and the copied
// text as plain functions; then the rows of a widget in a tree view over
// the recording test frame: the rows' order, their buttons, the eye and
// the base lock as frame calls, the copy on the clipboard and the
// indicator fed from the radar's counters.
#include "app/mapframe/rows/layer_rows.h"
#include "runtime/charcode/code_manager.h"
#include "tests/app/mapframe/flame_test_support.h"
#include "toolkit/blocks/indicate.h"
#include "toolkit/blocks/qn_tree_view.h"
#include "toolkit/blocks/vex_draw.h"
#include "toolkit/clipboard/clipboard.h"
#include "toolkit/clipboard/vdata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace flame_test;

namespace {

// Skips zeros instead of stopping at them, so it accepts texts with or without a closing zero.
std::string ascii(const std::vector<l_char>& text) {
  std::string out;
  for (l_char c : text)
    if (c != 0) out += static_cast<char>(c < 128 ? c : '?');
  return out;
}
// Adds the closing zero that functions taking a character pointer rely on.
std::vector<l_char> lcodes(const std::string& s) {
  std::vector<l_char> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

// Without a resource the id alone identifies the row, which suits cases written as plain numbers.
row_key key(int id) { return {nullptr, id}; }

// ---- The walk ----

struct FollowCase {
  // Printed with a failed expectation to tell which case it was.
  const char* what;
  // Rows are listed from the top and layers from the bottom, so the layers {1, 2, 3} match the
  // rows {3, 2, 1}.
  std::vector<int> rows, layers;  // layer ids
  std::vector<int> after;         // the rows' ids afterwards
  std::string operations;         // "+index:id" and "-index", in order
};

// Checks both the resulting rows and the exact edits, since an edit too many would rebuild a row
// that could have stayed.
TEST(LayerRowsFollow, RowsListTheLayersReversedWithTheFewestChanges) {
  // The walk goes from the bottom up. From nothing, each layer is inserted at index 0 and pushes
  // the earlier ones down. When all go, the deletions run -2, -1, -0, so no index shifts before it
  // is used. For the swap, row 1 is deleted at index 1 and put back at index 0, while row 2 stays.
  const FollowCase cases[] = {
      {"A, B, C from nothing", {}, {1, 2, 3}, {3, 2, 1}, "+0:1 +0:2 +0:3"},
      {"B removed deletes only its row", {3, 2, 1}, {1, 3}, {3, 1}, "-1"},
      {"a fourth layer on top", {3, 2, 1}, {1, 2, 3, 4}, {4, 3, 2, 1}, "+0:4"},
      {"a layer between", {2, 1}, {1, 9, 2}, {2, 9, 1}, "+1:9"},
      {"the same list changes nothing", {3, 2, 1}, {1, 2, 3}, {3, 2, 1}, ""},
      {"all layers gone", {3, 2, 1}, {}, {}, "-2 -1 -0"},
      {"the bottom layer gone", {3, 2, 1}, {2, 3}, {3, 2}, "-2"},
      {"two layers swapped", {2, 1}, {2, 1}, {1, 2}, "-1 +0:1"},
  };
  for (const FollowCase& c : cases) {
    std::vector<row_key> rows, layers;
    for (int id : c.rows) rows.push_back(key(id));
    for (int id : c.layers) layers.push_back(key(id));
    std::string ops;
    // follow_layers edits the row keys itself and reports each step, so the two callbacks only
    // have to write the steps down.
    follow_layers(
        rows, layers,
        [&](int index, int layer) {
          // The insertion callback gets a position among the rows and an index into the layers,
          // which is turned into the layer's id here.
          ops += (ops.empty() ? "" : " ") + std::string("+") + std::to_string(index) + ":" +
                 std::to_string(c.layers[std::size_t(layer)]);
        },
        [&](int index) { ops += (ops.empty() ? "" : " ") + std::string("-") + std::to_string(index); });
    // Read after the walk, to show that the keys were really changed and not just reported.
    std::vector<int> after;
    for (const row_key& k : rows) after.push_back(k.id);
    EXPECT_EQ(after, c.after) << c.what;
    EXPECT_EQ(ops, c.operations) << c.what;
  }
}

// Two keys with the same resource are equal although their ids differ. Ids decide only when
// neither key has a resource; a key with one never equals a key without, even with the same id.
TEST(LayerRowsFollow, AResourceIdentifiesARowWhateverTheId) {
  int a = 0, b = 0;
  EXPECT_TRUE((row_key{&a, 1} == row_key{&a, 2}));
  EXPECT_FALSE((row_key{&a, 1} == row_key{&b, 1}));
  EXPECT_FALSE((row_key{&a, 1} == row_key{nullptr, 1}));
  EXPECT_TRUE((row_key{nullptr, 7} == row_key{nullptr, 7}));
}

// ---- Texts and gauges ----

TEST(LayerRowsTexts, TheCoordinateTextHasItsFormatItsResolutionAndItsCut) {
  // The two points are 3 and 4 apart, so the distance is 5 and the resolution 1 / 5 = 0.2. Only
  // the first point appears in the text.
  std::vector<l_char> deg = lcodes("deg");
  EXPECT_EQ(ascii(coordinate_text(135.5, 35.25, 138.5, 39.25, deg.data())),
            "(135.500000deg 35.250000deg) reso=0.200000dot/deg");
  // The same point twice: no distance, resolution -1.
  EXPECT_EQ(ascii(coordinate_text(1, 2, 1, 2, deg.data())), "(1.000000deg 2.000000deg) reso=-1.000000dot/deg");
  // A distance of 0.5 gives 2 dots per unit, and a null unit is written as nothing.
  EXPECT_EQ(ascii(coordinate_text(0, 0, 0, 0.5, nullptr)), "(0.000000 0.000000) reso=2.000000dot/");
  // A long unit, or a huge number, stops at 250 characters.
  std::vector<l_char> long_unit = lcodes(std::string(400, 'u'));
  std::vector<l_char> cut = coordinate_text(1, 2, 3, 4, long_unit.data());
  // The limit counts characters, and the closing zero comes on top.
  EXPECT_EQ(cut.size(), kCoordinateTextLimit + 1);
  EXPECT_EQ(cut.back(), 0u);
  // The cut takes the end of the text, so the start is intact.
  EXPECT_EQ(ascii(cut).substr(0, 10), "(1.000000u");
  // Written out in full, 1e300 has 301 digits before the point, so the number alone exceeds the
  // limit even with a short unit.
  EXPECT_EQ(coordinate_text(1e300, -1e300, 0, 0, deg.data()).size(), kCoordinateTextLimit + 1);
}

// The value is 1, plus 1 for the base layer, plus 2 for the lock, so both together give 4. The
// hidden bit has no influence.
TEST(LayerRowsTexts, TheBaseButtonShowsTheBaseBits) {
  const struct {
    std::uint32_t flags;
    std::int32_t value;
  } cases[] = {{0, 1}, {kRowBaseLayer, 2}, {kRowBaseLock, 3}, {kRowBaseLayer | kRowBaseLock, 4},
               {kRowHidden, 1}, {kRowHidden | kRowBaseLock, 3}};
  for (const auto& c : cases) EXPECT_EQ(base_button_value(c.flags), c.value) << c.flags;
}

// The array is longer than the fifteen counters a radar report fills in the test further down. The
// 9s at its end must not show in any gauge.
TEST(LayerRowsTexts, TheExampleCountersSetTheGaugesTo2And5And20And40) {
  const std::int32_t counters[19] = {0, 2, 1, 1, 1, 1, 1, 3, 0, 4, 4, 4, 4, 4, 5, 9, 9, 9, 9};
  VqzIndicateMeter m = radar_gauges(counters);
  const std::int32_t want[12] = {2, 5, 5, 5, 5, 5, 20, 20, 20, 20, 20, 40};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(m.level[i], want[i]) << "gauge " << i;
  // Gauges 12 to 18 stay at zero, in line with the mask 0xFFF, which names gauges 0 to 11 only.
  for (int i = 12; i < 19; ++i) EXPECT_EQ(m.level[i], 0) << "gauge " << i;
  EXPECT_EQ(kRadarGaugeMask, 0xFFFu);
}

// The integers are never read; their addresses stand for the name and coordinate objects that can
// be selected.
TEST(LayerRowsTexts, TheCopyFollowsTheRowsAndPutsANewlineAfterEachText) {
  int w[6];
  std::vector<copy_row> rows = {{&w[0], &w[1], lcodes("first"), lcodes("(1 2)")},
                                {&w[2], &w[3], lcodes("second"), lcodes("(3 4)")},
                                {&w[4], &w[5], lcodes("third"), lcodes("(5 6)")}};
  // Removes the closing zeros, so the rows hold just their characters.
  for (copy_row& r : rows) r.name.pop_back(), r.coordinate.pop_back();
  // The selection names the second row's coordinate before the first row's name, yet the text
  // follows the rows from the top, with a name before its coordinate.
  EXPECT_EQ(ascii(copied_text(rows, {&w[3], &w[0]})), "first\n(3 4)\n");
  EXPECT_EQ(ascii(copied_text(rows, {&w[0], &w[1]})), "first\n(1 2)\n");
  EXPECT_EQ(ascii(copied_text(rows, {})), "");
  int stranger = 0;
  // An object that belongs to no row, and a null entry, are passed over.
  EXPECT_EQ(ascii(copied_text(rows, {&stranger, nullptr})), "");
}

// A handle is a number standing for a pointer, so code that still holds one after the object is
// gone gets null from the lookup instead of a stale address. Zero stays free to mean no handle.
TEST(LayerRowsTexts, HandlesAreNeverZeroAndForgottenWhenDropped) {
  int a = 0, b = 0;
  std::uint32_t ha = row_handle_register(&a), hb = row_handle_register(&b);
  EXPECT_NE(ha, 0u);
  EXPECT_NE(ha, hb);
  EXPECT_EQ(row_handle_lookup(ha), &a);
  row_handle_drop(ha);
  EXPECT_EQ(row_handle_lookup(ha), nullptr);
  // Dropping one handle leaves the others alone.
  EXPECT_EQ(row_handle_lookup(hb), &b);
  EXPECT_EQ(row_handle_lookup(0), nullptr);
  // The table must not keep the address of a local variable after the test.
  row_handle_drop(hb);
}

// ---- Rows of a widget ----

struct Rows {
  // Both pointers are filled in by make_rows(); the methods below expect a widget to be there.
  VqzFlameStandard* widget = nullptr;
  VqnTreeView* tree = nullptr;
  flame_work* work() { return widget->work(); }
  // The cast fits the untyped pointer kept in the work record. It can be null, which names()
  // allows for.
  layer_rows* rows() { return static_cast<layer_rows*>(work()->rows); }
  // Names from the top row down, which is the reverse of the frame's layer order.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    if (rows() != nullptr)
      for (const tv_shadow& r : rows()->rows) out.push_back(ascii(row_text(r.name)));
    return out;
  }
  // Changes the frame's layers and calls the insert handler directly instead of posting an event,
  // so the rows are up to date on return and no waiting is needed.
  void layers(std::vector<TestFrame::Layer> l) {
    frame().layers = std::move(l);
    widget->_vfq_event_task_insert(nullptr);
  }
};

// A widget on the test frame with a tree in the direction, and pictures
// for the eye, information and base buttons (each picture its own colour).
Rows make_rows(std::uint32_t direction) {
  // The tree is created first and then handed to the widget together with the pictures, so that
  // rows made later find their buttons' images.
  Rows r;
  r.widget = make_widget();
  VqnTreeViewStatus ts;
  ts.direction = direction;
  VqnTreeViewCreate tc{&ts, VTREE_DIR | VTREE_FOCUS};
  r.tree = static_cast<VqnTreeView*>(toolkit_qt_test::create(&VqnTreeView::internal_new, VT_QN_TREE_VIEW,
                                                               toolkit_qt_test::new_window(), &tc));
  VImage* strip = v_image_new(50, 8, 32);
  v_image_draw_start(strip, 0);
  // Five blocks of 10 pixels, each an opaque grey of its own from 0x101010 to 0x505050. Column 23
  // lies in block 2 and gets 0x303030.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 50; ++x) strip->pixels[y * strip->row_length + x] = 0xFF000000u | (x / 10 + 1) * 0x101010u;
  v_image_draw_end(strip);
  VqzFlameStatus s;
  s.indicate_tree = r.tree;
  s.eye_image = s.info_image = s.base_image = strip;
  // Rectangle i covers x from 10 * i up to 10 * i + 10, which is one block of the strip. The base
  // button needs more pictures than the eye and information buttons, which use the first two.
  for (int i = 0; i < 5; ++i) s.base_rect[i] = {static_cast<std::int16_t>(10 * i), 0, static_cast<std::int16_t>(10 * i + 10), 8};
  for (int i = 0; i < 2; ++i) s.eye_rect[i] = s.info_rect[i] = s.base_rect[i];
  r.widget->set_flame_status(&s, kFlameIndicateTree | kFlameEyeImage | kFlameInfoImage | kFlameBaseImage);
  // Gives up the test's own reference once the settings have been handed over.
  v_image_unref(strip);
  toolkit_qt_test::settle(50);
  return r;
}

// For these buttons the value is the number of the state shown, so it tells which picture the user
// sees.
std::int32_t value_of(VexDraw* b) {
  VObjectStatus st;
  b->get_status(&st, VSF_VALUE);
  return st.value;
}

// A press followed by a release at (2, 2), which is inside the 10 by 8 pictures. Both go straight
// to the button without passing through a window.
void click(VexDraw* b) {
  for (std::uint8_t kind : {std::uint8_t{V_MOUSE_PRESS}, std::uint8_t{V_MOUSE_RELEASE}}) {
    VMouseEvent e;
    e.kind = kind;
    e.x = 2;
    e.y = 2;
    e.button = 1;
    b->handle_mouse(e);
  }
}

// Keeps only the arguments, for example "B" 64 64 with the closing bracket. It counts on the head
// being printed with attributes: the cut is made two characters after the first ']', which skips
// the bracket and the space.
std::vector<std::string> overlays() {
  std::vector<std::string> out;
  for (const std::string& c : frame().calls)
    if (c.find("qv-flame-set-overlay") != std::string::npos) out.push_back(c.substr(c.find(']') + 2));
  return out;
}

TEST(LayerRowsWidget, LayersABCGiveRowsCBAAndRemovingBDeletesOnlyItsRow) {
  ASSERT_TRUE(run([] {
    Rows r = make_rows(VTREE_HORIZONTAL_LR);
    // Layers are given from the bottom up, so C, the last, is the top row.
    r.layers({{1, "A", 0}, {2, "B", 0}, {3, "C", 0}});
    EXPECT_EQ(r.names(), (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(r.tree->line_count(), 3);
    EXPECT_EQ(r.work()->row_count, 3);
    // The objects are remembered to show below that removing B keeps them, since rebuilt rows
    // would show the same names.
    VObject* line_c = r.tree->line(0);
    VObject* line_a = r.tree->line(2);
    // A is row 2 now and row 1 once B is gone; its eye button has to be the same object in both
    // places.
    VexDraw* eye_a = r.rows()->rows[2].eye;
    r.layers({{1, "A", 0}, {3, "C", 0}});
    EXPECT_EQ(r.names(), (std::vector<std::string>{"C", "A"}));
    ASSERT_EQ(r.tree->line_count(), 2);
    // The rows that stay keep their objects.
    EXPECT_EQ(r.tree->line(0), line_c);
    EXPECT_EQ(r.tree->line(1), line_a);
    EXPECT_EQ(r.rows()->rows[1].eye, eye_a);
    // Each line's child is the row's coordinate text, "Coordinate" at first.
    EXPECT_EQ(ascii(row_text(r.rows()->rows[0].coordinate)), "Coordinate");
    EXPECT_EQ(r.rows()->rows[0].coordinate_wrapper->parent, r.tree->child(0));
    // An empty layer list removes the remaining rows, and the count in the work record follows.
    r.layers({});
    EXPECT_EQ(r.tree->line_count(), 0);
    EXPECT_EQ(r.work()->row_count, 0);
  }));
}

TEST(LayerRowsWidget, ANewRowShowsTheLayerAndItsBaseBitsInEitherDirection) {
  for (std::uint32_t direction : {VTREE_HORIZONTAL_LR, VTREE_HORIZONTAL_RL}) {
    ASSERT_TRUE(run([direction] {
      Rows r = make_rows(direction);
      // In the frame's flags 0x80 marks the base layer and 0x100 the lock, so the base buttons
      // read 3, 2 and 1 from the top. The third layer also carries 0x40, the bit an eye click
      // sets.
      r.layers({{1, "plain", 0}, {2, "base", 0x80}, {3, "hidden-lock", 0x40 | 0x100}});
      ASSERT_EQ(r.names(), (std::vector<std::string>{"hidden-lock", "base", "plain"}));
      const std::int32_t base_values[3] = {3, 2, 1};
      for (int i = 0; i < 3; ++i) {
        const tv_shadow& row = r.rows()->rows[std::size_t(i)];
        // A new row starts with its eye open: the layer's 0x40 is not taken over, neither in the
        // button nor in the row's flags.
        EXPECT_EQ(value_of(row.eye), 0) << "row " << i << " direction " << direction;
        EXPECT_EQ(value_of(row.base), base_values[i]) << "row " << i << " direction " << direction;
        EXPECT_EQ(row.flags & kRowHidden, 0u);
      }
      // The order in the line box follows the direction.
      const tv_shadow& row = r.rows()->rows[0];
      VObject* line = r.tree->line(0);
      std::vector<VObject*> children;
      // Reads the order from the line's own child list, because the row's fields do not tell where
      // the buttons ended up.
      for (VObjectList* c = line->children; c != nullptr; c = c->next) children.push_back(c->object);
      std::vector<VObject*> lr = {row.eye, row.base, row.info, row.line_wrapper};
      // The right-to-left line is the exact mirror of the other, with the text first and the eye
      // last.
      std::vector<VObject*> other = {row.line_wrapper, row.info, row.base, row.eye};
      EXPECT_EQ(children, direction == VTREE_HORIZONTAL_LR ? lr : other) << direction;
      // Making the rows made no frame calls beyond the status.
      EXPECT_TRUE(overlays().empty());
    }));
  }
}

TEST(LayerRowsWidget, AnEyeClickHidesTheLayerAndASecondShowsIt) {
  ASSERT_TRUE(run([] {
    Rows r = make_rows(VTREE_HORIZONTAL_LR);
    r.layers({{1, "A", 0}, {2, "B", 0}});
    frame().clear();
    // The last layer is the top row, so index 0 is B.
    tv_shadow* b = &r.rows()->rows[0];
    click(b->eye);
    // The frame call need not have been made when the click returns, hence the wait.
    ASSERT_TRUE(toolkit_qt_test::wait_until([&] { return overlays().size() == 1; }));
    // The first number is the new value and the second the mask of bits to change: 64 64 sets the
    // hidden bit, and 0 64 in the second click clears it. Other flags of the layer are left out of
    // the request.
    EXPECT_EQ(overlays(), (std::vector<std::string>{"\"B\" 64 64)"}));
    EXPECT_EQ(value_of(b->eye), 1);
    EXPECT_EQ(r.rows()->rows[0].flags & kRowHidden, kRowHidden);
    click(r.rows()->rows[0].eye);
    ASSERT_TRUE(toolkit_qt_test::wait_until([&] { return overlays().size() == 2; }));
    EXPECT_EQ(overlays()[1], "\"B\" 0 64)");
    EXPECT_EQ(r.rows()->rows[0].flags & kRowHidden, 0u);
  }));
}

TEST(LayerRowsWidget, TheBaseLockMovesToTheClickedRow) {
  ASSERT_TRUE(run([] {
    Rows r = make_rows(VTREE_HORIZONTAL_LR);
    // C is the base layer; A holds the lock.
    r.layers({{1, "A", 0x100}, {2, "B", 0}, {3, "C", 0x80}});
    // Looks the row up anew at each use, so no reference is kept while clicks change the rows.
    // From the top, 0 is C, 1 is B and 2 is A.
    auto row = [&](int i) -> tv_shadow& { return r.rows()->rows[std::size_t(i)]; };
    ASSERT_EQ(value_of(row(2).base), 3);
    frame().clear();
    // A click on C's base button: C shows both (4), A only plain (1).
    click(row(0).base);
    ASSERT_TRUE(toolkit_qt_test::wait_until([&] { return overlays().size() == 1; }));
    // One call sets the lock bit 256 on C. That A gives it up shows only in the rows; no second
    // request is sent for it.
    EXPECT_EQ(overlays()[0], "\"C\" 256 256)");
    EXPECT_EQ(value_of(row(0).base), 4);
    EXPECT_EQ(value_of(row(2).base), 1);
    EXPECT_EQ(row(2).flags & kRowBaseLock, 0u);
    // Then B's: B shows the lock (3), C returns to the base layer (2).
    click(row(1).base);
    ASSERT_TRUE(toolkit_qt_test::wait_until([&] { return overlays().size() == 2; }));
    EXPECT_EQ(overlays()[1], "\"B\" 256 256)");
    EXPECT_EQ(value_of(row(1).base), 3);
    // C lost the lock but kept its base bit, so its button goes from 4 back to 2 and not to 1.
    EXPECT_EQ(value_of(row(0).base), 2);
    // B again lets the lock go.
    click(row(1).base);
    ASSERT_TRUE(toolkit_qt_test::wait_until([&] { return overlays().size() == 3; }));
    // Value 0 under mask 256 clears the lock. A click on the row that holds it lets go instead of
    // setting it again.
    EXPECT_EQ(overlays()[2], "\"B\" 0 256)");
    EXPECT_EQ(value_of(row(1).base), 1);
    // Counted over all rows, since a lock left behind on another row would not show in B's button.
    int locks = 0;
    for (const tv_shadow& s : r.rows()->rows) locks += (s.flags & kRowBaseLock) ? 1 : 0;
    EXPECT_EQ(locks, 0);
  }));
}

TEST(LayerRowsWidget, ABaseChangeMovesTheBaseBitWithoutAFrameCall) {
  ASSERT_TRUE(run([] {
    Rows r = make_rows(VTREE_HORIZONTAL_LR);
    frame().base_layer = 1;
    r.layers({{1, "A", 0x80}, {2, "B", 0}});
    frame().clear();
    // Only the frame's base layer id changes, while the layer flags still mark A. The row's bit
    // therefore has to follow the id.
    frame().base_layer = 2;
    r.widget->_vfq_event_task_change_base(nullptr);
    EXPECT_EQ(value_of(r.rows()->rows[0].base), 2);  // B
    EXPECT_EQ(value_of(r.rows()->rows[1].base), 1);  // A
    // Leaves time for a late request, as an overlay call could come after the handler has
    // returned.
    toolkit_qt_test::settle(50);
    EXPECT_TRUE(overlays().empty());
  }));
}

TEST(LayerRowsWidget, ThePointerGivesEachShownLayerItsCoordinateText) {
  ASSERT_TRUE(run([] {
    Rows r = make_rows(VTREE_HORIZONTAL_LR);
    r.layers({{1, "qnp://h/a.crd", 0}, {2, "qnp://h/b.crd", 0}});
    // Layer b answers in degrees, 0.5 of a degree a pixel across; layer a
    // is not under the pointer.
    frame().points = {{"qnp://h/b.crd", 0.5, 0.25, "deg"}};
    // Cleared first, as only the point is set for this direct call of the handler.
    vqz_flame_t item{};
    item.point = {20, 8};
    r.widget->_vfq_event_task_point(&item);
    // The point (20, 8) times the scales gives 10 and 2. One pixel to the side changes x by 0.5,
    // so the resolution is 1 / 0.5 = 2.
    EXPECT_EQ(ascii(row_text(r.rows()->rows[0].coordinate)), "(10.000000deg 2.000000deg) reso=2.000000dot/deg");
    // Layer a has no entry in the answer, so its row keeps its initial text.
    EXPECT_EQ(ascii(row_text(r.rows()->rows[1].coordinate)), "Coordinate");
    // Points that do not move with the pointer have no resolution.
    frame().points = {{"qnp://h/b.crd", 0, 0, "m"}};
    r.widget->_vfq_event_task_point(&item);
    EXPECT_EQ(ascii(row_text(r.rows()->rows[0].coordinate)), "(0.000000m 0.000000m) reso=-1.000000dot/m");
  }));
}

TEST(LayerRowsWidget, CopyPutsRow1sNameAndRow2sCoordinateOnTheClipboard) {
  ASSERT_TRUE(run([] {
    if (cb_lock == nullptr) init_clipboard();  // the harness starts no clipboard
    Rows r = make_rows(VTREE_HORIZONTAL_LR);
    r.layers({{1, "qnp://h/second.crd", 0}, {2, "qnp://h/first.crd", 0}});
    std::vector<l_char> coordinate = lcodes("(1.000000deg 2.000000deg) reso=-1.000000dot/deg");
    // The coordinate is set directly, so the test needs no pointer movement and knows the exact
    // text.
    set_row_text(r.rows()->rows[1].coordinate, coordinate.data());
    VqnTreeViewStatus ts;
    // The callback and its data are fetched from the tree, where the widget has put them. They
    // stay in ts and can be called after the widget is destroyed.
    r.tree->get_qntreeview_status(&ts, VTREE_FOCUS);
    ASSERT_NE(ts.focus_callback, nullptr);
    // Copy is offered only with a selection.
    EXPECT_EQ(ts.focus_callback(1, r.tree, 0, 0, nullptr, ts.focus_data), 0);
    // With two objects selected the callback answers 8; with none, above, it answers 0.
    EXPECT_EQ(ts.focus_callback(1, r.tree, 0, 2, nullptr, ts.focus_data), 8);
    EXPECT_EQ(ts.focus_callback(3, r.tree, 0, 2, nullptr, ts.focus_data), 0);
    // The second row's coordinate comes before the first row's name, while the clipboard must have
    // them in row order.
    VObject* selected[] = {r.rows()->rows[1].coordinate_wrapper, r.rows()->rows[0].line_wrapper};
    EXPECT_EQ(ts.focus_callback(2, r.tree, 208, 2, selected, ts.focus_data), 8);
    int error = 0;
    std::vector<l_char> v;
    // The lock is held while the entry is looked up and its text copied into v, so the text cannot
    // be replaced while it is being read.
    i_lock_task(cb_lock);
    clipboard_list* entry = search_clipboard(&VIM_VdataString);
    // An entry of another type gives null here, and v then stays empty, so the comparison fails
    // without a null being followed.
    auto* data = entry != nullptr ? dynamic_cast<VdataLString*>(entry->data) : nullptr;
    const l_char* text = data != nullptr ? data->get_VdataLString(&error) : nullptr;
    for (const l_char* c = text; c != nullptr && *c != 0; ++c) v.push_back(*c);
    i_unlock_task(cb_lock, "copy test");
    EXPECT_EQ(ascii(v), "qnp://h/first.crd\n(1.000000deg 2.000000deg) reso=-1.000000dot/deg\n");
    // Another command copies nothing.
    EXPECT_EQ(ts.focus_callback(2, r.tree, 209, 2, selected, ts.focus_data), 0);
    // A destroyed widget's handle finds nothing.
    r.widget->destroy();
    EXPECT_EQ(ts.focus_callback(2, r.tree, 208, 2, selected, ts.focus_data), 0);
  }));
}

TEST(LayerRowsWidget, TheRadarsCountersSetTheIndicatorsGauges) {
  ASSERT_TRUE(run([] {
    VqzFlameStandard* widget = make_widget();
    VqzIndicateStatus is;
    // Fifty elements of 2 pixels fill the width of 100. The largest level expected below is 40,
    // which is within the range.
    VImage* strip = v_image_new(50 * 2, 4, 32);
    for (int i = 0; i < kIndicateGauges; ++i) {
      is.gauge[i].image = strip;
      is.gauge[i].levels = 50;
      is.gauge[i].element = {0, 0, 2, 4};
      is.gauge[i].pitch = 2;
    }
    VqzIndicateMeter start;
    // The mask has one bit for each gauge, so all of them are set up from the start.
    VqzIndicateCreate ic{&is, (1u << kIndicateGauges) - 1, &start, 0};
    auto* indicator = static_cast<VqzIndicate*>(
        toolkit_qt_test::create(&VqzIndicate::internal_new, VT_QZ_INDICATE, toolkit_qt_test::new_window(), &ic));
    v_image_unref(strip);
    ASSERT_NE(indicator, nullptr);
    VqzFlameStatus s;
    s.indicate = indicator;
    widget->set_flame_status(&s, kFlameIndicate);
    // The remote frame's counters arrive as its agent's event does: N,
    // then the two lists of seven.
    radar_indicate counters{};
    const std::int32_t example[15] = {0, 2, 1, 1, 1, 1, 1, 3, 0, 4, 4, 4, 4, 4, 5};
    for (int i = 0; i < 15; ++i) counters.count[i] = example[i];
    // Setting the indicator on an attached widget has registered a callback with the switch; the
    // test calls it below as an arriving report would.
    ASSERT_NE(widget->work()->sw.indicate_callback, nullptr);
    widget->work()->sw.indicate_callback(&counters, widget->work()->sw.indicate_data);
    VqzIndicateMeter now;
    // The gauges are set some time after the callback returns. Gauge 11 starts at zero and is the
    // last one expected to change, so it tells that the report has been applied. The mask 0x7FFFF
    // asks for gauges 0 to 18.
    ASSERT_TRUE(toolkit_qt_test::wait_until([&] {
      indicator->get_indicate_meter(&now, 0x7FFFF);
      return now.level[11] != 0;
    }));
    const std::int32_t want[12] = {2, 5, 5, 5, 5, 5, 20, 20, 20, 20, 20, 40};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(now.level[i], want[i]) << "gauge " << i;
    // The counters are also kept as they came, next to the gauge levels worked out from them.
    EXPECT_EQ(widget->work()->indicate_counters[14], 5);
    // After the widget is gone a late report changes nothing.
    void* data = widget->work()->sw.indicate_data;
    radar_indicate_fn fn = widget->work()->sw.indicate_callback;
    widget->destroy();
    // This counter is the 2 that gauge 0 shows, so a report that still got through would change
    // that gauge.
    counters.count[1] = 9;
    fn(&counters, data);
    toolkit_qt_test::settle(50);
    indicator->get_indicate_meter(&now, 0x7FFFF);
    EXPECT_EQ(now.level[0], 2);
  }));
}

}  // namespace

namespace {

// The order of the two settings must not matter: an indicator given first is remembered and
// attached when the switch is set.
TEST(LayerRowsWidget, AnIndicatorSetWhileIdleIsFedOnceTheFrameComes) {
  ASSERT_TRUE(run([] {
    VqzFlameStandard* widget = make_widget(false);
    VqzIndicateStatus is;
    VqzIndicateMeter start;
    // No gauges are set up, since this test looks only at the registration and never at a level.
    VqzIndicateCreate ic{&is, 0, &start, 0};
    VObject* indicator =
        toolkit_qt_test::create(&VqzIndicate::internal_new, VT_QZ_INDICATE, toolkit_qt_test::new_window(), &ic);
    VqzFlameStatus s;
    s.indicate = indicator;
    widget->set_flame_status(&s, kFlameIndicate);
    EXPECT_EQ(widget->work()->sw.indicate_callback, nullptr);  // idle: nothing to attach to
    VqzFlameSwitchStatus sw;
    sw.mode = kSwitchRemote;
    sw.agent_url = ll_copy_str(to_l_string(std_cm, "qnp://127.0.0.1:9/"));
    // Entering remote mode is what registers the callback for the indicator stored before.
    widget->set_switch_status(&sw, kSwitchMode | kSwitchAgentUrl);
    // Releases the agent address copied for the settings; the widget has been given its settings
    // by then.
    free_VqzFlameSwitchStatus(&sw);
    EXPECT_EQ(widget->work()->sw.indicate_callback, &indicate_from_radar);
  }));
}

}  // namespace
