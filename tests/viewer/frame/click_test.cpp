// Clicks, selection, show/hide/base lock and the frame look-ups, with a
// small coordinate resource of the tests' own: a rectangle in its
// coordinates that its get-point finds and its select paints.
#include "tests/viewer/frame/frame_test_support.h"

#include "viewer/frame/gesture/click.h"
#include "viewer/frame/gesture/gestures.h"
#include "viewer/frame/gesture/lookups.h"
#include "viewer/frame/gesture/selection.h"
#include "viewer/frame/indicate_list.h"

#include "runtime/memory/d_alloc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

// The tests' information records: one per object a get-point found.
struct infolist_entry {
  infolist_entry* next;
  resource_entry* resource;
  std::int32_t code;
  void* action;
};

using namespace frame_test;

namespace {

constexpr std::uint32_t kPlane = 0x01000000;

// A rectangle object of a resource, in its coordinates.
struct shape {
  // Half-open on both axes: x0 and y0 belong to the rectangle, x1 and y1 do not.
  float x0, y0, x1, y1;
  std::int32_t code;
};

// What the faked row functions and hooks read and record. They capture nothing, so they reach it
// through the global w, which SetUp fills anew for each test and TearDown clears.
struct world {
  // A resource without an entry here is never found or painted, which suits the tests that only
  // count get-point calls.
  std::map<resource_entry*, shape> shapes;
  std::map<resource_entry*, int> get_point_calls;
  // Owned here: test_get_point appends to it, and clear_info or TearDown frees it.
  infolist_entry* info = nullptr;  // the frame's information list
  int pending = 0;                 // what invoke_pending answers
  int kept_lists = 0;
  std::vector<std::string> actions;
  // What the button_action hook returns. The records' action field points at it too.
  int action_answer = 0;
  std::vector<std::pair<int, int>> cards;
};
world* w = nullptr;

void free_list(infolist_entry* list) {
  while (list != nullptr) {
    // Read before the delete, since the record is gone afterwards.
    infolist_entry* next = list->next;
    delete list;
    list = next;
  }
}

// Reports a hit by its side effects, an entry in the request's indicate list and a record in
// w->info, and not by its return value, which is 0 either way.
int test_get_point(point_context* context, resource_entry* entry, point_request* request, const resource_ops*) {
  // Counted before the shape is looked up, so calls for resources without a rectangle count as
  // well.
  ++w->get_point_calls[entry];
  EXPECT_NE(query_frame(context), nullptr);
  auto found = w->shapes.find(entry);
  if (found == w->shapes.end()) return 0;
  float p[4];
  get_query_points(request, p);
  const shape& s = found->second;
  // Written as a negated "inside" so that a NaN coordinate, for which every comparison is false,
  // counts as a miss.
  if (!(p[0] >= s.x0 && p[0] < s.x1 && p[1] >= s.y0 && p[1] < s.y1)) return 0;
  indicate_entry* e = _insert_indicate(&request->indicate_list, &entry->entry_url);
  e->found = kIndicateFoundHere;
  // Appended, as the click information's cards are.
  infolist_entry** link = &w->info;
  while (*link != nullptr) link = &(*link)->next;
  *link = new infolist_entry{nullptr, entry, s.code, &w->action_answer};
  return 0;
}

// Paints every cell whose centre lies in the rectangle.
int test_select(resource_entry* entry, void* argument, const resource_ops*) {
  auto* record = static_cast<select_record*>(argument);
  auto found = w->shapes.find(entry);
  // Answers 0, not taken, unless the record's information names this very resource; a layer other
  // than the clicked one paints nothing.
  if (found == w->shapes.end() || record->info == nullptr || record->info->resource != entry) return 0;
  const shape& s = found->second;
  std::vector<std::pair<int, int>> inside;
  // An inverted box, so that the first cell found sets all four sides.
  int x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
  for (int y = 0; y < record->frame_height; ++y)
    for (int x = 0; x < record->frame_width; ++x) {
      // Half a cell is added to test the centre. At resolution 2 a rectangle 20 units wide then
      // covers exactly 40 cells.
      qz_point p{x + 0.5f, y + 0.5f};
      float weight = 1;
      // Takes the frame point back through the layer's maps into the resource's coordinates, in
      // place, so the shape can be compared directly.
      map_from_flame(record->chain, &p, &weight, 1);
      if (!(p.x >= s.x0 && p.x < s.x1 && p.y >= s.y0 && p.y < s.y1)) continue;
      inside.emplace_back(x, y);
      // The upper sides are kept one past the last cell, so x1 - x0 is the width without a
      // correction.
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
    }
  // The object is this resource's even when no cell of it is in view, hence 1. Going on would
  // subtract the starting limits and overflow.
  if (inside.empty()) return 1;
  std::uint32_t* cells = new_select_cells(record->overlay, x0, y0, x1 - x0, y1 - y0);
  // The block holds only the bounding box, so frame cells are shifted by its corner and the row
  // length is the box's width, not the frame's.
  for (const auto& [x, y] : inside) cells[(y - y0) * (x1 - x0) + (x - x0)] = record->highlight.cell;
  return 1;
}

class Click : public ::testing::Test {
 protected:
  void SetUp() override {
    start();
    w = new world;
    // The whole row is kept and put back in TearDown; otherwise the fakes would stay in the table
    // for later tests of the same program, with w null.
    saved_ = resource_table[kResourceCoordinate];
    resource_table[kResourceCoordinate].get_point = &test_get_point;
    resource_table[kResourceCoordinate].select = &test_select;
    click_info_hooks hooks;
    // Setting the pointer to null matters as much as the freeing: later hits append to this list,
    // and TearDown frees it once more.
    hooks.clear_info = [](daviri_flame*) {
      free_list(w->info);
      w->info = nullptr;
    };
    hooks.picture_card = [](daviri_flame*, std::int32_t rid, std::int32_t oid) { w->cards.emplace_back(rid, oid); };
    hooks.invoke_pending = [](daviri_flame*) { return w->pending; };
    hooks.copy_info = [](daviri_flame*) {
      infolist_entry* head = nullptr;
      infolist_entry** link = &head;
      // Each copy at first still points at the original's next record; the following round, or the
      // null after the loop, overwrites that link. The action pointers stay shared with the
      // originals.
      for (infolist_entry* e = w->info; e != nullptr; e = e->next, link = &(*link)->next) *link = new infolist_entry(*e);
      *link = nullptr;
      return head;
    };
    hooks.next_info = [](infolist_entry* e) { return e->next; };
    hooks.action_data = [](infolist_entry* e) { return e->action; };
    hooks.free_info = &free_list;
    // The list passes to this hook, which frees it at once and keeps only the count.
    hooks.keep_click_list = [](daviri_flame*, infolist_entry* list) {
      ++w->kept_lists;
      free_list(list);
    };
    // Answers true for every resource, so a click that finds something gets as far as
    // button_action.
    hooks.has_button_actions = [](resource_entry*) { return true; };
    hooks.button_action = [](resource_entry*, const char* name, void*) {
      w->actions.push_back(name);
      return w->action_answer;
    };
    set_click_info_hooks(hooks);
  }
  void TearDown() override {
    resource_table[kResourceCoordinate] = saved_;
    // The hooks go before the world does, because they use w.
    set_click_info_hooks(click_info_hooks{});
    // The world holds its list by a bare pointer, so deleting the world alone would leak the
    // records.
    free_list(w->info);
    delete w;
    w = nullptr;
  }
  resource_ops saved_;
};

int painted(const daviri_plane& plane) {
  int n = 0;
  // A cell counts as painted when its kCellNone bit is clear, whatever its colour.
  for (std::uint32_t c : plane.pixels) n += (c & kCellNone) == 0;
  return n;
}

TEST_F(Click, ASelectedObjectIsShownThroughACheckerboard) {
  Coordinate base("http://h/d/p.crd", kPlane);
  w->shapes[base.get()] = {-10, -5, 10, 5, 42};  // 40 x 20 cells at resolution 2
  ASSERT_TRUE(in_task([&] {
    daviri_flame* f = open_frame(80, 60);
    add_layer(f, base.get(), 1.0f, nullptr, 0, 0, 0, 2);
    daviri_plane plane;
    const std::int32_t seq = wf_click(f, nullptr, &plane, 40, 30);
    ASSERT_GT(seq, 0);
    ASSERT_NE(f->indicate_list, nullptr);
    EXPECT_EQ(f->indicate_list->found, kIndicateFoundHere);
    EXPECT_EQ(w->actions, std::vector<std::string>{"click"});
    EXPECT_EQ(plane.kind, kPlanePixels);
    EXPECT_EQ(plane.sequence, seq);
    // The rectangle covers cells 20..59 x 20..39; the checkerboard half of them.
    ASSERT_NE(f->selections, nullptr);
    const wf_select_overlay* o = f->selections;
    // The frame's centre, cell 40, shows coordinate 0, so the left side is 40 - 10 x 2 = 20;
    // likewise the top is 30 - 5 x 2 = 20.
    EXPECT_EQ(o->x, 20);
    EXPECT_EQ(o->y, 20);
    EXPECT_EQ(o->width, 40);
    EXPECT_EQ(o->height, 20);
    EXPECT_FLOAT_EQ(o->alpha, 0.4f);
    EXPECT_EQ(plane.x0, 20);
    EXPECT_EQ(plane.y0, 20);
    // One past the last cell: 20 + 40.
    EXPECT_EQ(plane.x1, 60);
    EXPECT_EQ(plane.y1, 40);
    EXPECT_EQ(painted(plane), 40 * 20 / 2);
    const int pw = plane.x1 - plane.x0;
    for (int y = plane.y0; y < plane.y1; ++y)
      for (int x = plane.x0; x < plane.x1; ++x) {
        const std::uint32_t c = plane.pixels[(y - plane.y0) * pw + (x - plane.x0)];
        // Cell 20,20 is painted and 21,20 is not. A negative odd difference gives -1, which is not
        // 0 either, so the test holds on both sides of the diagonal.
        EXPECT_EQ(c, (x - y) % 2 == 0 ? 1023u : kCellNone) << x << "," << y;
      }
    // The highlight moves with the view and goes with a purge.
    wf_move(f, 0, 0, 5, 0);
    // 20 plus the move of 5 cells.
    EXPECT_EQ(f->selections->x, 25);
    // Wiped so that the marks looked at below can only come from the purge.
    std::memset(f->dirty, 0, 80 * 60);
    EXPECT_GT(wf_purge_select(f), 0);
    EXPECT_EQ(f->selections, nullptr);
    // The index is y x 80 + x. Cell 30,30 lies under the moved highlight, which spans 25..64 by
    // 20..39; cell 10,30 below lies left of it and must stay unmarked.
    EXPECT_EQ(f->dirty[30 * 80 + 30], 1);
    EXPECT_EQ(f->dirty[30 * 80 + 10], 0);
    EXPECT_EQ(wf_purge_select(f), 0);
    wf_close(f);
  }));
  settle();
}

TEST_F(Click, AClickOnNothingAnswersAnEmptyPlane) {
  Coordinate base("http://h/d/p.crd", kPlane);
  w->shapes[base.get()] = {-10, -5, 10, 5, 42};
  ASSERT_TRUE(in_task([&] {
    daviri_flame* f = open_frame(80, 60);
    add_layer(f, base.get(), 1.0f, nullptr, 0, 0, 0, 2);
    daviri_plane plane;
    // A value the click has to overwrite, so that the 0 below shows it was written and not merely
    // left alone.
    plane.kind = 7;
    EXPECT_EQ(wf_click(f, nullptr, &plane, 2, 2), 0);
    EXPECT_EQ(plane.kind, 0);
    EXPECT_EQ(plane.sequence, 0);
    EXPECT_TRUE(plane.pixels.empty());
    EXPECT_EQ(f->selections, nullptr);
    // Far outside the frame, and at the integer limits.
    for (int v : {INT32_MIN, -100000, 100000, INT32_MAX}) {
      EXPECT_EQ(wf_click(f, nullptr, &plane, v, v), 0);
      EXPECT_EQ(plane.kind, 0);
    }
    wf_close(f);
    // A click on a closed frame must answer 0 too.
    EXPECT_EQ(wf_click(f, nullptr, &plane, 40, 30), 0);
  }));
  settle();
}

TEST_F(Click, PendingInformationAnswersLater) {
  Coordinate base("http://h/d/p.crd", kPlane);
  w->shapes[base.get()] = {-10, -5, 10, 5, 42};
  w->pending = -1;
  ASSERT_TRUE(in_task([&] {
    daviri_flame* f = open_frame(80, 60);
    add_layer(f, base.get(), 1.0f, nullptr, 0, 0, 0, 2);
    daviri_plane plane;
    EXPECT_EQ(wf_click(f, nullptr, &plane, 40, 30), 0);
    EXPECT_EQ(plane.kind, 0);
    // With -1 pending and an action that answered 0, the click hands its list to keep_click_list
    // and selects nothing.
    EXPECT_EQ(w->kept_lists, 1);
    EXPECT_EQ(f->selections, nullptr);
    // An action that ran goes straight on to the selection.
    w->action_answer = 1;
    EXPECT_GT(wf_click(f, nullptr, &plane, 40, 30), 0);
    // The pending answer is still -1, yet the count stays at 1: the action's answer of 1 decides
    // before a list is kept.
    EXPECT_EQ(w->kept_lists, 1);
    wf_close(f);
  }));
  settle();
}

TEST_F(Click, AHiddenFirstLayerMakesTheStepsVisitTheVisibleOneTwice) {
  Coordinate hidden("http://h/d/a.crd", kPlane);
  Coordinate visible("http://h/d/b.crd", kPlane);
  ASSERT_TRUE(in_task([&] {
    daviri_flame* f = open_frame(40, 30);
    add_layer(f, hidden.get(), 1.0f, nullptr, 0, 0, 0, 1);
    add_layer(f, visible.get(), 2.0f);
    const auto url = std::vector<l_char>{'h', 't', 't', 'p', ':', '/', '/', 'h', '/', 'd', '/', 'a', '.', 'c', 'r', 'd', 0};
    ASSERT_EQ(wf_set_overlay(f, url.data(), kLayerHidden, kLayerHidden), 0);
    wf_indicate(f, nullptr, 10, 10, 1);
    EXPECT_EQ(w->get_point_calls[hidden.get()], 0);
    // Two layers give two steps, and both land on the visible one; the hidden layer's get-point is
    // not called at all.
    EXPECT_EQ(w->get_point_calls[visible.get()], 2);
    wf_close(f);
  }));
  settle();
}

TEST_F(Click, APictureWithAReferenceAnswersThroughTheStatus) {
  Coordinate base("http://h/d/p.crd", kPlane);
  ASSERT_TRUE(in_task([&] {
    daviri_flame* f = open_frame(40, 30);
    const std::int32_t id = add_layer(f, base.get(), 1.0f, nullptr, 0, 0, 0, 1);
    const l_char reference[] = {'r', 'e', 'f', 0};
    // The first two numbers come back from the picture_card hook as its rid and oid, here 3 and
    // 0x500.
    const std::int32_t plain[3] = {3, 0x500, 0}, linked[3] = {4, 0x600, 0};
    qz_rect a{5, 5, 9, 9}, b{20, 20, 25, 25};
    wf_insert_si(f, 0, id, plain, &a, nullptr, 0, 0, nullptr, kSiClickable, nullptr);
    // Differs from the picture above in carrying a reference; the clickable flag is the same.
    wf_insert_si(f, 0, id, linked, &b, nullptr, 0, 0, nullptr, kSiClickable, reference);
    daviri_status status;
    wf_indicate(f, &status, 6, 6, 1);
    EXPECT_EQ(status.flags & kStatusReference, 0u);
    ASSERT_EQ(w->cards.size(), 1u);
    EXPECT_EQ(w->cards[0], std::pair(3, 0x500));
    // A plain picture does not end the search: the layer's own get-point still ran.
    EXPECT_EQ(w->get_point_calls[base.get()], 1);
    wf_indicate(f, &status, 22, 22, 1);
    EXPECT_NE(status.flags & kStatusReference, 0u);
    ASSERT_NE(status.reference, nullptr);
    EXPECT_EQ(l_strcmp(status.reference, reference), 0);
    // The reference ends the look-up, so nothing is indicated and the get-point count below stays
    // at 1.
    EXPECT_EQ(f->indicate_list, nullptr);
    EXPECT_EQ(w->get_point_calls[base.get()], 1);
    // The string in the status is the caller's to free.
    d_f_ree(status.reference);
    wf_close(f);
  }));
  settle();
}

TEST_F(Click, ColourUnderTheSelection) {
  daviri_flame frame{};
  wf_select_overlay o{};
  // Row by row, so only cell 0,0 is without a colour. The others hold the channels 1, 1 and 3 from
  // the lowest ten bits up.
  std::uint32_t cells[4] = {kCellNone, 0x00300401u, 0x00300401u, 0x00300401u};
  o.x = 0, o.y = 0, o.width = 2, o.height = 2, o.cells = cells;
  frame.selections = &o;
  struct Row {
    float alpha;
    std::uint32_t colour;
    int x, y;
    std::uint32_t expected;
  } rows[] = {
      {0.4f, 0x123, 0, 0, 0x123},                 // the overlay cell has no colour
      {0.4f, kCellNone, 1, 0, 0x00300401u},       // no colour takes the overlay's
      {1.0f, 0x123, 1, 0, 0x00300401u},           // alpha 1
      {0.0f, 0x123, 1, 0, 0x123},                 // alpha 0
      {0.4f, 0x123, 1, 0, 0x00300401u},           // another colour
      {0.4f, 0x00300401u, 0, 1, 0x30340700u | 0x0},  // the same colour: each channel (v >> 2) + 768
      {0.4f, 0x123, 5, 5, 0x123},                 // not covered
  };
  for (const Row& row : rows) {
    o.alpha = row.alpha;
    const std::uint32_t got = select_color(&frame, row.colour, row.x, row.y);
    // This value only marks the same-colour row and is not compared itself. Each channel, 1, 1 or
    // 3, becomes 0 when shifted by 2, so the expected colour has 768 in all three.
    if (row.expected == 0x30340700u) {
      const std::uint32_t r = ((0x401u & 0x3ff) >> 2) + 768, g = ((0x00300401u >> 10 & 0x3ff) >> 2) + 768,
                          b = ((0x00300401u >> 20 & 0x3ff) >> 2) + 768;
      EXPECT_EQ(got, r | g << 10 | b << 20);
    } else {
      EXPECT_EQ(got, row.expected) << row.alpha << " " << row.x;
    }
  }
}

// ---- Show, hide and base lock ----

int radar_events = 0;
void count_radar(daviri_flame*, int kind, void*, std::intptr_t) {
  if (kind == 6) ++radar_events;
}

std::vector<l_char> l_text(const char* text) {
  std::vector<l_char> out;
  // Goes through unsigned char so that a byte above 127 would not turn negative and widen into a
  // different character.
  for (const char* p = text; *p != 0; ++p) out.push_back(static_cast<unsigned char>(*p));
  out.push_back(0);
  return out;
}

TEST_F(Click, ShowAndBaseLockInOneCall) {
  Coordinate a("http://h/d/a.crd", kPlane), b("http://h/d/b.crd", kPlane), c("http://h/d/c.crd", kPlane);
  ASSERT_TRUE(in_task([&] {
    daviri_flame* f = open_frame(40, 30);
    f->radar_event = &count_radar;
    const std::int32_t ia = add_layer(f, a.get(), 1.0f, nullptr, 0, 0, 0, 1);
    const std::int32_t ib = add_layer(f, b.get(), 2.0f);
    // The flags and the saved list are changed directly here, so the frame is locked meanwhile.
    wf_lock(f);
    _get_wf_ptr(f, ia)->flags |= kLayerBaseLock;
    win_flame* lb = _get_wf_ptr(f, ib);
    lb->flags |= kLayerHidden;
    auto* saved = static_cast<wf_flags_backup*>(d_calloc(1, sizeof(wf_flags_backup)));
    // No layer shows c; its lock exists only in the frame's saved flags, which the call below has
    // to clear as well.
    copy_url(&saved->url, &c.get()->entry_url);
    saved->flags = kLayerBaseLock;
    saved->next = f->saved_flags;
    f->saved_flags = saved;
    wf_unlock(f);
    // Forgets events from the set-up, so that the count below belongs to the one call.
    radar_events = 0;
    const auto url_b = l_text("http://h/d/b.crd");
    // The third argument gives the values and the fourth the bits to change: hidden is in the mask
    // but not in the value, so it is cleared, while the base lock is set.
    EXPECT_EQ(wf_set_overlay(f, url_b.data(), kLayerBaseLock, kLayerHidden | kLayerBaseLock), 0);
    EXPECT_EQ(lb->flags & (kLayerHidden | kLayerBaseLock), kLayerBaseLock);
    // A frame has one base lock: giving it to b takes it from layer a and from the saved record of
    // c.
    EXPECT_EQ(_get_wf_ptr(f, ia)->flags & kLayerBaseLock, 0u);
    EXPECT_EQ(saved->flags & kLayerBaseLock, 0);
    // Posted events arrive only once the tasks have run, so the count is read after this.
    settle();
    EXPECT_EQ(radar_events, 1);
    // Hiding the only base-locked layer keeps its lock and posts nothing.
    std::memset(f->dirty, 0, 40 * 30);
    EXPECT_EQ(wf_set_overlay(f, url_b.data(), kLayerHidden, kLayerHidden), 0);
    EXPECT_EQ(lb->flags & (kLayerHidden | kLayerBaseLock), kLayerHidden | kLayerBaseLock);
    EXPECT_EQ(f->dirty[0], 1);  // the whole frame is redrawn
    settle();
    EXPECT_EQ(radar_events, 1);
    // Clearing the lock posts event 6; unknown bits are not looked at.
    EXPECT_EQ(wf_set_overlay(f, url_b.data(), 0xfffffeffu, 0xffffffffu), 0);
    EXPECT_EQ(lb->flags & (kLayerHidden | kLayerBaseLock), kLayerHidden);
    // The removing bit was in both value and mask, and must not be set through this call.
    EXPECT_EQ(lb->flags & kLayerRemoving, 0u);
    settle();
    EXPECT_EQ(radar_events, 2);
    // Showing it again asks for a fresh drawing.
    lb->flags &= ~kLayerDirtyBits;
    EXPECT_EQ(wf_set_overlay(f, url_b.data(), 0, kLayerHidden), 0);
    EXPECT_EQ(lb->flags & kLayerHidden, 0u);
    const auto none = l_text("http://h/d/none.crd");
    // An unknown address, a null one and, further down, a closed frame all answer -1.
    EXPECT_EQ(wf_set_overlay(f, none.data(), 0, kLayerHidden), -1);
    EXPECT_EQ(wf_set_overlay(f, nullptr, 0, kLayerHidden), -1);
    f->radar_event = nullptr;
    wf_close(f);
    EXPECT_EQ(wf_set_overlay(f, url_b.data(), 0, kLayerHidden), -1);
  }));
  settle();
}

// ---- Look-ups ----

TEST_F(Click, LayerLookUps) {
  Coordinate a("http://h/d/a.crd", kPlane), b("http://h/d/b.crd", kPlane), c("http://h/d/c.crd", kPlane);
  ASSERT_TRUE(in_task([&] {
    daviri_flame* f = open_frame(40, 30);
    const std::int32_t ia = add_layer(f, a.get(), 1.0f, nullptr, 0, 0, 0, 1);
    // One linear map with its inverse: a shift by 1, 2 and back by -1, -2.
    mh* chain = new_mh_linear(ln_param{{{1, 2}, 1, 0, 0, 1}, {{-1, -2}, 1, 0, 0, 1}, 1, 1}, 1, nullptr);
    const std::int32_t ib = add_layer(f, b.get(), 2.0f, chain);
    // The test frees its own chain after adding the layer, whose chain still has its one map
    // further down.
    free_mh(chain);
    EXPECT_EQ(wf_get(f, 0), ia);
    EXPECT_EQ(wf_get(f, 1), ib);
    EXPECT_EQ(wf_get(f, 2), 0);
    EXPECT_EQ(wf_get(f, -1), 0);
    EXPECT_EQ(wf_get_resource(f, ib), b.get());
    EXPECT_EQ(wf_get_resource(f, 999), nullptr);
    mh* got = nullptr;
    EXPECT_EQ(wf_get_mh(f, ib, &got), b.get());
    // One map more than the layer's own chain, whose length is 1 below. The caller frees the chain
    // it gets.
    EXPECT_EQ(mh_length(got), 2);
    free_mh(got);
    EXPECT_EQ(wf_get_mh(f, 999, &got), nullptr);
    // A failed look-up overwrites the pointer with null, so the chain just freed cannot be used
    // again.
    EXPECT_EQ(got, nullptr);
    // 255 means no such layer; a known one answers 0 until the view changes, and 1 after the zoom.
    EXPECT_EQ(get_mov_flag(f, 999), 255);
    EXPECT_EQ(get_mov_flag(f, ib), 0);
    wf_zoom(f, nullptr, 2.0f);
    EXPECT_EQ(get_mov_flag(f, ib), 1);
    EXPECT_EQ(get_wf_priadj(f, 999), -1);
    EXPECT_EQ(wf_insert_time(f, 999), 0u);
    EXPECT_EQ(wf_insert_time(f, ia), now);
    // Neither a layer number nor the 0 of a failed search, so both results below show that
    // wf_search wrote it.
    std::int32_t id = -5;
    EXPECT_EQ(wf_search(&id, b.get()), f);
    EXPECT_EQ(id, ib);
    EXPECT_EQ(wf_search(&id, c.get()), nullptr);
    EXPECT_EQ(id, 0);
    // The base's route to itself has no maps; the other layer's direct
    // route is not known: -1, and its chain stays.
    EXPECT_EQ(min_route_wf(f, 0), -1);
    EXPECT_EQ(mh_length(_get_wf_ptr(f, ib)->chain), 1);
    wf_close(f);
    EXPECT_EQ(wf_get(f, 0), 0);
    EXPECT_EQ(get_mov_flag(f, ib), 255);
  }));
  settle();
}

}  // namespace
