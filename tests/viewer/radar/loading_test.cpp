// The loading task: the loading floor, the ranges a cell asks for given
// what it and its ancestors loaded, the marks propagated in the tree, and
// the task on the virtual clock (a view loaded once, the end after 5 s).
#include "tests/viewer/radar/radar_test_support.h"

#include "viewer/radar/crd_ring.h"
#include "viewer/radar/loading/loading.h"
#include "viewer/radar/loading/min_route.h"
#include "viewer/radar/query_thread.h"
#include "viewer/radar/radar_matrix.h"

#include <gtest/gtest.h>

#include <vector>

using radar_test::in_task;
using radar_test::LStr;

namespace {

struct asked {
  float rect[4];
  float lo, hi;
};
std::vector<asked> requests;
void record(radar*, std::int32_t, const float* rect, float lo, float hi) {
  requests.push_back({{rect[0], rect[1], rect[2], rect[3]}, lo, hi});
}

void cell_at(radar_matrix* m, float reso, float loaded, float x0, float y0, float x1, float y1) {
  m->reso = reso;
  m->loaded = loaded;
  set_mx_rect(m, x0, y0, (x0 + x1) / 2, (y0 + y1) / 2, x1, y1);
}

}  // namespace

TEST(Loading, FloorIsTheLargestHalvingBelowTheLimit) {
  const struct {
    float first, x, w, floor;
  } rows[] = {
      {4, 8, 1000, 0.0078125f},  // 4 / 2^9, the first value below 0.008
      {4, 8000, 1000, 4},        // already below 8
      {1, 1, 1, 0.5f},
      {0, 8, 1000, 0},           // never halved for ever
      {1, 0, 1000, 1.0f / 18446744073709551616.0f},  // at most 64 halvings
  };
  for (const auto& r : rows) EXPECT_FLOAT_EQ(loading_floor(r.first, r.x, r.w), r.floor) << r.first << " " << r.x;
}

TEST(Loading, CellAsksOnlyWhatItAndItsAncestorsHaveNotLoaded) {
  radar_test::start();
  set_loading_lump(&record);
  struct row {
    const char* what;
    float cell_loaded;
    float parent_loaded;  // the parent's reso is 0.5: 1 means nothing loaded
    float a;
    std::vector<float> range;  // lo, hi asked, empty for none
    float after;
  };
  const std::vector<row> rows = {
      {"loaded already", 0.5f, 1, 0.5f, {}, 0.5f},
      {"nothing above", 2, 1, 0.5f, {0.5f, 2}, 0.5f},
      {"parent loaded deeper", 2, 0.25f, 0.5f, {1, 2}, 0.25f},
      {"parent loaded less deep", 2, 0.75f, 0.5f, {0.5f, 2}, 0.5f},
  };
  ASSERT_TRUE(in_task([&] {
    for (const row& rw : rows) {
      requests.clear();
      radar_matrix parent, cell;
      cell_at(&parent, 0.5f, rw.parent_loaded, 0, 0, 8, 8);
      cell_at(&cell, 1, rw.cell_loaded, 0, 0, 4, 4);
      cell.parent = &parent;
      parent.children[0] = &cell;
      EXPECT_EQ(_loading_cube(nullptr, 1, 0, &cell, rw.a, 2), 0);
      if (rw.range.empty()) {
        EXPECT_TRUE(requests.empty()) << rw.what;
      } else {
        ASSERT_EQ(requests.size(), 1u) << rw.what;
        EXPECT_FLOAT_EQ(requests[0].lo, rw.range[0]) << rw.what;
        EXPECT_FLOAT_EQ(requests[0].hi, rw.range[1]) << rw.what;
        EXPECT_FLOAT_EQ(requests[0].rect[2], 4) << rw.what;
      }
      EXPECT_FLOAT_EQ(cell.loaded, rw.after) << rw.what;
    }
  }));
  set_loading_lump(nullptr);
}

// A parent whose four children all loaded deeper takes the coarsest of
// their marks.
TEST(Loading, MarksPropagateToAParentOfFourLoadedChildren) {
  radar_test::start();
  ASSERT_TRUE(in_task([&] {
    radar_matrix parent, kids[4];
    cell_at(&parent, 0.5f, 1, 0, 0, 8, 8);
    const float marks[4] = {0.5f, 0.25f, 0.75f, 0.5f};
    for (int k = 0; k < 4; ++k) {
      cell_at(&kids[k], 1, marks[k], 0, 0, 4, 4);
      kids[k].parent = &parent;
      parent.children[k] = &kids[k];
    }
    turning_loaded_reso(&kids[0]);
    EXPECT_FLOAT_EQ(parent.loaded, 0.75f);
    parent.children[3] = nullptr;
    parent.loaded = 1;
    turning_loaded_reso(&kids[0]);
    EXPECT_FLOAT_EQ(parent.loaded, 1);  // a missing child: left alone
  }));
}

// The task loads a view once, sends nothing for the same view again, and
// ends 5 seconds after its last request.
TEST(Loading, SameViewSendsNothingAndTheTaskEndsAfterFiveSeconds) {
  radar_test::start();
  set_loading_lump(&record);
  requests.clear();
  radar* r = nullptr;
  ASSERT_TRUE(in_task([&] {
    r = new_radar(nullptr);
    radar_status(r, kRadarRunning);
    auto* t = new query_thread;
    t->flags = kQueryActive;
    t->url = radar_text(LStr("qnp://h/a.crd").c_str());
    rc_insert_q_thread(r, t);
    free_query_thread(t);
    wlock_base_url(r, "test");
    _set_base_url(r, LStr("qnp://h/a.crd").c_str());
    unlock_base_url(r);
    i_lock_task(radar_lock);
    const float view[4] = {0, 0, 100, 100};
    for (int k = 0; k < 4; ++k) r->win_rect[k] = view[k];
    r->win_reso = 4;
    r->flags &= static_cast<std::uint8_t>(~kRadarReloadQuery);
    _wakeup_loading_task(r);
    i_unlock_task(radar_lock, "test");
  }));
  radar_test::run_for_seconds(1);
  const size_t first = requests.size();
  EXPECT_GT(first, 0u);
  ASSERT_TRUE(in_task([&] {
    i_lock_task(radar_lock);
    _wakeup_loading_task(r);
    i_unlock_task(radar_lock, "test");
  }));
  radar_test::run_for_seconds(1);
  EXPECT_EQ(requests.size(), first);
  EXPECT_EQ(r->load_tasks, 1);
  radar_test::run_for_seconds(6);
  EXPECT_EQ(r->load_tasks, 0);
  EXPECT_EQ(r->load_running, 0);
  ASSERT_TRUE(in_task([&] { detach_radar(r); }));
  radar_test::run_for_seconds(3);
  set_loading_lump(nullptr);
}

// The min-route task without stale nodes sleeps and ends 5 seconds after
// its last request; a node without resolution is discarded by a rebuild.
TEST(MinRoute, IdleTaskEndsAfterFiveSecondsAndEmptyNodesGo) {
  radar_test::start();
  radar* r = nullptr;
  ASSERT_TRUE(in_task([&] {
    r = new_radar(nullptr);
    radar_status(r, kRadarRunning);
    i_lock_task(radar_lock);
    radar_crd* node = _new_radar_crd(r);
    ASSERT_NE(node, nullptr);
    node->reso = 0;
    _flush_radar_crd(node);
    EXPECT_EQ(crd_live_count(r), 1);
    i_unlock_task(radar_lock, "test");
    EXPECT_EQ(min_route_radar(r, 0), 0);
    EXPECT_EQ(crd_live_count(r), 0);
    EXPECT_EQ(min_route_radar_pre_handle(r), 0);
    wakeup_min_route_task(r);
  }));
  radar_test::run_for_seconds(1);
  EXPECT_EQ(r->route_tasks, 1);
  radar_test::run_for_seconds(6);
  EXPECT_EQ(r->route_tasks, 0);
  EXPECT_EQ(r->route_running, 0);
  ASSERT_TRUE(in_task([&] { detach_radar(r); }));
  radar_test::run_for_seconds(3);
}
