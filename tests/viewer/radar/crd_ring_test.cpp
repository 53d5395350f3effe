// The coordinate-system ring: node storage and reference counts, the
// 99-node limit and recycling, searches that wait for nodes under
// construction, and URL pairs admitted into the ring.
#include "tests/viewer/radar/radar_test_support.h"

#include "runtime/scheduler/task.h"
#include "tests/viewer/resource/registry/registry_fixture.h"
#include "lang/units/units.h"
#include "viewer/radar/crd_ring.h"
#include "viewer/radar/query_thread.h"
#include "viewer/radar/radar_matrix.h"
#include "viewer/resource/loader/loader.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/resource/routing/routing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using radar_test::in_task;
using radar_test::LStr;

namespace {

struct Ring : ::testing::Test {
  radar* r = nullptr;
  std::int32_t id = 0;
  void SetUp() override {
    radar_test::start();
    ASSERT_TRUE(in_task([&] {
      r = new_radar(nullptr);
      auto* t = new query_thread;
      t->url = LStr("qnp://h/a.crd").c_str();
      rc_insert_q_thread(r, t);
      id = t->id;
      free_query_thread(t);
      r->win_rect[2] = r->win_rect[3] = 100;
      r->win_reso = 10;
    }));
  }
  void TearDown() override { ASSERT_TRUE(in_task([&] { detach_radar(r); })); }
};

radar_text text_of(const std::string& s) { return radar_text(LStr(s).c_str()); }

}  // namespace

TEST_F(Ring, NinetyNineHeldNodesThenTheOldestIdleIsRecycled) {
  ASSERT_TRUE(in_task([&] {
    std::vector<radar_crd*> nodes;
    for (int i = 0; i < kCrdSlots - 1; ++i) {
      radar_crd* n = new_radar_crd(r);
      ASSERT_NE(n, nullptr) << i;
      EXPECT_EQ(n->use, -1);
      n->crd_url = text_of("qnp://h/" + std::to_string(i) + ".crd");
      nodes.push_back(n);
    }
    EXPECT_EQ(crd_live_count(r), kCrdSlots - 1);
    // Every node held: the next one is refused and counted, nothing stops.
    EXPECT_EQ(new_radar_crd(r), nullptr);
    EXPECT_EQ(r->crd_dropped, 1);
    // Two idle nodes; the older one goes first.
    radar_crd* older = nodes[5];
    radar_crd* newer = nodes[10];
    flush_radar_crd(newer);
    flush_radar_crd(older);
    i_lock_task(radar_lock);
    older->reso = 1;
    for (int k = 0; k < kCrdPoints; ++k) crd_points_of(r, older)[k] = {1.0f + k, 2.0f + k};
    for (int k = 0; k < kCrdPoints; ++k) crd_resos_of(r, older)[k] = 3.0f;
    ASSERT_EQ(insert_radar_matrix(r, id, older, 0), 0);
    radar_matrix* cell = older->mtx_links->matrix;
    cell->loaded = 0;
    i_unlock_task(radar_lock, "test");
    radar_crd* recycled = new_radar_crd(r);
    EXPECT_EQ(recycled, older);
    EXPECT_EQ(recycled->use, -1);
    EXPECT_FALSE(recycled->crd_url.has_value());
    EXPECT_EQ(recycled->mtx_links, nullptr);
    EXPECT_EQ(cell->mtx_links, nullptr);
    EXPECT_EQ(cell->loaded, 2 * cell->reso);
    for (int k = 0; k < kCrdPoints; ++k) EXPECT_EQ(crd_resos_of(r, recycled)[k], -1.0f);
    EXPECT_EQ(r->crd_ring[0].next, recycled);  // linked as newest
    EXPECT_EQ(crd_live_count(r), kCrdSlots - 1);
    for (radar_crd* n : nodes) flush_radar_crd(n);
  }));
}

TEST_F(Ring, SearchSkipsOrWaitsForANodeUnderConstruction) {
  radar_crd* building = nullptr;
  radar_crd* found = nullptr;
  bool searched = false;
  ASSERT_TRUE(in_task([&] {
    building = new_radar_crd(r);
    building->crd_url = text_of("qnp://h/b.crd");
    building->object_url = text_of("qnp://h/b.vct");
    EXPECT_EQ(search_radar_crd(r, LStr("qnp://h/b.crd"), nullptr, 0), nullptr);
    struct ctx {
      radar* r;
      radar_crd** found;
      bool* searched;
    };
    static ctx c;
    c = {r, &found, &searched};
    create_task(
        [](void*) {
          *c.found = search_radar_crd(c.r, LStr("qnp://h/b.crd"), LStr("qnp://h/b.vct"), 1);
          *c.searched = true;
        },
        nullptr, 3, "searcher");
    sleep_sec(1);
    EXPECT_FALSE(searched);
    flush_radar_crd(building);  // built
    sleep_sec(1);
    EXPECT_TRUE(searched);
    EXPECT_EQ(found, building);
    EXPECT_EQ(building->use, 1);
    EXPECT_EQ(search_radar_crd(r, LStr("qnp://h/b.crd"), LStr("qnp://h/other.vct"), 1), nullptr);
    flush_radar_crd(building);
    EXPECT_EQ(building->use, 0);
    flush_radar_crd(building);
    EXPECT_EQ(building->use, 0);  // 0 stays 0
  }));
}

namespace {

resource_entry* coordinate_entry(const char* url, qz_rect rect, float visible) {
  registry_test::Url u(url);
  resource_entry* e = search_resource_by_entry(u);
  if (e == nullptr) e = new_resource_entry(kResourceCoordinate, u);
  e->minrect = rect;
  e->visible_low = visible;
  e->flags |= kEntryLoadEnded;
  return e;
}

}  // namespace

// The routing server knows no route.
class no_route : public route_pending {
 public:
  bool ready() override { return true; }
  route_answer wait() override { return route_answer{}; }
};
route_pending* refuse_route(int, const std::u32string&, const std::u32string&, bool) { return new no_route; }

// The server refuses every load: resources not registered here fail.
qn_sexp* refuse(int, const url_t*, qn_sexp*) { return error_msg_at(nullptr, 0x80040503, "test", "refused"); }

TEST_F(Ring, UrlPairsAdmittedIntoTheRing) {
  loader_remote remote = get_loader_remote();
  remote.open = [] { return 0; };
  remote.close = [](int) {};
  remote.send = &refuse;
  set_loader_remote(remote);
  routing_remote routes;
  routes.open = [] { return 0; };
  routes.close = [](int) {};
  routes.send = &refuse_route;
  set_routing_remote(routes);
  ASSERT_TRUE(in_task([&] {
    const char* base = "qnp://127.0.0.1:9/ring/base.crd";
    const char* other = "qnp://127.0.0.1:9/ring/small.crd";
    coordinate_entry(base, {0, 0, 1000, 500}, 0.5f);
    coordinate_entry(other, {10, 20, 30, 40}, 0.5f);
    coordinate_entry("qnp://127.0.0.1:9/ring/tiny.crd", {0, 0, 1, 1}, 0.5f);
    // Without a base URL nothing is admitted.
    EXPECT_EQ(_insert_radar_url(r, id, 0, LStr(base), LStr(base)), -1);
    wlock_base_url(r, "test");
    i_lock_task(radar_lock);
    _set_base_url(r, LStr(base));
    i_unlock_task(radar_lock, "test");
    unlock_base_url(r);
    // An object that does not load; an object smaller than a pixel at its
    // visible resolution (its node stays, unusable).
    EXPECT_EQ(_insert_radar_url(r, id, 0, LStr(base), LStr("qnp://127.0.0.1:9/ring/none.vct")), -5);
    EXPECT_EQ(_insert_radar_url(r, id, 0, LStr(base), LStr("qnp://127.0.0.1:9/ring/tiny.crd")), -6);
    EXPECT_EQ(r->crd_ring[0].next->reso, 0.0f);
    EXPECT_EQ(_insert_radar_url(r, id, 0, LStr(base), LStr("qnp://127.0.0.1:9/ring/tiny.crd")), -2);
    r->flags = 0;
    EXPECT_EQ(_insert_radar_url(r, id, 0, LStr(base), LStr(base)), 0);
    EXPECT_EQ(r->flags & kRadarForcedPass, kRadarForcedPass);
    radar_crd* node = r->crd_ring[0].next;
    ASSERT_NE(node, &r->crd_ring[0]);
    EXPECT_EQ(node->use, 0);
    EXPECT_EQ(node->reso, 0.5f);
    EXPECT_EQ(*node->base_url, text_of(base));
    // The base itself: points in its own coordinates, in table order.
    const qz_point want[kCrdPoints] = {{0, 0}, {1000, 500}, {0, 500}, {1000, 0}, {0, 250}, {500, 0}, {500, 500}, {1000, 250}};
    for (int k = 0; k < kCrdPoints; ++k) {
      EXPECT_EQ(crd_points_of(r, node)[k].x, want[k].x) << k;
      EXPECT_EQ(crd_points_of(r, node)[k].y, want[k].y) << k;
    }
    for (int k = 0; k < 7; ++k) EXPECT_EQ(crd_resos_of(r, node)[k], 0.5f);
    EXPECT_EQ(node->bbox[2], 1000);
    EXPECT_NE(node->mtx_links, nullptr);
    // The same pair again, and another object in the same system.
    EXPECT_EQ(_insert_radar_url(r, id, 0, LStr(base), LStr(base)), 1);
    EXPECT_EQ(_insert_radar_url(r, id, 0, LStr(base), LStr("qnp://127.0.0.1:9/ring/roads.vct")), 2);
    EXPECT_EQ(crd_live_count(r), 2);
    // A system with no route from the base: its node stays unusable, the
    // others are untouched.
    EXPECT_EQ(_insert_radar_url(r, id, 0, LStr(other), LStr(other)), -6);
    EXPECT_EQ(_insert_radar_url(r, id, 0, LStr(other), LStr(other)), -2);
    EXPECT_EQ(crd_live_count(r), 3);
    EXPECT_EQ(_insert_radar_url(r, id, 0, LStr(base), LStr(base)), 1);
    // Resources that do not load.
    EXPECT_EQ(_insert_radar_url(r, id, 0, LStr("qnp://127.0.0.1:9/ring/none.crd"), LStr("qnp://127.0.0.1:9/ring/none.crd")), -4);
    EXPECT_EQ(_insert_radar_url(r, id, 0, LStr(base), LStr("qnp://127.0.0.1:9/ring/none.vct")), 2);
  }));
}

namespace {

// A unit environment like the catalogue's degrees: metres, and the degree
// defined as a length along the equator (no angle at all); with
// with_angles the radian and the angular degree as well.
uenv* length_degrees(bool with_angles) {
  uenv* ue = new_uenv();
  n_new_su(ue, kDimLength, "m", 1, 1);
  n_new_su(ue, kDimLength, "deg", 1, 111319.49079327358);
  if (with_angles) {
    n_new_su(ue, kDimAngle, "rad", 1, 1);
    n_new_su(ue, kDimAngle, "degree", 180, 3.14159265358979323846);
  }
  system_unit_alias(ue);
  return ue;
}

}  // namespace

TEST(CrdLimit, EightHundredPerRadianInTheSystemsOwnUnitOrNone) {
  radar_test::start();
  const double radius_km[2] = {6378.137, 6356.752};
  // 800 per radian is 800 * pi / 180 per degree.
  const double per_degree = 800.0 * 3.14159265358979323846 / 180.0;
  struct row {
    const char* name;
    std::uint32_t geometry;  // topology | distance kind
    bool radius, angles, units;
    const char* unit;
    double expected;
  };
  const row rows[] = {
      // The catalogue's world: its degrees know no radian; the radius does.
      {"globe, degrees as a length", 0x02030000, true, false, true, "deg", per_degree},
      {"globe of one radius", 0x02020000, true, false, true, "deg", per_degree},
      // Units that know angles convert directly, globe or not.
      {"plane in angular degrees", 0x01010000, false, true, true, "degree", per_degree},
      // A plane in metres has no limit, nor a globe without its radius,
      // nor a system without units.
      {"plane in metres", 0x01010000, false, false, true, "m", 0},
      {"globe without a radius", 0x02030000, false, false, true, "deg", 0},
      {"globe of plane distances", 0x02010000, true, false, true, "deg", 0},
      {"no unit environment", 0x02030000, true, false, false, "deg", 0},
  };
  for (const row& t : rows) {
    ASSERT_TRUE(in_task([&] {
      uenv* ue = length_degrees(t.angles);
      int status = 0;
      // The fixture's degree is the equator's length of one degree.
      ASSERT_NEAR(conv_unit(&status, ue, 1.0, LStr("deg"), LStr("m")), 111319.49079327358, 1e-6);
      resource_entry crd{};
      init_resource_entry(&crd, kResourceCoordinate, LStr("qnp://h/w.crd").c_str());
      crd.coordinate.geometry = t.geometry;
      std::vector<double> parameters(radius_km, radius_km + 2);
      crd.coordinate.distance_parameters = t.radius ? parameters.data() : nullptr;
      std::vector<l_char> unit_text;
      for (const char* p = t.unit; *p != 0; ++p) unit_text.push_back(static_cast<unsigned char>(*p));
      unit_text.push_back(0);
      crd.unit.unit = unit_text.data();
      crd.unit.unit_env = t.units ? ue : nullptr;
      EXPECT_NEAR(crd_limit_reso(&crd), t.expected, 1e-4) << t.name;
      crd.coordinate.distance_parameters = nullptr;
      crd.unit.unit = nullptr;
      crd.unit.unit_env = nullptr;
      free_resource_entry(&crd);
    }));
  }
}
