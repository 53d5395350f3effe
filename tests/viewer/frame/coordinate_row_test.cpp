// The coordinate row: children drawn through their maps within the
// resolution window, the miss counter, the resolution met and the data
// resolution, the walks for selection, check and close, and the vector
// row drawing polygons into a request's block.
#include "tests/viewer/frame/frame_test_support.h"
#include "tests/viewer/resource/resource_test_support.h"
#include "tests/viewer/vector/vector_test_support.h"

#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "runtime/scheduler/lock.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"
#include "viewer/frame/coordinate/coordinate_row.h"
#include "viewer/frame/coordinate/select_record.h"
#include "viewer/frame/coordinate/vector_row.h"
#include "viewer/frame/std_e2d.h"
#include "viewer/resource/coordinate/coordinate_types.h"
#include "viewer/resource/vector/pdb_lock.h"
#include "viewer/vector/vector_resource.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using keldar_test::TestEntry;

// What the faked rows of the children saw.
struct child_calls {
  std::vector<draw_request> draws;
  std::map<resource_entry*, int> closes;
  std::map<resource_entry*, int> checks;
  std::vector<select_record> selects;
  resource_entry* takes_selection = nullptr;
  float resolution_met = -1;  // what a drawn child reports
} g_calls;

int fake_draw(frame_context*, resource_entry*, draw_request* request, const resource_ops*) {
  g_calls.draws.push_back(*request);
  request->resolution_met = g_calls.resolution_met;
  request->resolution_point[0] = 1;
  request->resolution_point[1] = 2;
  request->content |= 0x40000;
  request->missing += 3;
  return 0;
}
int fake_close(resource_entry* entry, const resource_ops*) {
  ++g_calls.closes[entry];
  return 0;
}
int fake_check(resource_entry* entry, check_counters*, const resource_ops*) {
  ++g_calls.checks[entry];
  return 0;
}
int fake_select(resource_entry* entry, void* select, const resource_ops*) {
  g_calls.selects.push_back(*static_cast<select_record*>(select));
  return entry == g_calls.takes_selection ? 1 : 0;
}

// Swaps the vector and map rows for the fakes while a test runs.
class CoordinateRow : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_test::start();
    saved_vector_ = resource_table[kResourceVector];
    saved_map_ = resource_table[kResourceMap];
    resource_table[kResourceVector].draw = &fake_draw;
    resource_table[kResourceVector].close = &fake_close;
    resource_table[kResourceVector].check = &fake_check;
    resource_table[kResourceVector].select = &fake_select;
    resource_table[kResourceMap].close = &fake_close;
    resource_table[kResourceMap].check = &fake_check;
    g_calls = child_calls{};
  }
  void TearDown() override {
    resource_table[kResourceVector] = saved_vector_;
    resource_table[kResourceMap] = saved_map_;
  }
  resource_ops saved_vector_{}, saved_map_{};
};

// A coordinate system with links to children through one identity map.
struct family {
  frame_test::Coordinate system{"qnp://127.0.0.1:1/w/world.crd", 0x01000000};
  TestEntry map{kResourceMap, "qnp://127.0.0.1:1/m/identity.map"};
  std::vector<std::unique_ptr<TestEntry>> children;
  std::vector<std::unique_ptr<c_link>> links;

  family() { map->minrect = qz_rect{0, 0, -1, -1}; }
  ~family() {
    c_link* head = &system.get()->coordinate.children;
    head->next = head->previous = head;
  }
  resource_entry* add(const char* url, resource_type type = kResourceVector) {
    children.push_back(std::make_unique<TestEntry>(type, url));
    resource_entry* child = children.back()->get();
    child->flags |= kEntryIndicateOn;
    child->minrect = qz_rect{0, 0, 100, 100};
    auto link = std::make_unique<c_link>();
    *link = c_link{};
    link->source = child;
    link->map = map.get();
    copy_url(&link->source_url, &child->entry_url);
    c_link* head = &system.get()->coordinate.children;
    if (head->next == nullptr) head->next = head->previous = head;
    link->previous = head->previous;
    link->next = head;
    head->previous->next = link.get();
    head->previous = link.get();
    links.push_back(std::move(link));
    return child;
  }
};

draw_request request_at(float weight, std::uint32_t content = 0x2800) {
  draw_request request{};
  set_surp(&request.sample, qz_rect{10, 10, 20, 20}, weight);
  request.content = content;
  request.mode = 1;
  return request;
}

TEST_F(CoordinateRow, ResolutionWindowOfAChild) {
  // Upper bound 10: not drawn while the finest sample weight is 9
  // (10 > 9.9), drawn at 9.1 (10 < 10.01). Lower bound 2: not drawn once
  // the coarsest weight passes 2 / 0.9.
  struct row {
    float upper, lower, weight;
    bool drawn;
  } rows[] = {{10, 0, 9, false}, {10, 0, 9.1f, true}, {0, 2, 2.2f, true}, {0, 2, 2.3f, false}, {0, 0, 1e6f, true}};
  for (const row& r : rows) {
    family f;
    resource_entry* child = f.add("qnp://127.0.0.1:1/v/a.vct");
    child->visible_high = r.upper;
    child->visible_low = r.lower;
    g_calls.draws.clear();
    draw_request request = request_at(r.weight);
    ASSERT_TRUE(frame_test::in_task([&] { draw_coordinate(nullptr, f.system.get(), &request, nullptr); }));
    EXPECT_EQ(g_calls.draws.size(), r.drawn ? 1u : 0u) << r.upper << " " << r.lower << " at " << r.weight;
  }
}

TEST_F(CoordinateRow, WhichChildrenAreDrawn) {
  family f;
  resource_entry* shown = f.add("qnp://127.0.0.1:1/v/shown.vct");
  resource_entry* hidden = f.add("qnp://127.0.0.1:1/v/hidden.vct");
  hidden->flags &= ~kEntryIndicateOn;
  resource_entry* automatic = f.add("qnp://127.0.0.1:1/v/auto.vct");
  automatic->flags = (automatic->flags & ~kEntryIndicateOn) | kEntryIndicateAuto;
  f.add("qnp://127.0.0.1:1/w/inner.crd", kResourceCoordinate);
  resource_entry* busy = f.add("qnp://127.0.0.1:1/v/busy.vct");
  resource_entry* mapless = f.add("qnp://127.0.0.1:1/v/mapless.vct");
  f.links.back()->map = nullptr;
  ASSERT_TRUE(frame_test::in_task([&] {
    i_lock_task(res_lock);
    _set_link_busy(f.links[4].get(), true);
    i_unlock_task(res_lock, "test");
    draw_request request = request_at(1);
    draw_coordinate(nullptr, f.system.get(), &request, nullptr);
    // The children's content and missing counts come back to the request.
    EXPECT_NE(request.content & 0x40000u, 0u);
    EXPECT_EQ(request.missing, 6);
    i_lock_task(res_lock);
    _set_link_busy(f.links[4].get(), false);
    i_unlock_task(res_lock, "test");
  }));
  ASSERT_EQ(g_calls.draws.size(), 2u);
  // Each child request hangs from the parent with its own link, points
  // dropped for vector children.
  EXPECT_EQ(g_calls.draws[0].child_link, f.links[0].get());
  EXPECT_EQ(g_calls.draws[1].child_link, f.links[2].get());
  EXPECT_EQ(g_calls.draws[0].points, nullptr);
  EXPECT_EQ(g_calls.draws[0].resolution_met, 0.0f);
  (void)shown, (void)busy, (void)mapless;

  // Without the vector content bits no vector child is drawn.
  g_calls.draws.clear();
  ASSERT_TRUE(frame_test::in_task([&] {
    draw_request request = request_at(1, 0x800);
    draw_coordinate(nullptr, f.system.get(), &request, nullptr);
  }));
  EXPECT_TRUE(g_calls.draws.empty());
}

TEST_F(CoordinateRow, MissesSendTheLevelBackToTheCoarsest) {
  family f;
  resource_entry* child = f.add("qnp://127.0.0.1:1/v/far.vct");
  child->vector.levels = 5;
  child->vector.drawing_level = 1;
  // The map covers an area the sample never meets.
  f.map->minrect = qz_rect{500, 500, 600, 600};
  child->minrect = qz_rect{0, 0, -1, -1};
  const std::int32_t saved = spiral_count;
  spiral_count = 2;
  ASSERT_TRUE(frame_test::in_task([&] {
    for (int i = 0; i < 6; ++i) {
      draw_request request = request_at(1);
      draw_coordinate(nullptr, f.system.get(), &request, nullptr);
    }
  }));
  // Misses count up past 2 x spiral_count; the next one resets the level.
  EXPECT_EQ(vector_store_of(child)->misses, 5);
  EXPECT_EQ(child->vector.drawing_level, 5);
  EXPECT_TRUE(g_calls.draws.empty());
  // A drawn child has its counter cleared.
  f.map->minrect = qz_rect{0, 0, -1, -1};
  ASSERT_TRUE(frame_test::in_task([&] {
    draw_request request = request_at(1);
    draw_coordinate(nullptr, f.system.get(), &request, nullptr);
  }));
  EXPECT_EQ(vector_store_of(child)->misses, 0);
  spiral_count = saved;
  drop_vector_store(child);
}

TEST_F(CoordinateRow, ResolutionMetAndDataResolution) {
  // No link looked at: twice the system's resolution; the data
  // resolution jumps to twice a finer one and decays 1% otherwise.
  {
    frame_test::Coordinate lone("qnp://127.0.0.1:1/w/lone.crd", 0x01000000);
    lone.get()->visible_low = 0.5f;
    lone.get()->visible_high = 6.0f;
    lone.get()->coordinate.children.next = lone.get()->coordinate.children.previous = &lone.get()->coordinate.children;
    draw_request request = request_at(1);
    ASSERT_TRUE(frame_test::in_task([&] { draw_coordinate(nullptr, lone.get(), &request, nullptr); }));
    EXPECT_FLOAT_EQ(request.resolution_met, 1.0f);
    EXPECT_FLOAT_EQ(lone.get()->visible_high, 0.99f * 6.0f + 0.01f * 1.0f);
  }
  family f;
  f.add("qnp://127.0.0.1:1/v/a.vct");
  f.system.get()->visible_high = 1.0f;
  g_calls.resolution_met = 3.0f;
  draw_request request = request_at(1);
  ASSERT_TRUE(frame_test::in_task([&] { draw_coordinate(nullptr, f.system.get(), &request, nullptr); }));
  EXPECT_FLOAT_EQ(request.resolution_met, 3.0f);
  EXPECT_FLOAT_EQ(f.system.get()->visible_high, 6.0f);
  // With the data resolution given (option bit), it only ever falls.
  f.system.get()->coordinate.flags |= kCoordinateHasVisibleHigh;
  f.system.get()->visible_high = 1.0f;
  ASSERT_TRUE(frame_test::in_task([&] { draw_coordinate(nullptr, f.system.get(), &request, nullptr); }));
  EXPECT_FLOAT_EQ(f.system.get()->visible_high, 1.0f);
}

TEST_F(CoordinateRow, SelectionStopsAtTheFirstChildThatTakesIt) {
  family f;
  f.add("qnp://127.0.0.1:1/v/a.vct");
  resource_entry* b = f.add("qnp://127.0.0.1:1/v/b.vct");
  f.add("qnp://127.0.0.1:1/v/c.vct");
  g_calls.takes_selection = b;
  select_record select{};
  int answer = -1;
  ASSERT_TRUE(frame_test::in_task([&] { answer = select_coordinate(f.system.get(), &select, nullptr); }));
  EXPECT_EQ(answer, 1);
  ASSERT_EQ(g_calls.selects.size(), 2u);
  EXPECT_EQ(g_calls.selects[0].child_link, f.links[0].get());
  EXPECT_EQ(g_calls.selects[1].child_link, f.links[1].get());
  EXPECT_EQ(select.child_link, nullptr);  // the caller's record is not changed
  g_calls.takes_selection = nullptr;
  ASSERT_TRUE(frame_test::in_task([&] { answer = select_coordinate(f.system.get(), &select, nullptr); }));
  EXPECT_EQ(answer, 0);
}

TEST_F(CoordinateRow, CheckCountsTheSystemAndVisitsChildAndMap) {
  family f;
  resource_entry* a = f.add("qnp://127.0.0.1:1/v/a.vct");
  resource_entry* b = f.add("qnp://127.0.0.1:1/v/b.vct");
  check_counters counters{};
  counters.current = f.system.get();
  ASSERT_TRUE(frame_test::in_task([&] { check_coordinate(f.system.get(), &counters, nullptr); }));
  EXPECT_EQ(counters.count[kResourceCoordinate], 1);
  EXPECT_EQ(counters.flags & 1u, 1u);
  EXPECT_EQ(g_calls.checks[a], 1);
  EXPECT_EQ(g_calls.checks[b], 1);
  EXPECT_EQ(g_calls.checks[f.map.get()], 2);
}

TEST_F(CoordinateRow, CloseMeetingABusyLinkWaitsAndClosesAgainFromTheFirst) {
  family f;
  resource_entry* a = f.add("qnp://127.0.0.1:1/v/a.vct");
  resource_entry* b = f.add("qnp://127.0.0.1:1/v/b.vct");
  bool closed = false;
  ASSERT_TRUE(frame_test::in_task([&] {
    i_lock_task(res_lock);
    _set_link_busy(f.links[1].get(), true);
    i_unlock_task(res_lock, "test");
  }));
  struct closing {
    resource_entry* system;
    bool* closed;
  } args{f.system.get(), &closed};
  ASSERT_TRUE(frame_test::in_task([&] {
    create_task(
        [](void* p) {
          auto* c = static_cast<closing*>(p);
          close_coord(c->system, nullptr);
          *c->closed = true;
        },
        &args, 3, "close_coord");
  }));
  frame_test::run_for_seconds(2.5);
  EXPECT_FALSE(closed);
  EXPECT_GE(g_calls.closes[a], 2);  // closed again on every new walk
  EXPECT_EQ(g_calls.closes[b], 0);
  ASSERT_TRUE(frame_test::in_task([&] {
    i_lock_task(res_lock);
    _set_link_busy(f.links[1].get(), false);
    i_unlock_task(res_lock, "test");
  }));
  const int before = g_calls.closes[a];
  frame_test::run_for_seconds(1.5);
  EXPECT_TRUE(closed);
  EXPECT_EQ(g_calls.closes[a], before + 1);
  EXPECT_EQ(g_calls.closes[b], 1);
  // The map is closed for each link: once per interrupted walk, twice in
  // the last.
  EXPECT_EQ(g_calls.closes[f.map.get()], before + 2);
}

// A browse of a system whose children index is still being read.
struct index_wait {
  resource_entry* system;
  browse_record record{};
  bool returned = false;
  void start(std::uint32_t flags = kEntryLoadEnded | kEntryExtensionRunning) {
    system->flags = (system->flags & ~(kEntryLoadEnded | kEntryExtensionDone | kEntryExtensionRunning)) | flags;
    record.progress = 100;
    set_surp(&record.sample, qz_rect{0, 0, 10, 10}, 1.0f);
    ASSERT_TRUE(frame_test::in_task([&] {
      create_task(
          [](void* p) {
            auto* w = static_cast<index_wait*>(p);
            load_children_map(w->system, &w->record);
            w->returned = true;
          },
          this, 3, "browse");
    }));
  }
};

TEST_F(CoordinateRow, ABrowseWaitingForTheChildrenIndexGoesOnWhenItArrives) {
  family f;
  index_wait wait{f.system.get()};
  wait.start();
  frame_test::run_for_seconds(0.2);
  EXPECT_FALSE(wait.returned);
  // The extension's end: the flag and a wake of the entry.
  ASSERT_TRUE(frame_test::in_task([&] {
    f.system.get()->flags = (f.system.get()->flags & ~(kEntryLoadEnded | kEntryExtensionRunning)) | kEntryExtensionDone;
    wakeup_task(f.system.get());
  }));
  frame_test::run_for_seconds(0.2);
  EXPECT_TRUE(wait.returned);  // well within the second of one step
}

TEST_F(CoordinateRow, ABrowseGivesUpOnAMissingIndexAfterAMinuteHoweverOftenTheEntryIsWoken) {
  family f;
  index_wait wait{f.system.get()};
  wait.start();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(frame_test::in_task([&] { wakeup_task(f.system.get()); }));
  frame_test::run_for_seconds(50);
  EXPECT_FALSE(wait.returned);
  frame_test::run_for_seconds(15);
  EXPECT_TRUE(wait.returned);
  f.system.get()->flags &= ~(kEntryLoadEnded | kEntryExtensionRunning);
}

TEST_F(CoordinateRow, ASystemNotLoadedYetIsBrowsedWithoutAskingForItsIndex) {
  family f;
  index_wait wait{f.system.get()};
  wait.start(0);
  frame_test::settle();
  EXPECT_TRUE(wait.returned);
  EXPECT_EQ(f.system.get()->flags & (kEntryExtensionDone | kEntryExtensionRunning), 0u);
}

TEST_F(CoordinateRow, SetupMinrectTakesTheChildsCornersThroughTheMap) {
  family f;
  resource_entry* child = f.add("qnp://127.0.0.1:1/v/a.vct");
  child->minrect = qz_rect{2, 3, 7, 9};
  f.map->map.forward.kind = kMapTranslation;
  f.map->map.forward.linear.transform = affen2d{{10, 20}, 1, 0, 0, 1};
  setup_minrect(f.links[0].get());
  EXPECT_FLOAT_EQ(f.map->minrect.x0, 12);
  EXPECT_FLOAT_EQ(f.map->minrect.y0, 23);
  EXPECT_FLOAT_EQ(f.map->minrect.x1, 17);
  EXPECT_FLOAT_EQ(f.map->minrect.y1, 29);
  // A rectangle already set stays.
  child->minrect = qz_rect{0, 0, 1, 1};
  setup_minrect(f.links[0].get());
  EXPECT_FLOAT_EQ(f.map->minrect.x1, 17);
  // A child whose rectangle is unset gives the map none.
  f.map->minrect = qz_rect{0, 0, -1, -1};
  child->minrect = qz_rect{0, 0, -1, -1};
  setup_minrect(f.links[0].get());
  EXPECT_TRUE(rect_is_empty(f.map->minrect));
}

TEST_F(CoordinateRow, ButtonActionRunsTheFirstMatchingCaseAndReportsBadOnes) {
  family f;
  resource_entry* system = f.system.get();
  bool matched = false, unmatched = true;
  std::string reported;
  ASSERT_TRUE(frame_test::in_task([&] {
    GcScope scope("button-action");
    auto tag = [](const char* action, const char* mode, const char* target) {
      qn_sexp* symbol = n_get_symbol("case");
      if (action != nullptr) set_attribute(symbol, LIT("action"), LIT(action));
      if (mode != nullptr) set_attribute(symbol, LIT("mode"), LIT(mode));
      if (target != nullptr) set_attribute(symbol, LIT("target"), LIT(target));
      return symbol;
    };
    system->coordinate.button_action_forms =
        list(n_get_string("not a case"), list(tag("go", "fly", nullptr), n_get_integer(1, nullptr)),
             list(tag("go", "swim", "elsewhere"), n_get_integer(2, nullptr)),
             list(tag("go", "drive", "road"), n_get_integer(3, nullptr)), list(tag("go", "walk", "road")));
    testing::internal::CaptureStderr();
    matched = do_button_action(system, "go", "road");
    unmatched = do_button_action(system, "stop", "road");
    reported = testing::internal::GetCapturedStderr();
    system->coordinate.button_action_forms = nullptr;
  }));
  EXPECT_TRUE(matched);
  EXPECT_FALSE(unmatched);
  // The first fitting case sets the mode; the later one is not reached.
  EXPECT_EQ(drawing_of(system).button_mode, "drive");
  EXPECT_NE(reported.find("invalid case statement in button_action (not list element)"), std::string::npos) << reported;
  EXPECT_NE(reported.find("invalid case statement in button_action (undefine target)"), std::string::npos) << reported;
}

// ---- The vector row ----

class VectorRow : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_test::start();
    ASSERT_TRUE(frame_test::in_task([] { init_draw_qz(); }));
    holder_ = std::make_unique<TestEntry>(kResourceVector, "qnp://127.0.0.1:1/v/squares.vct");
    entry_ = holder_->get();
    entry_->minrect = qz_rect{0, 0, -1, -1};
    entry_->vector.kind = kVectorPlain;
    reset_pdb_lock(entry_);
  }
  void TearDown() override {
    drop_vector_store(entry_);
    holder_.reset();
  }
  // Made after the runtime is up.
  std::unique_ptr<TestEntry> holder_;
  resource_entry* entry_ = nullptr;
};

TEST_F(VectorRow, PolygonsArePaintedIntoTheBlockInCodeOrder) {
  vector_store* store = vector_store_of(entry_);
  // Two overlapping squares: code 2 is drawn after code 1 and covers it.
  vector_object* late = make_polygon(store, 2, {{{4, 4}, {12, 4}, {12, 12}, {4, 12}}});
  vector_object* early = make_polygon(store, 1, {{{2, 2}, {8, 2}, {8, 8}, {2, 8}}});
  early->padding_color = object_color{0x3ff, 1.0f, 0.0f};
  late->padding_color = object_color{0x3ffu << 10, 1.0f, 0.0f};
  early->line_color = late->line_color = object_color{kNoColor, 0.0f, 1.0f};
  std::vector<std::uint32_t> cells(16 * 16, kNoColor);
  const float rect[4] = {0, 0, 16, 16};
  draw_request request{};
  request.colours = cells.data();
  request.rect = rect;
  request.mode = 1;
  set_surp(&request.sample, qz_rect{0, 0, 16, 16}, 1);
  ASSERT_TRUE(frame_test::in_task([&] { draw_draw_qz(nullptr, entry_, &request, nullptr); }));
  EXPECT_NE(request.content & kDrawPutSomething, 0u);
  EXPECT_EQ(request.resource, entry_);
  EXPECT_EQ(cells[3 * 16 + 3] & 0x3fffffffu, 0x3ffu);          // only the first square
  EXPECT_EQ(cells[6 * 16 + 6] & 0x3fffffffu, 0x3ffu << 10);    // both: the later one on top
  EXPECT_EQ(cells[10 * 16 + 10] & 0x3fffffffu, 0x3ffu << 10);  // only the second
  EXPECT_EQ(cells[14 * 16 + 14], kNoColor);
  EXPECT_EQ(early->pins, 0);
  EXPECT_EQ(late->pins, 0);

  // Mode 0 and an error-sensitive resource draw nothing.
  std::fill(cells.begin(), cells.end(), kNoColor);
  request.mode = 0;
  ASSERT_TRUE(frame_test::in_task([&] { draw_draw_qz(nullptr, entry_, &request, nullptr); }));
  EXPECT_EQ(std::count(cells.begin(), cells.end(), kNoColor), 256);
  request.mode = 1;
  ASSERT_TRUE(frame_test::in_task([&] {
    exit_lock_vector(entry_, reinterpret_cast<void*>(std::intptr_t{1}), nullptr);
    draw_draw_qz(nullptr, entry_, &request, nullptr);
    exit_lock_vector(entry_, nullptr, nullptr);
  }));
  EXPECT_EQ(std::count(cells.begin(), cells.end(), kNoColor), 256);
}

TEST_F(VectorRow, PointsGoThroughTheChildMapAndTheBlockOrigin) {
  vector_store* store = vector_store_of(entry_);
  vector_object* square = make_polygon(store, 7, {{{0, 0}, {4, 0}, {4, 4}, {0, 4}}});
  square->padding_color = object_color{0x3ff, 1.0f, 0.0f};
  square->line_color = object_color{kNoColor, 0.0f, 1.0f};
  // The map moves the resource 100 cells right; the block starts at 98.
  TestEntry map{kResourceMap};
  map->map.forward.kind = kMapTranslation;
  map->map.forward.linear.transform = affen2d{{100, 0}, 1, 0, 0, 1};
  c_link link{};
  link.map = map.get();
  std::vector<std::uint32_t> cells(10 * 10, kNoColor);
  const float rect[4] = {98, 0, 108, 10};
  draw_request request{};
  request.colours = cells.data();
  request.rect = rect;
  request.mode = 1;
  request.child_link = &link;
  set_surp(&request.sample, qz_rect{-2, 0, 8, 10}, 1);
  ASSERT_TRUE(frame_test::in_task([&] { draw_draw_qz(nullptr, entry_, &request, nullptr); }));
  EXPECT_EQ(cells[1 * 10 + 1], kNoColor);             // x 99: left of the square
  EXPECT_EQ(cells[1 * 10 + 3] & 0x3ffu, 0x3ffu);      // x 101
  EXPECT_EQ(cells[1 * 10 + 7], kNoColor);             // x 105: right of it
}

// The draw pass asks the installed label service for the label of every
// polygon whose mapped box is more than 60 cells, at the mean of its
// points in the block, and keeps the view's resolution with the object.
struct label_ask {
  int force;
  std::int32_t layer_id;
  resource_entry* resource;
  std::uint32_t code;
  float x, y;
};
std::vector<label_ask> g_label_asks;
int record_label_ask(daviri_flame*, int force, std::int32_t layer_id, resource_entry* resource, vector_object* object,
                     float x, float y) {
  g_label_asks.push_back({force, layer_id, resource, object->code, x, y});
  return 0;
}

TEST_F(VectorRow, DrawnPolygonsAskForTheirLabels) {
  vector_store* store = vector_store_of(entry_);
  vector_object* big = make_polygon(store, 3, {{{10, 10}, {50, 10}, {50, 50}, {10, 50}}});      // 80 cells
  vector_object* small = make_polygon(store, 4, {{{52, 52}, {62, 52}, {62, 62}, {52, 62}}});  // 20 cells
  // Outlined: a polygon without a line colour asks no label either.
  for (vector_object* o : {big, small}) {
    o->padding_color = object_color{0x3ff, 1.0f, 0.0f};
    o->line_color = object_color{0x3ffu << 20, 1.0f, 0.0f};
  }
  std::vector<std::uint32_t> cells(64 * 64, kNoColor);
  const float rect[4] = {0, 0, 64, 64};
  draw_request request{};
  request.colours = cells.data();
  request.rect = rect;
  request.mode = 1;
  request.layer_id = 5;
  set_surp(&request.sample, qz_rect{0, 0, 64, 64}, 2.5f);
  g_label_asks.clear();
  // Without a label service nothing is asked.
  ASSERT_TRUE(frame_test::in_task([&] { draw_draw_qz(nullptr, entry_, &request, nullptr); }));
  EXPECT_TRUE(g_label_asks.empty());
  vector_onmap_label = &record_label_ask;
  ASSERT_TRUE(frame_test::in_task([&] { draw_draw_qz(nullptr, entry_, &request, nullptr); }));
  vector_onmap_label = nullptr;
  ASSERT_EQ(g_label_asks.size(), 1u);
  EXPECT_EQ(g_label_asks[0].force, 1);
  EXPECT_EQ(g_label_asks[0].layer_id, 5);
  EXPECT_EQ(g_label_asks[0].resource, entry_);
  EXPECT_EQ(g_label_asks[0].code, 3u);
  EXPECT_FLOAT_EQ(g_label_asks[0].x, 30.0f);
  EXPECT_FLOAT_EQ(g_label_asks[0].y, 30.0f);
  // No unit to convert through: the sample's cells per unit as they are.
  EXPECT_FLOAT_EQ(big->drawn_resolution, 2.5f);
  EXPECT_NE(big->flags & kLabelWanted, 0u);
  EXPECT_EQ(small->flags & kLabelWanted, 0u);
}

// On a globe a block at the frame's edge may have its centre behind the
// horizon (weight -1) while its objects are seen. The object keeps the
// block's seen resolution, not -1, which would refuse its label for good.
TEST_F(VectorRow, ABlockWhoseCentreIsHiddenKeepsTheResolutionItIsSeenAt) {
  vector_store* store = vector_store_of(entry_);
  vector_object* big = make_polygon(store, 3, {{{10, 10}, {50, 10}, {50, 50}, {10, 50}}});
  big->padding_color = object_color{0x3ff, 1.0f, 0.0f};
  big->line_color = object_color{0x3ffu << 20, 1.0f, 0.0f};
  std::vector<std::uint32_t> cells(64 * 64, kNoColor);
  const float rect[4] = {0, 0, 64, 64};
  struct row {
    const char* what;
    float centre;
    float others;
    float kept;
  };
  const row rows[] = {
      {"centre seen", 2.5f, 1.5f, 2.5f},
      {"centre hidden, others seen", -1.0f, 1.5f, 1.5f},
  };
  for (const row& r : rows) {
    draw_request request{};
    request.colours = cells.data();
    request.rect = rect;
    request.mode = 1;
    request.layer_id = 5;
    set_surp(&request.sample, qz_rect{0, 0, 64, 64}, r.others);
    for (int i = 0; i < kSurpPoints; ++i) request.sample.resolutions[i] = r.others;
    request.sample.resolutions[4] = r.centre;
    vector_onmap_label = &record_label_ask;
    ASSERT_TRUE(frame_test::in_task([&] { draw_draw_qz(nullptr, entry_, &request, nullptr); })) << r.what;
    vector_onmap_label = nullptr;
    EXPECT_FLOAT_EQ(big->drawn_resolution, r.kept) << r.what;
  }
}

TEST_F(VectorRow, CheckReportsTheDataFlags) {
  vector_store_of(entry_)->data_flags = 1 | 4;
  check_counters counters{};
  ASSERT_TRUE(frame_test::in_task([&] { check_vector(entry_, &counters, nullptr); }));
  EXPECT_EQ(counters.count[kResourceVector], 1);
  EXPECT_EQ(counters.content[kResourceVector], 5u);
}

}  // namespace
