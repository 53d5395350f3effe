#include "vector_test_support.h"
#include "viewer/vector/rect_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

namespace {

std::set<std::uint32_t> codes_of(rt_entry* list) {
  std::set<std::uint32_t> out;
  for (rt_entry* e = list; e != nullptr; e = e->next) out.insert(e->object->code);
  free_rt_obj_list(list);
  return out;
}

vector_object* boxed(vector_store* store, std::uint32_t code, qz_rect box) {
  vector_object* o = new_object(store, kObjectPolygon, code);
  o->box = box;
  EXPECT_EQ(insert_rect_tree(&store->tree, o), 0);
  return o;
}

}  // namespace

TEST(RectTree, BoxQueriesMatchABruteForceScan) {
  const qz_rect area{0, 0, 1000, 1000};
  test_store s(area);
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> u(0.0f, 1000.0f), size(0.0f, 80.0f);
  std::vector<qz_rect> boxes;
  for (std::uint32_t code = 0; code < 2000; ++code) {
    float x = u(rng), y = u(rng);
    boxes.push_back({x, y, std::min(1000.0f, x + size(rng)), std::min(1000.0f, y + size(rng))});
    boxed(&s.store, code, boxes.back());
  }
  for (int q = 0; q < 200; ++q) {
    float px = u(rng), py = u(rng);
    std::set<std::uint32_t> want;
    for (std::uint32_t c = 0; c < boxes.size(); ++c)
      if (boxes[c].x0 <= px && px <= boxes[c].x1 && boxes[c].y0 <= py && py <= boxes[c].y1) want.insert(c);
    EXPECT_EQ(codes_of(search_rect_point(&s.store.tree, s.store.minrect, px, py)), want);
    float view[4] = {px, py, px + 50, py + 30};
    want.clear();
    for (std::uint32_t c = 0; c < boxes.size(); ++c)
      if (boxes[c].x0 <= view[2] && boxes[c].x1 >= view[0] && boxes[c].y0 <= view[3] && boxes[c].y1 >= view[1])
        want.insert(c);
    EXPECT_EQ(codes_of(search_rect_view(&s.store.tree, s.store.minrect, view)), want);
  }
}

TEST(RectTree, EqualBoxesShareAListAndDeleteOneByOne) {
  const std::int64_t before = obj_mem_size();
  {
    test_store s(qz_rect{0, 0, 100, 100});
    vector_object* a = boxed(&s.store, 1, {10, 10, 20, 20});
    vector_object* b = boxed(&s.store, 2, {10, 10, 20, 20});
    // One object answers from the root list, two equal ones too.
    EXPECT_TRUE(s.store.tree.root.leaf);
    boxed(&s.store, 3, {50, 50, 60, 60});
    EXPECT_FALSE(s.store.tree.root.leaf);
    EXPECT_EQ(codes_of(search_rect_point(&s.store.tree, s.store.minrect, 15, 15)), (std::set<std::uint32_t>{1, 2}));
    EXPECT_TRUE(delete_rect_tree(&s.store.tree, a));
    EXPECT_FALSE(delete_rect_tree(&s.store.tree, a));
    EXPECT_EQ(codes_of(search_rect_point(&s.store.tree, s.store.minrect, 15, 15)), (std::set<std::uint32_t>{2}));
    EXPECT_TRUE(delete_rect_tree(&s.store.tree, b));
    EXPECT_TRUE(delete_rect_tree(&s.store.tree, search_obj(&s.store, 3)));
    // The emptied nodes are freed: the tree is empty again.
    EXPECT_EQ(s.store.tree.root.ptr, nullptr);
    a->box = b->box = kEmptyRect;
    search_obj(&s.store, 3)->box = kEmptyRect;
  }
  EXPECT_EQ(obj_mem_size(), before);
}

TEST(RectTree, InseparableKeysStopAtTheDepthBound) {
  test_store s(qz_rect{0, 0, 1, 1});
  // Keys one float step apart: the halving cannot tell them apart for
  // long, yet the insertion ends and both are found.
  const float a = 0.5f, b = std::nextafter(0.5f, 1.0f);
  boxed(&s.store, 1, {a, a, a, a});
  boxed(&s.store, 2, {b, b, b, b});
  boxed(&s.store, 3, {a, b, a, b});
  EXPECT_EQ(codes_of(search_rect_tree(&s.store.tree, {{a, a, a, a}}, {{a, a, a, a}})), (std::set<std::uint32_t>{1}));
  EXPECT_EQ(codes_of(search_rect_tree(&s.store.tree, {{a, a, a, a}}, {{b, b, b, b}})),
            (std::set<std::uint32_t>{1, 2, 3}));
  EXPECT_TRUE(delete_rect_tree(&s.store.tree, search_obj(&s.store, 2)));
  EXPECT_EQ(codes_of(search_rect_tree(&s.store.tree, {{a, a, a, a}}, {{b, b, b, b}})), (std::set<std::uint32_t>{1, 3}));
}

TEST(RectTree, NanKeysAreRefused) {
  test_store s(qz_rect{0, 0, 10, 10});
  vector_object* o = new_object(&s.store, kObjectPolygon, 1);
  o->box = {NAN, 0, 1, 1};
  EXPECT_EQ(insert_rect_tree(&s.store.tree, o), -1);
  EXPECT_EQ(s.store.tree.root.ptr, nullptr);
  o->box = kEmptyRect;
}

TEST(RectTree, UnsetMinimumRectanglePutsNoBoundOnQueries) {
  test_store s;  // minimum rectangle (0, 0, -1, -1)
  boxed(&s.store, 1, {-500, -400, -300, -200});
  boxed(&s.store, 2, {1e6f, 1e6f, 2e6f, 2e6f});
  boxed(&s.store, 3, {0, 0, 5, 5});
  EXPECT_EQ(codes_of(search_rect_point(&s.store.tree, s.store.minrect, -400, -300)), (std::set<std::uint32_t>{1}));
  EXPECT_EQ(codes_of(search_rect_point(&s.store.tree, s.store.minrect, 1.5e6f, 1.5e6f)), (std::set<std::uint32_t>{2}));
  float view[4] = {-1000, -1000, 3, 3};
  EXPECT_EQ(codes_of(search_rect_view(&s.store.tree, s.store.minrect, view)), (std::set<std::uint32_t>{1, 3}));
}

// A search at a level walks only subtrees holding objects of that level:
// it answers what the full search answers after the level test, also once
// objects have widened their level range and left the tree, and levels
// from 31 up and unranged objects are found as before.
TEST(RectTree, LevelSearchesMatchTheFullSearchAfterTheLevelTest) {
  const qz_rect area{0, 0, 1000, 1000};
  test_store s(area);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.0f, 1000.0f), size(0.0f, 80.0f);
  std::uniform_int_distribution<int> level(-1, 3), wide(0, 9);
  std::vector<vector_object*> objects;
  for (std::uint32_t code = 0; code < 1500; ++code) {
    const float x = u(rng), y = u(rng);
    vector_object* o = new_object(&s.store, kObjectPolygon, code);
    o->box = {x, y, std::min(1000.0f, x + size(rng)), std::min(1000.0f, y + size(rng))};
    const int low = level(rng);
    o->level_low = static_cast<std::int16_t>(low);
    o->level_high = static_cast<std::int16_t>(low < 0 ? -1 : low + (wide(rng) == 0 ? 1 : 0));
    if (code % 97 == 0) o->level_low = o->level_high = 40;  // past the bits
    ASSERT_EQ(insert_rect_tree(&s.store.tree, o), 0);
    objects.push_back(o);
  }
  auto drawn_at = [](const vector_object* o, int l) {
    return o->level_low < 0 || (o->level_low <= l && l <= o->level_high);
  };
  auto check = [&](int queries) {
    for (int q = 0; q < queries; ++q) {
      const float px = u(rng), py = u(rng);
      const float view[4] = {px, py, px + 120, py + 90};
      for (int l : {0, 1, 2, 3, 4, 40}) {
        std::set<std::uint32_t> want;
        for (std::uint32_t c : codes_of(search_rect_view(&s.store.tree, s.store.minrect, view)))
          if (drawn_at(objects[c], l)) want.insert(c);
        std::set<std::uint32_t> got;
        for (std::uint32_t c : codes_of(search_rect_view_at(&s.store.tree, s.store.minrect, view, l)))
          if (drawn_at(objects[c], l)) got.insert(c);
        EXPECT_EQ(got, want) << "level " << l;
      }
    }
  };
  check(60);
  // Widen some ranges (entered again, as the trailer parse does) and
  // delete others.
  for (std::uint32_t c = 0; c < objects.size(); c += 5) {
    vector_object* o = objects[c];
    if (c % 2 == 0) {
      ASSERT_TRUE(delete_rect_tree(&s.store.tree, o));
      continue;
    }
    const qz_rect box = o->box;
    o->level_high = static_cast<std::int16_t>(std::max<int>(o->level_high, 2) + 1);
    if (o->level_low < 0) o->level_low = 0;
    reindex_object(&s.store, o, box);
  }
  for (std::uint32_t c = 0; c < objects.size(); c += 10) objects[c]->box = kEmptyRect;  // deleted: none match
  check(60);
}

// Objects drawn at some levels only live in one subtree per level set
// (more sets than the tree keeps apart share the root). Every search
// answers what a scan over the objects answers: the level search the
// objects drawn at the level (plus, as before, others whose slot shares a
// bit), the full search every object; also after levels change (the
// entry is found where it was entered), and once every object has left,
// no search finds anything and the tree's memory is returned. The draw's
// search into a vector answers as the entry list.
TEST(RectTree, LevelSetSubtreesAnswerAsAScanOfTheObjects) {
  const std::int64_t before = obj_mem_size();
  const qz_rect area{-180, -90, 180, 90};
  test_store s(area);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> ux(-180.0f, 160.0f), uy(-90.0f, 75.0f), size(0.0f, 12.0f);
  // 24 level ranges over levels 0..20: more sets than the tree keeps.
  std::uniform_int_distribution<int> range(0, 23);
  std::vector<vector_object*> objects;
  for (std::uint32_t code = 0; code < 3000; ++code) {
    const float x = ux(rng), y = uy(rng);
    vector_object* o = new_object(&s.store, kObjectPolygon, code);
    o->box = {x, y, x + size(rng), y + size(rng)};
    const int r = range(rng);
    o->level_low = static_cast<std::int16_t>(code % 7 == 0 ? -1 : r % 20);
    o->level_high = static_cast<std::int16_t>(code % 7 == 0 ? -1 : r % 20 + r / 20);
    ASSERT_EQ(insert_rect_tree(&s.store.tree, o), 0);
    objects.push_back(o);
  }
  EXPECT_EQ(s.store.tree.set_count, kRectTreeLevelSets);
  auto drawn_at = [](const vector_object* o, int l) {
    return o->level_low < 0 || (o->level_low <= l && l <= o->level_high);
  };
  auto meets = [](const vector_object* o, const float* v) {
    return !(o->box.x0 > o->box.x1) && o->box.x0 <= v[2] && o->box.x1 >= v[0] && o->box.y0 <= v[3] && o->box.y1 >= v[1];
  };
  auto check = [&](const std::vector<bool>& present) {
    for (int q = 0; q < 40; ++q) {
      const float px = ux(rng), py = uy(rng);
      const float view[4] = {px, py, px + (q % 4 == 0 ? 200.0f : 25.0f), py + 15};
      std::set<std::uint32_t> all;
      for (std::uint32_t c = 0; c < objects.size(); ++c)
        if (present[c] && meets(objects[c], view)) all.insert(c);
      EXPECT_EQ(codes_of(search_rect_view(&s.store.tree, s.store.minrect, view)), all);
      for (int l = 0; l <= 21; ++l) {
        std::set<std::uint32_t> want, got;
        for (std::uint32_t c : all)
          if (drawn_at(objects[c], l)) want.insert(c);
        const std::set<std::uint32_t> listed = codes_of(search_rect_view_at(&s.store.tree, s.store.minrect, view, l));
        for (std::uint32_t c : listed)
          if (drawn_at(objects[c], l)) got.insert(c);
        EXPECT_EQ(got, want) << "level " << l;
        // The draw's search into a vector finds what the entry list holds,
        // each object once.
        std::vector<vector_object*> direct;
        search_rect_view_at(&s.store.tree, s.store.minrect, view, l, &direct);
        std::set<std::uint32_t> direct_codes;
        for (const vector_object* o : direct) direct_codes.insert(o->code);
        EXPECT_EQ(direct_codes, listed) << "level " << l;
        EXPECT_EQ(direct.size(), listed.size()) << "level " << l;
      }
    }
  };
  std::vector<bool> present(objects.size(), true);
  check(present);
  // Some ranges widen or narrow (entered again from their old box);
  // others leave.
  for (std::uint32_t c = 0; c < objects.size(); c += 3) {
    vector_object* o = objects[c];
    if (c % 2 == 0) {
      ASSERT_TRUE(delete_rect_tree(&s.store.tree, o));
      present[c] = false;
      continue;
    }
    const qz_rect box = o->box;
    o->level_low = static_cast<std::int16_t>(c % 5 == 0 ? -1 : (c / 3) % 20);
    o->level_high = static_cast<std::int16_t>(c % 5 == 0 ? -1 : o->level_low + 1);
    o->box = {box.x0 + 1, box.y0, box.x1 + 1, box.y1};
    reindex_object(&s.store, o, box);
  }
  check(present);
  for (std::uint32_t c = 0; c < objects.size(); ++c) {
    if (!present[c]) continue;
    ASSERT_TRUE(delete_rect_tree(&s.store.tree, objects[c])) << c;
  }
  EXPECT_FALSE(delete_rect_tree(&s.store.tree, objects[1]));
  check(std::vector<bool>(objects.size(), false));
  EXPECT_EQ(s.store.tree.root.ptr, nullptr);
  for (int i = 0; i < s.store.tree.set_count; ++i) EXPECT_EQ(s.store.tree.sets[i].root.ptr, nullptr) << i;
  for (vector_object* o : objects) o->box = kEmptyRect;  // out of the tree: the store frees them
  EXPECT_EQ(obj_mem_size() - before,
            static_cast<std::int64_t>(objects.size()) * (kObjectBytes + kCodeNodeBytes));
}

TEST(RectTree, ObjectLevelBits) {
  struct row {
    int low, high;
    std::uint32_t bits;
  } rows[] = {{-1, -1, ~0u}, {0, 0, 0x1u}, {1, 2, 0x6u}, {2, 1, 0x4u}, {30, 33, 0xc0000000u}, {40, 40, 0x80000000u}};
  for (const row& r : rows) {
    vector_object o{};
    o.level_low = static_cast<std::int16_t>(r.low);
    o.level_high = static_cast<std::int16_t>(r.high);
    EXPECT_EQ(get_object_levels(&o), r.bits) << r.low << ".." << r.high;
  }
}
