// Map documents as the data server sends them: the tag builtins evaluated
// as QN text on the current resource, their unit conversions and errors,
// and the root tag that runs a whole document.
#include "tests/lang/eval/qn_eval_support.h"
#include "tests/viewer/resource/resource_test_support.h"
#include "viewer/resource/convert/conversions.h"
#include "viewer/resource/entry/resource_ptr.h"
#include "viewer/resource/entry/root_tag.h"
#include "viewer/resource/maps/map.h"
#include "viewer/resource/maps/map_builtins.h"

#include "lang/heap/gc.h"
#include "runtime/lstring.h"

#include <gtest/gtest.h>

namespace keldar_test {
namespace {

// The map's source system in metres and its destination in kilometres,
// both in the built-in unit environment.
void set_units(resource_entry* map, qnisp_env* env) {
  map->map.source_unit.unit = ll_copy_str(LText("m"));
  map->map.source_unit.unit_env = get_uenv(env);
  map->map.destination_unit.unit = ll_copy_str(LText("km"));
  map->map.destination_unit.unit_env = get_uenv(env);
}

// Runs the text with map as the current resource, the tag builtins and
// the "map" root tag in reach.
std::string run_on(resource_entry* map, const std::string& text) {
  return eval_test::run(text, [map](qnisp_env* env) {
    init_map();
    set_units(map, env);
    bind_current_resource(env, map);
    add_map_tags(env);
    root_tag(env, "map", map_tag_env);
  });
}

qz_point forward(resource_entry* map, qz_point p) {
  float r = 1;
  map_conv_forward(map, &p, &r, 1);
  return p;
}

TEST(MapDocument, ADocumentBuildsTheMapWithUnitsConverted) {
  ASSERT_TRUE(eval_test::in_task([] {
    TestEntry map(kResourceMap);
    // Points given in other units land in the map's own: 100cm is 1 m of
    // the source, 3000m is 3 km of the destination.
    EXPECT_EQ(run_on(map.get(), R"((map (point-map "o" (quote (0 0)) (quote (10 0)))
                                       (point-map "x" (quote (100cm 0)) (quote (3000m 0)))
                                       (point-map "y" (quote (0 0.5km)) (quote (10 2.5))))
                                  )"),
              "()");
    EXPECT_EQ(map->map.forward.kind, kMapAffine);
    qz_point p = forward(map.get(), {1, 0});
    EXPECT_NEAR(p.x, 3, 1e-5);
    EXPECT_NEAR(p.y, 0, 1e-5);
    p = forward(map.get(), {0, 500});
    EXPECT_NEAR(p.x, 10, 1e-4);
    EXPECT_NEAR(p.y, 2.5, 1e-5);
    // A rotation and a triangle set from the same document language.
    EXPECT_EQ(run_on(map.get(), R"((angle 90))"), "()");
    p = forward(map.get(), {1, 0});  // about the newest point: (0, 500) onto (10, 2.5)
    EXPECT_NEAR(p.x, 10 + 500, 1e-3);
    EXPECT_NEAR(p.y, 2.5 + 1, 1e-3);
    EXPECT_EQ(run_on(map.get(), R"((triangle-map "o" "x" "y") (horizontal-affen (quote ((2 0) (0 2))) (quote (1 1))))"),
              "()\n()");
    EXPECT_EQ(map->map.forward.kind, kMapTriangles);
    EXPECT_EQ(map->map.forward.triangle.outside_mode, kOutsideGiven);
    p = forward(map.get(), {-10, -10});
    EXPECT_NEAR(p.x, -19, 1e-5);
  }));
}

TEST(MapDocument, BadArgumentsGiveTheirErrorsAndChangeNothing) {
  ASSERT_TRUE(eval_test::in_task([] {
    TestEntry map(kResourceMap);
    run_on(map.get(), R"((point-map "a" (quote (0 0)) (quote (0 0))) (point-map "b" (quote (1 0)) (quote (1 0))) (point-map "c" (quote (2 0)) (quote (2 0))))");
    const eval_test::Case rows[] = {
        {R"((point-map 1 (quote (0 0)) (quote (1 1))))", R"(%E(L1 "point-map" 0x80030806 ("type missmatch")))"},
        {R"((point-map "d" (quote (0)) (quote (1 1))))", R"(%E(L1 "point-map" 0x80030806 ("type missmatch")))"},
        {R"((point-map "d" (quote (0 0)) (quote (1sec 1))))", R"(%E(L1 "point-map" 0x80030806 ("type missmatch")))"},
        {R"((point-map "d" (quote (0 0)) (quote (1 "1"))))", R"(%E(L1 "point-map" 0x80030806 ("type missmatch")))"},
        {R"((triangle-map "a" "b" "zz"))", R"(%E(L1 "triangle-map" 0x8004070c ("undefined tag")))"},
        {R"((triangle-map "a" "b" 3))", R"(%E(L1 "triangle-map" 0x80030806 ("type missmatch")))"},
        {R"((triangle-map "a" "b" "c"))", R"(%E(L1 "triangle-map" 0x80040501 ("invalid triangle")))"},
        {R"((horizontal-affen (quote ((1 0) (0 1))) (quote (5))))", R"(%E(L1 "horizontal-affen" 0x80030806 ("type missmatch")))"},
        {R"((horizontal-affen (quote ((1 0) 7)) (quote (5 5))))", R"(%E(L1 "horizontal-affen" 0x80030806 ("type missmatch")))"},
        {R"((horizontal-affen (quote ((1 2) (2 4))) (quote (0 0))))", R"(%E(L1 "horizontal-affen" 0x80040503 ("invalid matrix")))"},
        {R"((angle "x"))", R"(%E(L1 "angle" 0x80030806 ("type missmatch")))"},
    };
    for (const eval_test::Case& row : rows) EXPECT_EQ(run_on(map.get(), row.text), row.expected) << row.text;
    // Three collinear points: the similarity of the two newest.
    EXPECT_EQ(map->map.forward.kind, kMapSimilarity);
    int points = 0;
    for (map_point* p = map->map.points.next; p != &map->map.points; p = p->next) ++points;
    EXPECT_EQ(points, 3);
  }));
}

TEST(MapDocument, TagsOutsideAMapResourceFail) {
  ASSERT_TRUE(eval_test::in_task([] {
    TestEntry coordinate(kResourceCoordinate);
    std::string text = R"((angle 10))";
    std::string unbound = eval_test::run(text, [](qnisp_env* env) {
      init_map();
      add_map_tags(env);
    });
    EXPECT_NE(unbound.find("%E("), std::string::npos) << unbound;
    EXPECT_NE(unbound.find("__resource"), std::string::npos) << unbound;
    std::string other = eval_test::run(text, [&coordinate](qnisp_env* env) {
      init_map();
      add_map_tags(env);
      bind_current_resource(env, coordinate.get());
    });
    EXPECT_EQ(other, R"(%E(L1 "angle" 0x80030806 ("type missmatch")))");
  }));
}

TEST(MapDocument, RootTagStopsAtAnErrorInTheDocumentAndSkipsFailedElements) {
  ASSERT_TRUE(eval_test::in_task([] {
    TestEntry map(kResourceMap);
    // The failing triangle is skipped, the point after it still lands.
    EXPECT_EQ(run_on(map.get(), R"((map (point-map "a" (quote (0 0)) (quote (1 1))) (triangle-map "a" "a" "q") (point-map "b" (quote (5 5)) (quote (6 6))) 42))"),
              "42");
    int points = 0;
    for (map_point* p = map->map.points.next; p != &map->map.points; p = p->next) ++points;
    EXPECT_EQ(points, 2);
    // Env0 holds the map type's env by name.
    EXPECT_NE(map_resource_env, nullptr);
  }));
}

std::string text_of(const l_char* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

// ((src "...") (dest "...")), either left out when null.
qn_sexp* meta_of(const char* src, const char* dest) {
  qn_sexp* items[2];
  int n = 0;
  if (src != nullptr) items[n++] = list(n_get_symbol("src"), n_get_string(src));
  if (dest != nullptr) items[n++] = list(n_get_symbol("dest"), n_get_string(dest));
  return list_of(items, n);
}

// The detail's second text, the failure named by the creator.
std::string failure_of(qn_sexp* error) {
  if (get_type(error) != SEXP_ERROR) return "no error";
  auto* e = static_cast<qn_error*>(error);
  EXPECT_EQ(e->code, 0x80040503u);
  EXPECT_EQ(text_of(e->function_name), "qv-new-resource(coordinate)");
  EXPECT_EQ(text_of(as_string(get_el(e->detail, 0))->text), "invalid subtype in the meta info");
  EXPECT_EQ(text_of(as_string(get_el(e->detail, 2))->text), "argument");
  return text_of(as_string(get_el(e->detail, 1))->text);
}

// (qv-status) as the map type's env answers it: the loader evaluates a
// map's documents there, so the map's own status builtin is the one found
// before the general one of Env1.
TEST(MapDocument, StatusInTheMapTypeEnvIsHeadedByMap) {
  ASSERT_TRUE(eval_test::in_task([] {
    TestEntry map(kResourceMap);
    std::string answer = eval_test::run("(qv-status)", [&map](qnisp_env* env) {
      init_map();
      bind_current_resource(env, map.get());
      // The function the map type's env finds for the name.
      qn_sexp* status = nullptr;
      ASSERT_EQ(_eval_symbol(&status, map_resource_env, LText("qv-status")), 0);
      set_env(env, LText("qv-status"), status);
    });
    EXPECT_EQ(answer.rfind("(map (rid ", 0), 0u) << answer;
    EXPECT_EQ(answer.find("(status"), std::string::npos) << answer;
  }));
}

TEST(MapDocument, TheDrawSlotStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EQ(resource_table[kResourceMap].draw, &draw_map);
  EXPECT_DEATH(draw_map(nullptr, nullptr, nullptr, nullptr), "draw_map\\(1\\)");
}

TEST(MapCreator, EndsFromTheMetaWithDefaultedUnits) {
  ASSERT_TRUE(eval_test::in_task([] {
    GcScope scope("map creator test");
    init_map();
    TestEntry map(kResourceMap, "qnp://maps.example/japan/a.map");
    EXPECT_EQ(qv_new_map(map.get(), meta_of("geo.crd", "../plane.crd"), 0), nullptr);
    EXPECT_EQ(text_of(get_url_str2(&map->map.destination_url)), "qnp://maps.example/plane.crd");
    EXPECT_EQ(text_of(map->map.source_unit.unit), "m");
    EXPECT_EQ(text_of(map->map.source_unit.base_url), "base");
    EXPECT_NE(map->map.destination_unit.unit_env, nullptr);
    EXPECT_TRUE(map->flags & kEntryUnitDefaulted);
    // Keep changes nothing; a reload drops the old document's points.
    add_point(map.get(), "p", {0, 0}, {1, 1});
    EXPECT_EQ(qv_new_map(map.get(), meta_of(nullptr, nullptr), 2), nullptr);
    EXPECT_EQ(map->map.forward.kind, kMapTranslation);
    EXPECT_EQ(qv_new_map(map.get(), meta_of("geo.crd", "plane.crd"), 1), nullptr);
    EXPECT_EQ(map->map.forward.kind, kMapNone);
    EXPECT_EQ(map->map.points.next, &map->map.points);
  }));
}

TEST(MapCreator, MissingEndsAndUnreadableUnitsFail) {
  ASSERT_TRUE(eval_test::in_task([] {
    GcScope scope("map creator test");
    init_map();
    TestEntry map(kResourceMap, "qnp://maps.example/a.map");
    EXPECT_EQ(failure_of(qv_new_map(map.get(), meta_of("s.crd", nullptr), 0)), "src/dest");
    EXPECT_EQ(failure_of(qv_new_map(map.get(), meta_of(nullptr, "d.crd"), 0)), "src/dest");
    qn_sexp* numeric = list(list(n_get_symbol("src"), n_get_integer(5, nullptr)), list(n_get_symbol("dest"), n_get_string("d.crd")));
    EXPECT_EQ(failure_of(qv_new_map(map.get(), numeric, 0)), "src/dest");
    // A unit set-up that finds the base unit but no unit environment for
    // the destination.
    map_unit_setup = [](c_unit* unit, const l_char* url) {
      unit->base_url = ll_copy_str(LText("qnp://units.example/base"));
      unit->unit = ll_copy_str(LText("km"));
      if (text_of(url).find("d.crd") == std::string::npos) unit->unit_env = get_uenv(Env0);
    };
    EXPECT_EQ(failure_of(qv_new_map(map.get(), meta_of("s.crd", "d.crd"), 0)), "dest/uenv cannot read");
    EXPECT_EQ(failure_of(qv_new_map(map.get(), meta_of("d.crd", "s.crd"), 0)), "src/uenv cannot read");
    EXPECT_FALSE(map->flags & kEntryUnitDefaulted);
    EXPECT_EQ(failure_of(qv_new_map(map.get(), meta_of("s.crd", "t.crd"), 0)), "no error");
    EXPECT_EQ(text_of(map->map.source_unit.unit), "km");
    map_unit_setup = nullptr;
  }));
}

}  // namespace
}  // namespace keldar_test
