/*
 * Checks the object store and the point ring inside each object. Objects are found and walked by
 * their unsigned code, and points sit in a circular list sorted by ordinal, with the object's own
 * ring member as its head. Pins hold an object in the store until they are released. Each test
 * builds its own store, but the memory count is shared by the whole process, so it is compared
 * with an earlier reading and not with zero.
 */
#include "vector_test_support.h"
#include "viewer/vector/vector_object.h"

#include <gtest/gtest.h>

#include <vector>

TEST(Objects, CodesRunInUnsignedOrder) {
  test_store s;
  // The codes lie on both sides of the sign bit: compared as signed numbers, 0x80000000 would come
  // first instead of last.
  for (std::uint32_t code : {3u, 1u, 0x80000000u, 2u, 0x7fffffffu}) ASSERT_NE(new_object(&s.store, kObjectPolygon, code), nullptr);
  std::vector<std::uint32_t> order;
  for (auto& [code, object] : s.store.codes) order.push_back(object->code);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 2, 3, 0x7fffffffu, 0x80000000u}));
  // A code is unique across types: a polygon holds 2, so a mark cannot take it.
  EXPECT_EQ(new_object(&s.store, kObjectMark, 2), nullptr);  // taken
  EXPECT_EQ(search_obj(&s.store, 0x80000000u)->code, 0x80000000u);
  EXPECT_EQ(search_obj(&s.store, 4), nullptr);
}

TEST(Objects, NewObjectDefaults) {
  test_store s;
  vector_object* o = new_object(&s.store, kObjectPolygon, 5);
  EXPECT_EQ(o->line_color.cell, 0x3ffu);
  EXPECT_FLOAT_EQ(o->padding_color.weight, 1.0f);
  EXPECT_FLOAT_EQ(o->padding_color.complement, 0.0f);
  EXPECT_TRUE(rect_is_empty(o->box));
  EXPECT_EQ(o->level_low, -1);
  EXPECT_EQ(o->pins, 0);
  // An empty ring is a head linked to itself, which lets loops stop on reaching the head without a
  // null test.
  EXPECT_EQ(o->ring.next, &o->ring);
  vector_object* m = new_object(&s.store, kObjectMark, 6);
  EXPECT_EQ(m->transparent, kNoColor);
  EXPECT_EQ(m->align, 0x11);
  EXPECT_EQ(m->image_url, nullptr);
}

TEST(Objects, PinnedObjectIsNotFreedAndMemoryReturns) {
  const std::int64_t before = obj_mem_size();
  {
    test_store s;
    vector_object* o = make_polygon(&s.store, 7, {{{0, 0}, {5, 0}, {5, 5}}});
    EXPECT_GT(obj_mem_size(), before);
    pin_object(o);
    EXPECT_FALSE(free_object(&s.store, o));
    EXPECT_EQ(search_obj(&s.store, 7), o);
    EXPECT_FALSE(free_object_list(&s.store));  // a pinned object stays
    unpin_object(o);
    EXPECT_TRUE(free_object(&s.store, o));
    EXPECT_EQ(search_obj(&s.store, 7), nullptr);
    EXPECT_EQ(s.store.tree.root.ptr, nullptr);
    EXPECT_EQ(obj_mem_size(), before);
    // Object 8 is never freed by hand, so the count can return to its old value only if the store
    // releases its objects when the scope ends.
    make_polygon(&s.store, 8, {{{0, 0}, {5, 0}, {5, 5}}});
  }
  EXPECT_EQ(obj_mem_size(), before);
}

TEST(Points, RingIsOrderedByOrdinalAndMovesKeepTheRingEnd) {
  test_store s;
  vector_object* o = new_object(&s.store, kObjectPolygon, 1);
  qz_point prev{}, next{};
  EXPECT_EQ(insert_point(o, 5, 50, 0, 0, 0, &prev, &next), 0);
  // The result tells which neighbours were filled in: 1 for the previous point, 2 for the next, 3
  // for both and 0 for a lone point. Here ordinal 1 goes in front of 5, so only next is set.
  EXPECT_EQ(insert_point(o, 1 | kRingEnd, 10, 0, 0, 0, &prev, &next), 2);
  EXPECT_FLOAT_EQ(next.x, 50);
  EXPECT_EQ(insert_point(o, 3, 30, 0, 0, 0, &prev, &next), 3);
  EXPECT_FLOAT_EQ(prev.x, 10);
  EXPECT_FLOAT_EQ(next.x, 50);
  EXPECT_EQ(insert_point(o, 9, 90, 0, 0, 0, &prev, &next), 1);
  // Ordinal 1 again, without the ring-end bit: moved, the bit stays.
  EXPECT_EQ(insert_point(o, 1, 11, 2, 1, 4, &prev, &next), 2);
  std::vector<std::uint32_t> ids;
  for (const object_point* p = o->ring.next; p != &o->ring; p = p->next) ids.push_back(p->id);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{1 | kRingEnd, 3, 5, 9}));
  EXPECT_FLOAT_EQ(o->ring.next->x, 11);
  EXPECT_EQ(o->ring.next->level_high, 4);
  EXPECT_EQ(o->point_count, 4);
  // Ordinals compare in 31 bits: 0x7fffffff is the largest.
  insert_point(o, 0x7fffffffu, 1, 1, 0, 0, nullptr, nullptr);
  insert_point(o, 0, 0, 0, 0, 0, nullptr, nullptr);
  // The ring-end flag must be masked off before comparing; otherwise the flagged ordinal 1 would
  // sort after 0x7fffffff and be last here.
  EXPECT_EQ(o->ring.prev->id, 0x7fffffffu);
  EXPECT_EQ(o->ring.next->id, 0u);
}

TEST(Objects, EmptyPolygonKeepsTheEmptyBox) {
  test_store s;
  vector_object* o = new_object(&s.store, kObjectPolygon, 1);
  o->kind = kPolygonClosed;
  test_block b(8, 8);
  polygon_draw d = identity_draw(b.block);
  EXPECT_EQ(draw_polygon2d(o, d), 0);
  EXPECT_EQ(padding(o, d), 0);
  EXPECT_EQ(b.painted(), 0);
  EXPECT_EQ(get_point_polygon2d(o, 0, 0), 0);
}
