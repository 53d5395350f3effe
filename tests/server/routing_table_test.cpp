// Routes through the routing table: shortest in maps, either direction of
// a map, none between unconnected systems.
#include "server/routing_table.h"

#include <gtest/gtest.h>

namespace {

// Three systems are joined by three maps, with both a direct and a two-map way from site to world.
// The two moon systems are joined to each other and to nothing else.
routing_table sample() {
  routing_table table;
  table.add({"/japan/jp-tm.crd", "/maps/jp-tm_world.map", "/world/world.crd"});
  table.add({"/local/site.crd", "/maps/site_jp-tm.map", "/japan/jp-tm.crd"});
  table.add({"/local/site.crd", "/maps/site_world.map", "/world/world.crd"});
  table.add({"/moon/moon.crd", "/maps/moon_moon2.map", "/moon/moon2.crd"});
  return table;
}

TEST(RoutingTable, ShortestPathsBothWays) {
  routing_table table = sample();
  using path = std::vector<std::string>;
  struct row {
    const char* from;
    const char* to;
    path expected;
  };
  // A route names systems and maps in turn, and a map keeps its name when it is used backwards.
  // From a system to itself the route is that system alone, without a map; an unknown or
  // unconnected system gives an empty route.
  const row rows[] = {
      {"/japan/jp-tm.crd", "/world/world.crd", {"/japan/jp-tm.crd", "/maps/jp-tm_world.map", "/world/world.crd"}},
      {"/world/world.crd", "/japan/jp-tm.crd", {"/world/world.crd", "/maps/jp-tm_world.map", "/japan/jp-tm.crd"}},
      // One map beats two.
      {"/local/site.crd", "/world/world.crd", {"/local/site.crd", "/maps/site_world.map", "/world/world.crd"}},
      {"/moon/moon2.crd", "/japan/jp-tm.crd", {}},
      {"/world/world.crd", "/world/world.crd", {"/world/world.crd"}},
      {"/nowhere.crd", "/world/world.crd", {}},
  };
  for (const row& r : rows) EXPECT_EQ(table.find(r.from, r.to), r.expected) << r.from << " " << r.to;
}

TEST(RoutingTable, TwoStepRoute) {
  // Without the direct map the route has to go over jp-tm. Two maps give five entries, in general
  // 2n+1 for n maps.
  routing_table table;
  table.add({"/japan/jp-tm.crd", "/maps/jp-tm_world.map", "/world/world.crd"});
  table.add({"/local/site.crd", "/maps/site_jp-tm.map", "/japan/jp-tm.crd"});
  std::vector<std::string> expected = {"/local/site.crd", "/maps/site_jp-tm.map", "/japan/jp-tm.crd",
                                       "/maps/jp-tm_world.map", "/world/world.crd"};
  EXPECT_EQ(table.find("/local/site.crd", "/world/world.crd"), expected);
}

TEST(RoutingTable, TheTableIsBounded) {
  routing_table table;
  // The same edge is added again and again: duplicates are not merged, and each counts towards the
  // limit.
  for (std::size_t i = 0; i < kMaxRouteEdges; ++i) ASSERT_TRUE(table.add({"/a.crd", "/m.map", "/b.crd"}));
  EXPECT_FALSE(table.add({"/a.crd", "/m.map", "/b.crd"}));
  EXPECT_EQ(table.size(), kMaxRouteEdges);
}

TEST(RoutingTable, UrlsSplitIntoOriginAndPath) {
  struct row {
    const char* url;
    const char* origin;
    const char* path;
  };
  // The origin is scheme, host and port, if there is one; the path starts at the slash after them
  // and ends before '?' or '#'. A URL without a path gives an empty path and not "/", and a bare
  // path gives an empty origin.
  const row rows[] = {
      {"qnp://127.0.0.1:4000/world/world.crd", "qnp://127.0.0.1:4000", "/world/world.crd"},
      {"qnp://host/a.crd?x#y", "qnp://host", "/a.crd"},
      {"qnp://host", "qnp://host", ""},
      {"/world/world.crd", "", "/world/world.crd"},
  };
  for (const row& r : rows) {
    split_url split = split_route_url(r.url);
    EXPECT_EQ(split.origin, r.origin) << r.url;
    EXPECT_EQ(split.path, r.path) << r.url;
  }
}

}  // namespace
