// The tile quadtree: geometry, wanting tiles, choosing the next tile,
// request lists, the purge and the tile ids.
#include "viewer/frame/tiles/dm_points.h"
#include "viewer/frame/tiles/dm_resource.h"

#include "host/stream.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/resource/sandbox/data_env.h"
#include "viewer/frame/tiles/draw_matrix.h"

#include "tests/lang/eval/qn_eval_support.h"
#include "tests/viewer/resource/resource_test_support.h"
#include "viewer/resource/vector/pdb_lock.h"
#include "viewer/resource/vector/draw_qz.h"
#include "viewer/vector/trailer_polygons.h"
#include "viewer/vector/vector_object.h"
#include "viewer/vector/vector_resource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using keldar_test::TestEntry;

namespace {

// A ring of its own for each test; every tile it made is freed at the end.
class DrawMatrixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dm_h.next = dm_h.previous = &dm_h;
    dm_nos = 0;
    base_mem_ = obj_mem_size();
    set_ac_time_for_test(100);
  }
  void TearDown() override {
    for (auto& e : entries_) {
      free_resource_dm(e->get());
      drop_dm_resource(e->get());
    }
    EXPECT_EQ(dm_nos, 0);
    EXPECT_EQ(obj_mem_size(), base_mem_);
  }
  // A kind-2 resource over the rectangle with the pitch table of `levels`
  // levels (set_pp_tiles).
  resource_entry* pyramid(int levels, const qz_rect& rect, double resolution = 1e6) {
    entries_.push_back(std::make_unique<TestEntry>(kResourceVector));
    resource_entry* e = entries_.back()->get();
    e->minrect = rect;
    e->vector.kind = kVectorPp;
    EXPECT_EQ(set_pp_tiles(&e->vector, levels, resolution, rect), nullptr);
    return e;
  }
  // A kind-3 resource whose finest pitch is `pitch`.
  resource_entry* tiled(double pitch, const qz_rect& rect) {
    entries_.push_back(std::make_unique<TestEntry>(kResourceVector));
    resource_entry* e = entries_.back()->get();
    e->minrect = rect;
    e->vector.kind = kVectorTil;
    bool fx = false, fy = false;
    EXPECT_EQ(set_til_tiles(&e->vector, pitch, pitch, 1e6, rect, &fx, &fy), nullptr);
    return e;
  }
  std::vector<draw_matrix*> wanted() {
    std::vector<draw_matrix*> out;
    for (draw_matrix* t = dm_h.next; t != &dm_h; t = t->next)
      if (t->flags & kDmWanted) out.push_back(t);
    return out;
  }
  std::vector<std::unique_ptr<TestEntry>> entries_;
  std::int64_t base_mem_ = 0;
};

const qz_rect kWorld{-180, -90, 180, 90};

TEST_F(DrawMatrixTest, RootCoversTheRectangleAndChildrenHalveIt) {
  resource_entry* pp = pyramid(3, kWorld);
  // The pyramid's top pitch covers half the rectangle: its root is one
  // level above, holding no data, marked loaded.
  EXPECT_EQ(root_level(pp->vector, pp->minrect), 3);
  resource_entry* til = tiled(10, kWorld);
  EXPECT_EQ(root_level(til->vector, til->minrect), til->vector.levels - 1);
  std::int32_t count = 0;
  digging_matrix(&count, 7, pp, qz_rect{100, 10, 101, 11}, 0);
  EXPECT_EQ(count, 1);
  draw_matrix* root = dm_resource_of(pp)->root;
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->flags, kDmLoaded);
  EXPECT_EQ(dm_nos, 4);  // root, levels 2, 1, 0
  draw_matrix* leaf = wanted().at(0);
  EXPECT_EQ(leaf->level, 0);
  EXPECT_EQ(leaf->requester, 7);
  const qz_rect r = dm_rect(leaf);
  EXPECT_LE(r.x0, 100.0f);
  EXPECT_GE(r.x1, 101.0f);
  EXPECT_FLOAT_EQ(r.x1 - r.x0, pp->vector.pitches[0].x);
  // The leaf is its parent's child slot j + 2i.
  draw_matrix* parent = leaf->parent;
  const int i = leaf->ix - 2 * parent->ix, j = leaf->iy - 2 * parent->iy;
  EXPECT_EQ(parent->children[j + 2 * i], leaf);
  EXPECT_EQ(leaf->parent_slot, &parent->children[j + 2 * i]);
  EXPECT_EQ(get_dm_of_position(pp, 0, 100.5f, 10.5f), leaf);
  EXPECT_EQ(get_dm(pp, 0, 100.5f, 10.5f), leaf);
  EXPECT_EQ(get_dm_of_position(pp, 0, -100.0f, -10.0f), nullptr);  // never made
  EXPECT_EQ(obj_mem_size() - base_mem_, 4 * kDrawMatrixBytes);
}

TEST_F(DrawMatrixTest, WantingMarksOnlyTilesNotLoadedAndRefreshesTheRing) {
  resource_entry* pp = pyramid(3, kWorld);
  std::int32_t count = 0;
  digging_matrix(&count, 1, pp, kWorld, 1);
  const int level1 = count;
  EXPECT_GT(level1, 1);
  for (draw_matrix* t : wanted()) t->flags = kDmLoaded;
  count = 0;
  digging_matrix(&count, 1, pp, kWorld, 1);
  EXPECT_EQ(count, 0) << "loaded tiles are not wanted again";
  // The tiles a draw passes go to the front of the ring.
  set_ac_time_for_test(200);
  count = 0;
  digging_matrix(&count, 1, pp, qz_rect{0, 0, 1, 1}, 1);
  EXPECT_EQ(dm_h.next->access_time, 200);
}

TEST_F(DrawMatrixTest, FreeDmFreesSubtreesAndClearsTheParentSlot) {
  resource_entry* til = tiled(10, kWorld);
  std::int32_t count = 0;
  digging_matrix(&count, 1, til, qz_rect{0, 0, 30, 30}, 0);
  const std::int32_t before = dm_nos;
  draw_matrix* root = dm_resource_of(til)->root;
  draw_matrix* child = nullptr;
  for (draw_matrix* c : root->children)
    if (c != nullptr) child = c;
  ASSERT_NE(child, nullptr);
  std::int32_t subtree = 0;
  std::vector<draw_matrix*> stack{child};
  while (!stack.empty()) {
    draw_matrix* t = stack.back();
    stack.pop_back();
    ++subtree;
    for (draw_matrix* c : t->children)
      if (c != nullptr) stack.push_back(c);
  }
  free_dm(child);
  EXPECT_EQ(dm_nos, before - subtree);
  for (draw_matrix* c : root->children) EXPECT_NE(c, child);
}

TEST_F(DrawMatrixTest, StaleTilesLoseTheirWantAndFastServersGoFirst) {
  resource_entry* a = pyramid(3, kWorld);
  resource_entry* b = pyramid(3, kWorld);
  std::int32_t count = 0;
  digging_matrix(&count, 1, a, qz_rect{0, 0, 1, 1}, 0);
  digging_matrix(&count, 1, b, qz_rect{0, 0, 1, 1}, 0);
  draw_matrix* tile_b = dm_h.next;  // b's leaf was wanted last
  while (tile_b->level != 0) tile_b = tile_b->next;
  // Server of a slow, b unknown: b's tile although a's is older.
  auto speed = [&](const draw_matrix* t) { return t->resource == a ? 2 : 0; };
  EXPECT_EQ(get_next_dm2(speed)->resource, b);
  auto slow = [](const draw_matrix*) { return 2; };
  EXPECT_EQ(get_next_dm2(slow), nullptr);
  EXPECT_NE(get_next_dm(slow), nullptr) << "slow servers are still served by get_next_dm1";
  // Past the spiral count the tiles are stale: their wanted flags go.
  dm_resource_of(a)->draw_counter += dm_spiral() + 3;
  dm_resource_of(b)->draw_counter += dm_spiral() + 3;
  EXPECT_EQ(get_next_dm(speed), nullptr);
  EXPECT_TRUE(wanted().empty());
}

// With the frames' spiral count as the source, a wanted tile stays fresh
// for that many draws and 2 more, whatever the fixed count says; without
// it the fixed count holds.
TEST_F(DrawMatrixTest, FreshnessFollowsTheFramesSpiralCount) {
  const std::int32_t* saved_source = dm_spiral_source;
  struct row {
    bool with_source;
    std::int32_t spiral, draws_after;
    bool fresh;
  } rows[] = {{true, 12, 13, true},  {true, 12, 14, false}, {true, 0, 1, true},   {true, 0, 2, false},
              {false, 12, 5, true},  {false, 12, 6, false}};
  for (const row& r : rows) {
    resource_entry* res = pyramid(3, kWorld);
    std::int32_t spiral = r.spiral;
    dm_spiral_source = r.with_source ? &spiral : nullptr;
    std::int32_t count = 0;
    digging_matrix(&count, 1, res, qz_rect{-170, -80, -169, -79}, 0);
    std::vector<draw_matrix*> w;
    for (draw_matrix* t : wanted())
      if (t->resource == res) w.push_back(t);
    ASSERT_EQ(w.size(), 1u);
    dm_resource_of(res)->draw_counter += r.draws_after;
    EXPECT_EQ(dm_fresh(w[0]), r.fresh) << r.with_source << " " << r.spiral << " " << r.draws_after;
  }
  dm_spiral_source = saved_source;
}

TEST_F(DrawMatrixTest, GetNextDm1PrefersNoEstimateThenTheSmallestThenTheReplacementRule) {
  resource_entry* coarse = pyramid(3, kWorld);
  resource_entry* fine = pyramid(3, kWorld);
  std::int32_t count = 0;
  digging_matrix(&count, 1, coarse, qz_rect{-170, -80, -169, -79}, 0);
  digging_matrix(&count, 1, coarse, qz_rect{170, 80, 171, 81}, 0);
  std::vector<draw_matrix*> w = wanted();
  ASSERT_EQ(w.size(), 2u);
  w[0]->estimated_seconds = 9;
  w[1]->estimated_seconds = 4;
  EXPECT_EQ(get_next_dm1(), w[1]);
  w[1]->estimated_seconds = 0;
  EXPECT_EQ(get_next_dm1(), w[1]);
  // A first resolution limit: a tile of another resource whose limit is
  // not at least it, within 2 estimated seconds, replaces the choice.
  w[1]->estimated_seconds = 5;
  w[0]->estimated_seconds = 5;
  digging_matrix(&count, 1, fine, qz_rect{10, 10, 11, 11}, 0);
  draw_matrix* fine_tile = wanted().at(0);
  ASSERT_EQ(fine_tile->resource, fine);
  fine_tile->estimated_seconds = 7;
  dm_resource_of(coarse)->first_resolution_limit = 50;
  dm_resource_of(fine)->first_resolution_limit = 10;
  draw_matrix* chosen = get_next_dm1();
  EXPECT_EQ(chosen, fine_tile) << "5 + 2 >= 7";
  fine_tile->estimated_seconds = 8;
  EXPECT_EQ(get_next_dm1()->resource, coarse) << "8 is beyond 5 + 2";
}

TEST_F(DrawMatrixTest, RequestListsTakeCompletedAncestorsAndStayWithinTheirArray) {
  resource_entry* pp = pyramid(3, kWorld);
  std::int32_t count = 0;
  // All four children of one level-1 tile, and that tile's parent chain.
  digging_matrix(&count, 1, pp, qz_rect{0, 0, 1, 1}, 0);
  draw_matrix* leaf = wanted().at(0);
  draw_matrix* parent = leaf->parent;
  for (int s = 0; s < 4; ++s)
    if (parent->children[s] == nullptr) parent->children[s] = new_draw_matrix(1, pp, parent, s / 2, s % 2);
  for (draw_matrix* c : parent->children)
    if (c != leaf) c->flags = kDmLoaded;
  dm_request_list list;
  ASSERT_TRUE(_list_request(leaf, &list));
  EXPECT_EQ(list.tiles[0], leaf);
  EXPECT_EQ(list.count, 2) << "the leaf and its completed parent";
  EXPECT_EQ(list.tiles[1], parent);
  EXPECT_EQ(list.top_level, 2) << "the grandparent is fetched too, not listed";
  EXPECT_TRUE(leaf->flags & kDmLoaded);
  EXPECT_FALSE(leaf->flags & kDmWanted);
  _unlist_request(list);
  EXPECT_FALSE(leaf->flags & kDmLoaded);
  EXPECT_FALSE(parent->flags & kDmLoaded);
}

TEST_F(DrawMatrixTest, ARequestListOfThirtyTwoCompletedLevelsIsBoundedByItsArray) {
  // 32 levels, every ancestor complete: the list ends at its 35 slots
  // whatever the depth (the walk stops rather than writing past them).
  resource_entry* deep = tiled(1.0 / (1 << 30), qz_rect{0, 0, 1, 1});
  ASSERT_GE(deep->vector.levels, 31);
  std::int32_t count = 0;
  digging_matrix(&count, 1, deep, qz_rect{0.25f, 0.25f, 0.25f, 0.25f}, 0);
  draw_matrix* leaf = wanted().at(0);
  for (draw_matrix* t = leaf; t->parent != nullptr; t = t->parent)
    for (int s = 0; s < 4; ++s) {
      if (t->parent->children[s] == nullptr) t->parent->children[s] = new_draw_matrix(1, deep, t->parent, s / 2, s % 2);
      if (t->parent->children[s] != t) t->parent->children[s]->flags = kDmLoaded;
    }
  dm_request_list list;
  ASSERT_TRUE(_list_request(leaf, &list));
  EXPECT_LE(list.count, kMaxRequestTiles);
  EXPECT_EQ(list.count, deep->vector.levels) << "the leaf and every ancestor fit";
}

TEST_F(DrawMatrixTest, TilesOutsideTheMinimumRectangleAreListedWithoutARequest) {
  resource_entry* pp = pyramid(3, qz_rect{0, 0, 10, 10});
  std::int32_t count = 0;
  // The grid starts 1% left of the rectangle: a tile there lies outside.
  digging_matrix(&count, 1, pp, qz_rect{-0.09f, 5, -0.09f, 5}, 0);
  draw_matrix* leaf = wanted().at(0);
  const qz_rect r = dm_rect(leaf);
  dm_request_list list;
  if (r.x1 < 0) {
    EXPECT_FALSE(_list_request(leaf, &list));
    EXPECT_TRUE(leaf->flags & kDmLoaded) << "marked loaded, never asked for";
  } else {
    EXPECT_TRUE(_list_request(leaf, &list));  // the tile reaches into the rectangle
    EXPECT_GE(list.rect.x0, 0.0f);
  }
}

TEST_F(DrawMatrixTest, ThePurgeDiscardsLeastRecentlyWantedLeavesToThreeQuarters) {
  resource_entry* til = tiled(10, kWorld);
  std::int32_t count = 0;
  std::vector<draw_matrix*> leaves;
  for (int k = 0; k < 12; ++k) {
    set_ac_time_for_test(100 + k);
    digging_matrix(&count, 1, til, qz_rect{-175.0f + 30 * k, 5, -175.0f + 30 * k, 5}, 0);
    leaves.push_back(wanted().front());
    leaves.back()->flags = kDmLoaded;
  }
  const std::int32_t before = dm_nos;
  const std::int32_t target = dm_scan_target(before);
  EXPECT_EQ(target, before * 3 / 4);
  std::vector<draw_matrix*> dropped;
  dm_discard_to(target, [&](draw_matrix* t) {
    dropped.push_back(t);
    return true;
  });
  EXPECT_EQ(dm_nos, target);
  ASSERT_FALSE(dropped.empty());
  // The oldest leaf went first; the newest stays.
  EXPECT_EQ(dropped.front(), leaves.front());
  EXPECT_NE(get_dm_of_position(til, 0, -175.0f + 30 * 11, 5), nullptr);
  EXPECT_EQ(get_dm_of_position(til, 0, -175.0f, 5), nullptr);
  // The next view wants only what went.
  count = 0;
  for (int k = 0; k < 12; ++k) digging_matrix(&count, 1, til, qz_rect{-175.0f + 30 * k, 5, -175.0f + 30 * k, 5}, 0);
  EXPECT_EQ(count, static_cast<std::int32_t>(wanted().size()));
  EXPECT_LE(count, static_cast<std::int32_t>(dropped.size()));
  EXPECT_GT(count, 0);
}

TEST_F(DrawMatrixTest, APurgeWithNoLeafLeftDiscardsNothing) {
  resource_entry* til = tiled(10, kWorld);
  std::int32_t count = 0;
  digging_matrix(&count, 1, til, qz_rect{0, 0, 0, 0}, til->vector.levels - 1);  // the root only
  EXPECT_EQ(dm_nos, 1);
  EXPECT_EQ(dm_discard_to(0, nullptr), 0) << "a root is never discarded";
  EXPECT_EQ(dm_nos, 1);
  // An empty ring.
  free_resource_dm(til);
  EXPECT_EQ(dm_discard_to(-1, nullptr), 0);
}

// One long point list record of a trailer: the polygon's points with the
// level range level..level, big-endian as the server sends them.
struct trailer_point {
  std::uint32_t id;
  float x, y;
};
void put32(std::string* out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(v >> shift & 0xff));
}
void putf(std::string* out, float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  put32(out, bits);
}
std::string point_record(std::uint32_t code, int level, const std::vector<trailer_point>& points) {
  std::string out = {3, static_cast<char>(kPolygonOpen), 0, 0, 0, 0, 0, 0};
  put32(&out, static_cast<std::uint32_t>(points.size()));
  put32(&out, code);
  for (const trailer_point& p : points) {
    out += {static_cast<char>(level), static_cast<char>(level), 0, 0};
    put32(&out, p.id);
    putf(&out, p.x);
    putf(&out, p.y);
  }
  return out;
}
int points_of(const draw_matrix* tile) {
  int n = 0;
  for (const object_point* p = tile->points; p != nullptr; p = p->tile_next) ++n;
  return n;
}
qz_point centre(const draw_matrix* tile) {
  const qz_rect r = dm_rect(tile);
  return {0.5f * (r.x0 + r.x1), 0.5f * (r.y0 + r.y1)};
}

TEST_F(DrawMatrixTest, DiscardingATileFreesItsPointsAndThePolygonsItLeavesEmpty) {
  resource_entry* pp = pyramid(3, kWorld);
  // Three leaves far apart, dug oldest first: `first` is the purge's pick.
  std::int32_t count = 0;
  const qz_point spots[] = {{-150, -60}, {20, 10}, {150, 60}};
  std::vector<draw_matrix*> leaves;
  for (const qz_point& s : spots) {
    digging_matrix(&count, 1, pp, qz_rect{s.x, s.y, s.x, s.y}, 0);
    leaves.push_back(get_dm_of_position(pp, 0, s.x, s.y));
    ASSERT_NE(leaves.back(), nullptr);
  }
  draw_matrix* first = leaves[0];
  draw_matrix* second = leaves[1];
  draw_matrix* second_parent = second->parent;
  const qz_point a = centre(first), b = centre(second), p1 = centre(second_parent);
  const qz_rect first_rect = dm_rect(first);
  vector_store* store = vector_store_of(pp);
  const std::int64_t before = obj_mem_size();
  // Polygon 1 crosses the first two leaves, 2 lies in the first alone
  // (one point on its upper corner, whose neighbour tile was never made),
  // 3 in the first alone but pinned by a draw pass, 4 at level 1.
  std::string records = point_record(1, 0, {{0, a.x, a.y}, {1, b.x, b.y}, {2, b.x + 0.01f, b.y}}) +
                        point_record(2, 0, {{0, a.x, a.y}, {1, first_rect.x1, first_rect.y1}}) +
                        point_record(3, 0, {{0, a.x, a.y}}) + point_record(4, 1, {{0, p1.x, p1.y}});
  ASSERT_TRUE(eval_test::in_task([&] {
    init_vector();
    const trailer_parse parse = parse_trailer_records(
        store, reinterpret_cast<const unsigned char*>(records.data()), records.size(),
        [&](object_point* p) { file_tile_point(pp, first, p); });
    EXPECT_TRUE(parse.complete);
  }));
  EXPECT_EQ(points_of(first), 4) << "the edge point goes to the tile asked for";
  EXPECT_EQ(points_of(second), 2);
  EXPECT_EQ(points_of(second_parent), 1) << "a level-1 point belongs to its level-1 tile";
  // Objects also charge their rect-tree entries: at least these.
  const std::int64_t loaded = obj_mem_size();
  EXPECT_GE(loaded - before, 4 * (kObjectBytes + kCodeNodeBytes) + 7 * kPointBytes);
  pin_object(search_obj(store, 3));

  const std::int32_t tiles = dm_nos;
  // The oldest leaf holds a point of the pinned polygon: a draw pass walks
  // that ring without the pdb lock, so the leaf stays and the next one goes.
  ASSERT_TRUE(eval_test::in_task([&] { EXPECT_EQ(dm_discard_to(tiles - 1, &scan_dm_point_list), 1); }));
  EXPECT_EQ(get_dm_of_position(pp, 0, a.x, a.y), first);
  EXPECT_EQ(points_of(first), 4);
  EXPECT_EQ(get_dm_of_position(pp, 0, b.x, b.y), nullptr);
  ASSERT_NE(search_obj(store, 1), nullptr);
  EXPECT_EQ(search_obj(store, 1)->point_count, 1) << "polygon 1 keeps the point of the first leaf";
  EXPECT_EQ(search_obj(store, 1)->ring.next->x, a.x);
  EXPECT_GE(loaded - obj_mem_size(), 2 * kPointBytes + kDrawMatrixBytes) << "the leaf and its two points came back";
  unpin_object(search_obj(store, 3));

  // With the pass over, discarding down to the root leaves no point and
  // no polygon: each went with the last tile holding its points.
  ASSERT_TRUE(eval_test::in_task([&] { dm_discard_to(1, &scan_dm_point_list); }));
  EXPECT_EQ(dm_nos, 1);
  EXPECT_TRUE(store->codes.empty());
  EXPECT_EQ(obj_mem_size(), before - (tiles - 1) * kDrawMatrixBytes);
}

// A resource no frame shows loses its whole matrix, root and points
// included: the object memory is back where it was before the first tile.
// A request out or a held object keeps it for a later turn.
TEST_F(DrawMatrixTest, AnUnshownResourceLosesItsWholeMatrixAndEveryObjectItBrought) {
  const std::int64_t start = obj_mem_size();
  resource_entry* pp = pyramid(3, kWorld);
  resource_entry* other = pyramid(3, kWorld);
  std::int32_t count = 0;
  const qz_point spots[] = {{-150, -60}, {20, 10}};
  std::vector<draw_matrix*> leaves;
  for (const qz_point& s : spots) {
    digging_matrix(&count, 1, pp, qz_rect{s.x, s.y, s.x, s.y}, 0);
    leaves.push_back(get_dm_of_position(pp, 0, s.x, s.y));
    ASSERT_NE(leaves.back(), nullptr);
  }
  const std::int32_t pp_tiles = dm_nos;
  digging_matrix(&count, 1, other, qz_rect{0, 0, 0, 0}, 0);
  const std::int32_t other_tiles = dm_nos - pp_tiles;
  ASSERT_GT(other_tiles, 0);
  draw_matrix* root = dm_resource_of(pp)->root;
  draw_matrix* top = leaves[1]->parent->parent;  // level 2, the top level
  ASSERT_EQ(top->level, 2);
  const qz_point a = centre(leaves[0]), b = centre(leaves[1]), t = centre(top);
  vector_store* store = vector_store_of(pp);
  // Polygon 1 crosses both leaves, 2 is in the second, 3 at the top level.
  const std::string records = point_record(1, 0, {{0, a.x, a.y}, {1, b.x, b.y}}) +
                              point_record(2, 0, {{0, b.x, b.y}}) + point_record(3, 2, {{0, t.x, t.y}});
  ASSERT_TRUE(eval_test::in_task([&] {
    init_vector();
    const trailer_parse parse = parse_trailer_records(
        store, reinterpret_cast<const unsigned char*>(records.data()), records.size(),
        [&](object_point* p) { file_tile_point(pp, leaves[0], p); });
    EXPECT_TRUE(parse.complete);
  }));
  ASSERT_EQ(points_of(top), 1);
  ASSERT_EQ(store->codes.size(), 3u);
  const std::int64_t loaded = obj_mem_size();

  // A leaf in a request the pipes hold: nothing changes.
  leaves[1]->flags = static_cast<std::int16_t>(leaves[1]->flags | kDmInFlight);
  ASSERT_TRUE(eval_test::in_task([&] { EXPECT_FALSE(dm_free_resource_tiles(pp, &scan_dm_point_list)); }));
  EXPECT_EQ(obj_mem_size(), loaded);
  EXPECT_EQ(dm_resource_of(pp)->root, root);
  leaves[1]->flags = static_cast<std::int16_t>(leaves[1]->flags & ~kDmInFlight);

  // A draw holds polygon 2 (second leaf): the first leaf's branch, walked
  // before it, goes; the second leaf and its ancestors stay with their
  // points.
  pin_object(search_obj(store, 2));
  ASSERT_TRUE(eval_test::in_task([&] { EXPECT_FALSE(dm_free_resource_tiles(pp, &scan_dm_point_list)); }));
  EXPECT_EQ(get_dm_of_position(pp, 0, a.x, a.y), nullptr);
  ASSERT_NE(search_obj(store, 1), nullptr);
  EXPECT_EQ(search_obj(store, 1)->point_count, 1) << "polygon 1 keeps the second leaf's point";
  EXPECT_EQ(get_dm_of_position(pp, 0, b.x, b.y), leaves[1]);
  EXPECT_EQ(points_of(leaves[1]), 2);
  EXPECT_EQ(dm_resource_of(pp)->root, root);
  EXPECT_EQ(points_of(top), 1);
  unpin_object(search_obj(store, 2));

  // With the draw over the whole matrix goes; the other resource keeps its own.
  ASSERT_TRUE(eval_test::in_task([&] { EXPECT_TRUE(dm_free_resource_tiles(pp, &scan_dm_point_list)); }));
  EXPECT_EQ(dm_resource_of(pp)->root, nullptr);
  EXPECT_TRUE(store->codes.empty());
  EXPECT_EQ(dm_nos, other_tiles);
  EXPECT_EQ(obj_mem_size(), start + other_tiles * kDrawMatrixBytes);
  // Shown again, the resource starts a matrix afresh.
  digging_matrix(&count, 1, pp, qz_rect{a.x, a.y, a.x, a.y}, 0);
  EXPECT_NE(get_dm_of_position(pp, 0, a.x, a.y), nullptr);
  ASSERT_TRUE(eval_test::in_task([&] { EXPECT_TRUE(dm_free_resource_tiles(pp, &scan_dm_point_list)); }));
  ASSERT_TRUE(eval_test::in_task([&] { EXPECT_TRUE(dm_free_resource_tiles(other, nullptr)); }));
  EXPECT_EQ(dm_nos, 0);
  EXPECT_EQ(obj_mem_size(), start);
}

// A vector document evaluated as the loading applies a QN tile.
qn_sexp* apply_document(resource_entry* entry, draw_matrix* tile, const std::string& text) {
  stream* s = s_open_string_read(text.data(), &utf8_cm, static_cast<std::int32_t>(text.size()), 1);
  qn_sexp* forms = realize_sexp(n_init_parse(s, "tile", "tile"));
  _reset_tile_id(entry);
  dm_resource_of(entry)->applying = tile;
  qn_sexp* value = eval(data_env_for(entry), as_pair(forms)->car);
  dm_resource_of(entry)->applying = nullptr;
  return value;
}

TEST_F(DrawMatrixTest, QnTileCodesMapToFreshIdsAndADiscardedTileTakesItsObjects) {
  eval_test::start();
  resource_entry* til = tiled(10, kWorld);
  std::int32_t count = 0;
  digging_matrix(&count, 1, til, qz_rect{-175, 5, -175, 5}, 0);
  digging_matrix(&count, 1, til, qz_rect{175, 5, 175, 5}, 0);
  draw_matrix* west = get_dm_of_position(til, 0, -175, 5);
  draw_matrix* east = get_dm_of_position(til, 0, 175, 5);
  ASSERT_NE(west, nullptr);
  ASSERT_NE(east, nullptr);
  const std::string west_doc =
      "(vector ([mark code=\"1\"] -175 5) ([mark code=\"2\"] -176 6) ([information code=\"1\" name=\"a\"] \"A\"))";
  const std::string east_doc = "(vector ([mark code=\"1\"] 175 5))";
  ASSERT_TRUE(eval_test::in_task([&] {
    init_resource_tables();
    init_draw_qz();
    install_tile_ids();
    GcScope scope("tile ids");
    EXPECT_EQ(get_type(apply_document(til, west, west_doc)), SEXP_NULL);
    EXPECT_EQ(get_type(apply_document(til, east, east_doc)), SEXP_NULL);
    vector_store* store = vector_store_of(til);
    // Each tile's own code 1 is an object of its own; the information
    // found the mark of its tile.
    struct row {
      std::uint32_t id;
      float x;
    } rows[] = {{256, -175}, {512, -176}, {768, 175}};
    EXPECT_EQ(store->codes.size(), 3u);
    for (const row& r : rows) {
      vector_object* o = search_obj(store, r.id);
      ASSERT_NE(o, nullptr) << r.id;
      EXPECT_FLOAT_EQ(o->mark_x, r.x) << r.id;
    }
    EXPECT_NE(search_obj(store, 256)->information, nullptr);
    EXPECT_EQ(search_obj(store, 768)->information, nullptr);
    // The west tile goes: its two marks with it, the east one stays; when
    // it is loaded again its marks come back once, under new ids.
    init_vector();
    scan_dm_point_list(west);
    EXPECT_EQ(store->codes.size(), 1u);
    EXPECT_NE(search_obj(store, 768), nullptr);
    EXPECT_EQ(get_type(apply_document(til, west, west_doc)), SEXP_NULL);
    EXPECT_EQ(store->codes.size(), 3u);
    EXPECT_NE(search_obj(store, 1024), nullptr);
    free_resource_dm(til);
    for (auto it = store->codes.begin(); it != store->codes.end();) free_object(store, (it++)->second);
  }));
  vector_tile_code_hook = nullptr;
}

TEST(TileIds, StepBy256AndRepeatForACodeAndContinueAfterAReset) {
  keldar_test::TestEntry entry(kResourceVector);
  resource_entry* r = entry.get();
  struct row {
    std::int32_t code, id;
  } first[] = {{17, 256}, {-3, 512}, {17, 256}, {900, 768}, {-3, 512}};
  for (const row& c : first) EXPECT_EQ(_get_tile_id(r, c.code), c.id) << c.code;
  _reset_tile_id(r);
  EXPECT_EQ(_get_tile_id(r, 17), 1024) << "the next tile's map starts empty, ids go on";
  EXPECT_EQ(_get_tile_id(r, 17), 1024);
  // The count wraps to 256 rather than going negative.
  dm_resource_of(r)->last_tile_id = INT32_MAX - 100;
  EXPECT_EQ(_new_tile_id(r), 256);
  drop_dm_resource(r);
}

}  // namespace
