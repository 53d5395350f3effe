// A map entry's ends, reloads, and the removal of a map's coordinate links.
#include "tests/viewer/resource/resource_test_support.h"
#include "viewer/resource/maps/map.h"

#include "runtime/memory/d_alloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace keldar_test {
namespace {

// These tests judge map_setup and free_mapping_from_sd by what they leave behind: end URLs read
// back as text, the ring of points, the derived kinds, the used-memory counter and the
// coordinates' link rings. map_setup answers null on success and a short text on failure. Its
// second argument picks the mode: 1 drops the points and triangles of an entry already built, 2
// leaves them alone. The text helper narrows each character to a char, which is enough for the
// ASCII URLs used here.
std::string text_of(const url_t& url) {
  const l_char* text = get_url_str2(&url);
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

TEST(MapSetup, EndsResolveAgainstTheEntryUrl) {
  ASSERT_TRUE(in_task([] {
    TestEntry map(kResourceMap, "qnp://maps.example/japan/geo.map");
    // A relative name replaces the last part of the entry's path, geo.map, while a name starting
    // with a slash replaces the whole path and keeps scheme and host.
    EXPECT_EQ(map_setup(map.get(), 0, LText("geo.crd"), LText("/world/plane.crd")), nullptr);
    EXPECT_EQ(text_of(map->map.source_url), "qnp://maps.example/japan/geo.crd");
    EXPECT_EQ(text_of(map->map.destination_url), "qnp://maps.example/world/plane.crd");
  }));
}

TEST(MapSetup, MissingEndsFailAndModeTwoChangesNothing) {
  ASSERT_TRUE(in_task([] {
    TestEntry map(kResourceMap, "qnp://maps.example/a.map");
    EXPECT_STREQ(map_setup(map.get(), 0, nullptr, LText("b.crd")), "src/dest");
    EXPECT_STREQ(map_setup(map.get(), 0, LText("b.crd"), nullptr), "src/dest");
    add_point(map.get(), "p", {0, 0}, {1, 1});
    // Mode 2 succeeds even with different ends, and the point added before still defines a
    // translation.
    EXPECT_EQ(map_setup(map.get(), 2, LText("x.crd"), LText("y.crd")), nullptr);
    EXPECT_EQ(map->map.forward.kind, kMapTranslation);
    EXPECT_NE(map->map.points.next, &map->map.points);
  }));
}

TEST(MapSetup, ReloadReleasesPointsAndTriangles) {
  ASSERT_TRUE(in_task([] {
    TestEntry map(kResourceMap, "qnp://maps.example/a.map");
    ASSERT_EQ(map_setup(map.get(), 0, LText("s.crd"), LText("d.crd")), nullptr);
    add_point(map.get(), "a", {0, 0}, {0, 0});
    add_point(map.get(), "b", {1, 0}, {1, 0});
    add_point(map.get(), "c", {0, 1}, {0, 1});
    ASSERT_EQ(map_add_triangle(map.get(), LText("a"), LText("b"), LText("c")), kMapBuilt);
    // Read after the points and triangle exist, so that their release shows as a drop in the
    // counter.
    std::int64_t before = get_d_used_memory();
    ASSERT_EQ(map_setup(map.get(), 1, LText("s.crd"), LText("d.crd")), nullptr);
    // An empty ring is a head that points to itself.
    EXPECT_EQ(map->map.points.next, &map->map.points);
    EXPECT_EQ(map->map.forward.kind, kMapNone);
    EXPECT_EQ(map->map.reverse.kind, kMapNone);
    EXPECT_LT(get_d_used_memory(), before);
  }));
}

// The memory is zeroed, so the ring pointers stay null until c_link_insert_before puts the link in
// a ring.
c_link* new_link(resource_entry* source, resource_entry* destination) {
  auto* link = static_cast<c_link*>(d_calloc(1, sizeof(c_link)));
  link->source = source;
  link->destination = destination;
  return link;
}

TEST(MapSetup, FreeMappingRemovesTheFirstMatchingLinkOfEachRing) {
  ASSERT_TRUE(in_task([] {
    TestEntry a(kResourceCoordinate), b(kResourceCoordinate), other(kResourceCoordinate);
    c_link* child = new_link(a.get(), b.get());
    c_link* unrelated_child = new_link(other.get(), b.get());
    c_link* parent = new_link(a.get(), b.get());
    c_link* second_parent = new_link(a.get(), b.get());
    // Inserting before the head appends at the end, so the search in b's children passes the
    // unrelated link before it reaches the match.
    c_link_insert_before(&b->coordinate.children, unrelated_child);
    c_link_insert_before(&b->coordinate.children, child);
    c_link_insert_before(&a->coordinate.parents, parent);
    c_link_insert_before(&a->coordinate.parents, second_parent);
    free_mapping_from_sd(a.get(), b.get());
    EXPECT_EQ(b->coordinate.children.next, unrelated_child);
    EXPECT_EQ(unrelated_child->next, &b->coordinate.children);
    // second_parent has the same two ends as the removed link but stays, since a call takes out
    // one match per ring.
    EXPECT_EQ(a->coordinate.parents.next, second_parent);
    EXPECT_EQ(second_parent->next, &a->coordinate.parents);
    // A null source only clears child links that name no source.
    free_mapping_from_sd(nullptr, b.get());
    EXPECT_EQ(b->coordinate.children.next, unrelated_child);
  }));
}

// A function of its own, because the comma between the two declarations would split the argument
// of EXPECT_DEATH.
void free_mapping_to_a_map() {
  TestEntry a(kResourceCoordinate), map(kResourceMap);
  free_mapping_from_sd(a.get(), map.get());
}

TEST(MapSetupDeathTest, FreeMappingToANonCoordinateStops) {
  // In this style the child process runs the test binary afresh instead of continuing from a bare
  // fork, which is unreliable once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(free_mapping_to_a_map(), "free_mapping");
}

}  // namespace
}  // namespace keldar_test
