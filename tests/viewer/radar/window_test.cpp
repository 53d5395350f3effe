// Window management: the candidates of the view weighed from the finest
// down, the ages of layers without a candidate, the base chosen by a base
// lock or by priority, views that give no choice, the base change of
// remake_cache and the task's life on the virtual clock.
#include "tests/viewer/radar/radar_test_support.h"

#include "tests/viewer/frame/frame_test_support.h"
#include "viewer/frame/frame.h"
#include "viewer/frame/gesture/lookups.h"
#include "viewer/radar/crd_ring.h"
#include "viewer/radar/loading/loading.h"
#include "viewer/radar/query_thread.h"
#include "viewer/radar/radar_internal.h"
#include "viewer/radar/radar_matrix.h"
#include "viewer/radar/window/win_tree.h"
#include "viewer/radar/window/window.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using radar_test::LStr;
using radar_test::utf8;

namespace {

constexpr std::uint32_t kPlane = 0x01000000;
constexpr char kBase[] = "http://h/d/p.crd";

void ask_nothing(radar*, std::int32_t, const float*, float, float) {}

void set_base(radar* r, const char* url) {
  wlock_base_url(r, "test");
  i_lock_task(radar_lock);
  _set_base_url(r, url != nullptr ? LStr(url).c_str() : nullptr);
  i_unlock_task(radar_lock, "test");
  unlock_base_url(r);
}

std::int32_t new_thread(radar* r) {
  auto* t = new query_thread;
  t->url = LStr(kBase).c_str();
  t->flags = t->mask = kQueryActive;
  rc_insert_q_thread(r, t);
  const std::int32_t id = t->id;
  free_query_thread(t);
  return id;
}

// A candidate node of the coordinate system url at resolution reso over
// the rectangle, filed under the thread, with a bibliography so that the
// same-meta heuristic keeps it.
radar_crd* candidate(radar* r, std::int32_t qt, resource_entry* res, float reso, const float* box) {
  i_lock_task(radar_lock);
  radar_crd* node = _new_radar_crd(r);
  node->crd_url = radar_text(get_url_str2(&res->entry_url));
  node->object_url = node->crd_url;
  node->crd_res = res;
  node->crd_bibs = new_bib_entry(0, LStr("ns").c_str(), LStr("property").c_str(), nullptr, LStr("coast").c_str());
  node->reso = reso;
  for (int k = 0; k < 4; ++k) node->bbox[k] = box[k];
  for (int k = 0; k < kCrdPoints; ++k) crd_resos_of(r, node)[k] = reso;
  _file_radar_node(r, _search_q_thread(r, qt), node, box, reso);
  _flush_radar_crd(node);
  i_unlock_task(radar_lock, "test");
  return node;
}

std::map<std::string, int> states_of(const win_tree& tree) {
  std::map<std::string, int> out;
  for (const win_entry* e : tree.entries) out[utf8(e->key.c_str())] = e->state();
  return out;
}

}  // namespace

TEST(Window, TheFinestFiveCandidatesAreKeptAndTheSixthDropped) {
  radar_test::start();
  set_loading_lump(&ask_nothing);
  std::vector<std::unique_ptr<frame_test::Coordinate>> systems;
  for (int i = 1; i <= 6; ++i) {
    const std::string url = "http://h/d/c" + std::to_string(i) + ".crd";
    systems.push_back(std::make_unique<frame_test::Coordinate>(url.c_str(), kPlane));
    systems.back()->get()->coordinate.weight = 1.0f;
    systems.back()->get()->flags |= kEntryIndicateOn;
  }
  const struct {
    int candidates;
    int merge;  // what the merge answers: -1 enough weight
    float weight;
    std::map<std::string, int> states;
  } rows[] = {
      {6, -1, 5.0f,
       {{"http://h/d/c1.crd", kWinNothing}, {"http://h/d/c2.crd", kWinInsert}, {"http://h/d/c3.crd", kWinInsert},
        {"http://h/d/c4.crd", kWinInsert}, {"http://h/d/c5.crd", kWinInsert}, {"http://h/d/c6.crd", kWinInsert}}},
      {5, -1, 5.0f,
       {{"http://h/d/c1.crd", kWinInsert}, {"http://h/d/c2.crd", kWinInsert}, {"http://h/d/c3.crd", kWinInsert},
        {"http://h/d/c4.crd", kWinInsert}, {"http://h/d/c5.crd", kWinInsert}}},
      {4, 0, 4.0f,
       {{"http://h/d/c1.crd", kWinInsert}, {"http://h/d/c2.crd", kWinInsert}, {"http://h/d/c3.crd", kWinInsert},
        {"http://h/d/c4.crd", kWinInsert}}},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(radar_test::in_task([&] {
      radar* r = new_radar(nullptr);
      set_base(r, kBase);
      const std::int32_t qt = new_thread(r);
      const float box[4] = {0, 0, 100, 100};
      // Coarsest first: c1 has resolution 1, c6 resolution 6.
      std::vector<radar_crd*> nodes;
      for (int i = 0; i < row.candidates; ++i)
        nodes.push_back(candidate(r, qt, systems[i]->get(), static_cast<float>(i + 1), box));
      win_tree tree;
      const float view[4] = {10, 10, 60, 60};
      i_lock_task(radar_lock);
      rml* cells = nullptr;
      // The cells of every resolution down to the coarsest node.
      for (float a = 8; a >= 0.5f; a *= 0.5f) cells = append_rml(cells, _get_radar_matrix_all(r, a, view, 0));
      float weight = 0;
      EXPECT_EQ(_cmp_cache_wf(r, &tree, cells, view, &weight, 8), row.merge) << row.candidates;
      _free_radar_matrix_list(cells);
      EXPECT_FLOAT_EQ(weight, row.weight) << row.candidates;
      EXPECT_EQ(states_of(tree), row.states) << row.candidates;
      // One reference per entry with a node, given back at the end.
      for (radar_crd* n : nodes) EXPECT_EQ(n->use, 1);
      free_crd_lock(&tree);
      for (radar_crd* n : nodes) EXPECT_EQ(n->use, 0);
      i_unlock_task(radar_lock, "test");
      detach_radar(r);
    }));
  }
  radar_test::run_for_seconds(2);
  set_loading_lump(nullptr);
}

TEST(Window, MergeSkipsNodesApartCoarserThanTheViewOrSwitchedOffAndKeepsACandidatesLayer) {
  radar_test::start();
  frame_test::Coordinate on("http://h/d/on.crd", kPlane), off("http://h/d/off.crd", kPlane),
      fine("http://h/d/fine.crd", kPlane), apart("http://h/d/apart.crd", kPlane);
  for (auto* c : {&on, &off, &fine, &apart}) c->get()->coordinate.weight = 0.5f;
  off.get()->flags &= ~(kEntryIndicateOn | kEntryIndicateAuto);
  on.get()->flags = (on.get()->flags & ~kEntryIndicateOn) | kEntryIndicateAuto;
  fine.get()->flags |= kEntryIndicateOn;
  apart.get()->flags |= kEntryIndicateOn;
  ASSERT_TRUE(radar_test::in_task([&] {
    radar* r = new_radar(nullptr);
    set_base(r, kBase);
    const std::int32_t qt = new_thread(r);
    const float box[4] = {0, 0, 100, 100}, far[4] = {500, 500, 600, 600};
    candidate(r, qt, on.get(), 2, box);
    candidate(r, qt, off.get(), 2, box);
    candidate(r, qt, fine.get(), 16, box);  // finer than the view
    candidate(r, qt, apart.get(), 2, far);
    win_tree tree;
    // An old layer of "on": the candidate keeps it.
    auto* old = new win_entry;
    old->r = r;
    old->layer = 7;
    old->key = LStr("http://h/d/on.crd").c_str();
    old->set_state(kWinDelete);
    tree.add(old);
    const float view[4] = {10, 10, 60, 60};
    i_lock_task(radar_lock);
    rml* cells = nullptr;
    for (float a = 8; a >= 0.5f; a *= 0.5f) cells = append_rml(cells, _get_radar_matrix_all(r, a, view, 0));
    float weight = 0;
    EXPECT_EQ(_cmp_cache_wf(r, &tree, cells, view, &weight, 8), 0);
    _free_radar_matrix_list(cells);
    EXPECT_FLOAT_EQ(weight, 0.5f);
    EXPECT_EQ(states_of(tree), (std::map<std::string, int>{{"http://h/d/on.crd", kWinKeep}}));
    EXPECT_EQ(tree.entries.size(), 1u);
    free_crd_lock(&tree);
    i_unlock_task(radar_lock, "test");
    detach_radar(r);
  }));
  radar_test::run_for_seconds(2);
}

namespace {

// An entry with its own node (not in any ring) for the choice of base.
struct chooser {
  radar r;
  std::vector<std::unique_ptr<radar_crd>> nodes;
  win_tree tree;
  win_entry* add(const char* url, std::int32_t layer, int state, float reso, std::vector<float> box,
                 bool base_lock = false) {
    auto node = std::make_unique<radar_crd>();
    node->reso = reso;
    for (int k = 0; k < 4; ++k) node->bbox[k] = box[k];
    node->crd_url = radar_text(LStr(url).c_str());
    auto* e = new win_entry;
    e->r = &r;
    e->layer = layer;
    e->node = node.get();
    e->key = *node->crd_url;
    e->set_state(static_cast<std::uint8_t>(state));
    if (base_lock) e->flag |= kWinBaseLock;
    nodes.push_back(std::move(node));
    return tree.add(e);
  }
};

std::int32_t chosen_layer(chooser& c, const float* view) {
  win_entry* e = win_choose_base(&c.tree, 4, view);
  return e != nullptr ? e->layer : 0;
}

}  // namespace

TEST(Window, BaseIsTheFinestCoveringCentredLayerUnlessOneHoldsTheBaseLock) {
  const float view[4] = {0, 0, 100, 100};
  const std::vector<float> covers = {-10, -10, 110, 110}, part = {0, 0, 50, 50}, offset = {-10, -10, 130, 110};
  {
    // The finest covering layer wins; a finer one that does not cover
    // the view never does, nor the finest, new entry without a layer.
    chooser c;
    c.add("http://h/a.crd", 1, kWinKeep, 1, covers);
    c.add("http://h/b.crd", 2, kWinKeep, 3, covers);
    c.add("http://h/c.crd", 3, kWinKeep, 9, part);
    c.add("http://h/d.crd", 0, kWinInsert, 5, covers);
    EXPECT_EQ(chosen_layer(c, view), 2);
  }
  {
    // Same resolution: the centred one; equal in everything: the smaller URL.
    chooser c;
    c.add("http://h/a.crd", 1, kWinKeep, 3, offset);
    c.add("http://h/b.crd", 2, kWinKeep, 3, covers);
    EXPECT_EQ(chosen_layer(c, view), 2);
    chooser d;
    d.add("http://h/b.crd", 4, kWinKeep, 3, covers);
    d.add("http://h/a.crd", 5, kWinKeep, 3, covers);
    EXPECT_EQ(chosen_layer(d, view), 5);
  }
  {
    // A base-locked layer wins without priorities, even the coarsest.
    chooser c;
    c.add("http://h/a.crd", 1, kWinKeep, 1, part, /*base_lock=*/true);
    c.add("http://h/b.crd", 2, kWinKeep, 3, covers);
    EXPECT_EQ(chosen_layer(c, view), 1);
    // Marked for deletion it still stops the search: no base is chosen.
    chooser d;
    d.add("http://h/a.crd", 1, kWinDelete, 1, part, /*base_lock=*/true);
    d.add("http://h/b.crd", 2, kWinKeep, 3, covers);
    EXPECT_EQ(chosen_layer(d, view), 0);
  }
}

TEST(Window, TheGlobeIsTheBaseBelowItsLimitResolutionAndThePlaneAboveWhereItCovers) {
  radar_test::start();
  // The catalogue's two systems: the world in degrees, a globe whose limit
  // is 800 per radian, and the Japan plane in metres, without a limit. In
  // each base the nodes carry the geometry the radar gives them there
  // (the world's rectangle mapped into the plane does not cover a view of
  // the whole world, nor does any other system).
  frame_test::Coordinate world("http://h/world/world.crd", 0x02030000, "deg"),
      japan("http://h/japan/jp-tm.crd", 0x01010000);
  struct node_at {
    float reso, limit;
    std::vector<float> box;
  };
  struct row {
    const char* view_name;
    node_at w, j;
    std::vector<float> view;
    float x;
    std::int32_t expected;  // 1 the world's layer, 2 the plane's
  };
  const node_at world_deg{0.01f, 13.9626f, {-180, -90, 180, 90}};
  const node_at japan_deg{0.0972f, 0, {127.05f, 29.85f, 146.95f, 46.18f}};
  const node_at world_m{1e-7f, 1.396e-4f, {-2.773e7f, -1.399e7f, 3.761e6f, 6.021e6f}};
  const node_at japan_m{1e-6f, 0, {-870086, -665363, 870086, 1149971}};
  const row rows[] = {
      // The whole world, 800 x 600 at 2.2 pixels a degree: the globe only.
      {"world, degrees", world_deg, japan_deg, {-180, -135, 180, 135}, 2.222f, 1},
      // Japan at 30 pixels a degree: 26.7 x 20 degrees, wider than the
      // plane's rectangle; the world covers it.
      {"Japan at 30, degrees", world_deg, japan_deg, {123.67f, 26, 150.33f, 46}, 30, 1},
      // Central Japan at 86: the plane covers the view and is finer.
      {"Japan at 86, degrees", world_deg, japan_deg, {130.98f, 32.76f, 143.03f, 39.83f}, 86.49f, 2},
      {"Japan, plane", world_m, japan_m, {-514991, -347032, 515638, 427785}, 7.786e-4f, 2},
      // Zoomed back out with the plane as base: neither covers the view,
      // and the globe's limit gives it the base.
      {"zoomed out, plane", world_m, japan_m, {-2.773e7f, -1.579e7f, 3.761e6f, 7.826e6f}, 2.54e-5f, 1},
  };
  for (const row& t : rows) {
    chooser c;
    win_entry* w = c.add("http://h/world/world.crd", 1, kWinKeep, t.w.reso, t.w.box);
    win_entry* j = c.add("http://h/japan/jp-tm.crd", 2, kWinKeep, t.j.reso, t.j.box);
    w->node->crd_res = world.get();
    w->node->limit_reso = t.w.limit;
    j->node->crd_res = japan.get();
    j->node->limit_reso = t.j.limit;
    win_entry* e = win_choose_base(&c.tree, t.x, t.view.data());
    EXPECT_EQ(e != nullptr ? e->layer : 0, t.expected) << t.view_name;
  }
}

TEST(Window, HeuristicsDropTheCoarseForTheirLimitTheBareAndTheSlaveOfARelation) {
  radar_test::start();
  frame_test::Coordinate limited("http://h/l.crd", kPlane), master("http://h/m.crd", kPlane),
      slave("http://h/s.crd", kPlane);
  limited.get()->visible_low = 1;
  limited.get()->visible_high = 2;
  limited.get()->coordinate.flags = kCoordinateHasVisibleHigh;
  std::vector<l_char> slave_url;
  for (const char* p = "http://h/s.crd"; *p != 0; ++p) slave_url.push_back(static_cast<unsigned char>(*p));
  slave_url.push_back(0);
  master.get()->coordinate.slave = slave_url.data();
  ASSERT_TRUE(radar_test::in_task([&] {
    chooser c;
    const std::vector<float> box = {0, 0, 100, 100};
    // reso 3 x d 2 / V 1 x k 1 = 6 is below the view's 8: too coarse.
    win_entry* l = c.add("http://h/l.crd", 4, kWinKeep, 3, box);
    l->node->crd_res = limited.get();
    win_entry* m = c.add("http://h/m.crd", 0, kWinInsert, 3, box);
    m->node->crd_res = master.get();
    win_entry* s = c.add("http://h/s.crd", 0, kWinInsert, 3, box);
    s->node->crd_res = slave.get();
    win_entry* bare = c.add("http://h/x.crd", 0, kWinInsert, 3, box);
    bib_entry* bib = new_bib_entry(0, LStr("ns").c_str(), LStr("n").c_str(), nullptr, nullptr);
    for (win_entry* e : {l, m, s}) e->node->crd_bibs = bib;
    heuristics_search(&c.tree, 8);
    EXPECT_EQ(l->state(), kWinDelete);
    EXPECT_EQ(m->state(), kWinInsert);
    EXPECT_EQ(s->state(), kWinNothing);
    EXPECT_EQ(bare->state(), kWinNothing);
    EXPECT_EQ(bare->node, nullptr) << "the bare entry gives its node back";
    EXPECT_GE(resolution_width, 1000.0f);
    for (win_entry* e : {l, m, s}) e->node->crd_bibs = nullptr;
    free_bib_list(bib);
    for (auto& n : c.nodes) n->use = 0;
    for (win_entry* e : c.tree.entries) e->node = nullptr;
  }));
  master.get()->coordinate.slave = nullptr;
}

namespace {

struct framed {
  frame_test::Coordinate a{"http://h/d/p.crd", kPlane}, b{"http://h/d/q.crd", kPlane}, c{"http://h/d/s.crd", kPlane};
};

// The layers not being removed, in list order.
std::vector<std::int32_t> live_layers(daviri_flame* f) {
  std::vector<std::int32_t> out;
  frame_status status;
  wf_status(f, &status);
  for (daviri_layer_status* l = status.s.layers; l != nullptr; l = l->next) out.push_back(l->id);
  wf_free_status(&status);
  return out;
}

}  // namespace

TEST(Window, LayersWithoutCandidatesGoAfterTenSecondsUnlessLastBaseOrHeld) {
  radar_test::start();
  set_loading_lump(&ask_nothing);
  framed res;
  const struct {
    const char* what;
    int layers;
    std::uint32_t age;
    bool hold;
    int kept;        // live layers after the pass
    bool base_gone;  // win_manage reports the base marked for deletion
  } rows[] = {
      {"young", 3, 10, false, 3, false},
      {"old", 3, 11, false, 1, true},
      {"old but held", 3, 11, true, 3, true},
      {"old and alone", 1, 11, false, 1, true},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(frame_test::in_task([&] {
      daviri_flame* f = frame_test::open_frame(400, 300);
      const std::int32_t base = frame_test::add_layer(f, res.a.get(), 1.0f, nullptr, 50, 50, 0, 4);
      if (row.layers > 1) frame_test::add_layer(f, res.b.get(), 2.0f);
      if (row.layers > 2) frame_test::add_layer(f, res.c.get(), 3.0f);
      auto* r = static_cast<radar*>(f->radar);
      ASSERT_NE(r, nullptr);
      set_base(r, kBase);
      i_lock_task(radar_lock);
      r->hold = row.hold ? 1 : 0;
      i_unlock_task(radar_lock, "test");
      frame_test::now += row.age;
      std::int32_t new_base = -1;
      const float view[4] = {0, 0, 100, 75};
      const std::int32_t gone = win_manage(r, &new_base, 0, 4, view);
      EXPECT_EQ(gone, row.base_gone ? base : 0) << row.what;
      EXPECT_EQ(new_base, 0) << row.what;
      EXPECT_EQ(static_cast<int>(live_layers(f).size()), row.kept) << row.what;
      EXPECT_EQ(live_layers(f).front(), base) << row.what;
      EXPECT_FLOAT_EQ(r->win_reso, 4) << row.what;
      wf_close(f);
    }));
    frame_test::run_for_seconds(3);
  }
  set_loading_lump(nullptr);
}

TEST(Window, RemakeRefusesTheLastLayerAndTakesOrForgetsTheFramesBase) {
  radar_test::start();
  set_loading_lump(&ask_nothing);
  framed res;
  ASSERT_TRUE(frame_test::in_task([&] {
    daviri_flame* f = frame_test::open_frame(400, 300);
    const std::int32_t only = frame_test::add_layer(f, res.a.get(), 1.0f, nullptr, 50, 50, 0, 4);
    auto* r = static_cast<radar*>(f->radar);
    ASSERT_NE(r, nullptr);
    // Deleting the last layer is refused.
    EXPECT_EQ(remake_cache(r, 0, kRemakeDelete, only, 0), 0);
    EXPECT_EQ(live_layers(f), std::vector<std::int32_t>{only});
    // Kind 1 towards the base already shown does nothing.
    EXPECT_EQ(remake_cache(r, 0, kRemakeBase, 0, only), 0);
    // Without a base URL the radar takes the frame's base.
    ASSERT_FALSE(r->base_url.has_value());
    EXPECT_EQ(remake_cache(r, 0, kRemakeBase, 0, 0), 1);
    ASSERT_TRUE(r->base_url.has_value());
    EXPECT_EQ(utf8(r->base_url->c_str()), kBase);
    // Deleting a layer that is not the last moves the base off it first;
    // the radar follows the frame's new base (no route: it stays).
    const std::int32_t second = frame_test::add_layer(f, res.b.get(), 2.0f);
    EXPECT_EQ(remake_cache(r, 0, kRemakeDelete, second, 0), 1);
    EXPECT_EQ(live_layers(f), std::vector<std::int32_t>{only});
    EXPECT_EQ(utf8(r->base_url->c_str()), kBase);
    wf_close(f);
  }));
  frame_test::run_for_seconds(3);
  set_loading_lump(nullptr);
}

TEST(Window, AViewWithoutAreaOrThatCannotBeMappedGivesNoChoice) {
  radar_test::start();
  ASSERT_TRUE(radar_test::in_task([&] {
    radar* r = new_radar(nullptr);
    set_base(r, kBase);
    const struct {
      float x;
      float view[4];
      bool chosen;
    } rows[] = {{-1.0f, {0, 0, 10, 10}, false}, {4, {5, 0, 5, 10}, false}, {4, {0, 3, 10, 3}, false},
                {4, {0, 0, 10, 10}, true}};
    for (const auto& row : rows) {
      r->win_reso = 0;
      std::int32_t new_base = -1;
      EXPECT_EQ(win_manage_view(r, &new_base, 0, row.x, row.view), 0);
      EXPECT_EQ(new_base, 0);
      // A pass that ran leaves the view it worked on.
      EXPECT_FLOAT_EQ(r->win_reso, row.chosen ? row.x : 0) << row.x << " " << row.view[0];
    }
    detach_radar(r);
  }));
  radar_test::run_for_seconds(2);
}

TEST(Window, OneTaskPerRunningRadarEndingTwoSecondsAfterTheLastRequest) {
  radar_test::start();
  set_loading_lump(&ask_nothing);
  radar* r = nullptr;
  ASSERT_TRUE(radar_test::in_task([&] {
    r = new_radar(nullptr);
    wakeup_win_manage(r);  // not running: nothing starts
    EXPECT_EQ(r->win_tasks, 0);
    radar_status(r, kRadarRunning);
    wakeup_win_manage(r);
    wakeup_win_manage(r);
    EXPECT_EQ(r->win_tasks, 1);
  }));
  // The timer wheel turns once a second: the 2 s run out between 1 and 2 s
  // from now.
  radar_test::run_for_seconds(0.9);
  EXPECT_EQ(r->win_tasks, 1);
  radar_test::run_for_seconds(1.2);
  EXPECT_EQ(r->win_tasks, 0);
  EXPECT_EQ(r->win_running, 0);
  ASSERT_TRUE(radar_test::in_task([&] { detach_radar(r); }));
  radar_test::run_for_seconds(7);
  set_loading_lump(nullptr);
}
