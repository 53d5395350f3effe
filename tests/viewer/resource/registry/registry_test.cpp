// The registry's tables: rids and their wrap, the URL hash, searches,
// target URLs, the meta cache, the status setters and the dispatchers.
#include "lang/heap/gc.h"
#include "runtime/memory/d_alloc.h"
#include "tests/lang/eval/qn_eval_support.h"
#include "tests/viewer/resource/registry/registry_fixture.h"
#include "lang/eval/eval.h"
#include "viewer/resource/entry/resource_ptr.h"
#include "viewer/resource/entry/root_tag.h"
#include "viewer/frame/indicate_list.h"
#include "viewer/resource/registry/frame_stand_ins.h"
#include "viewer/resource/registry/registry.h"

#include <gtest/gtest.h>

#include <string>

using registry_test::Url;

class RegistryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { registry_test::start(); }
  bool run(const std::function<void()>& body) { return eval_test::in_task(body); }
};

namespace {

// A URL of its own for every call, so tests never meet each other's
// entries in the shared registry.
std::string fresh_url(const char* stem) {
  static int serial = 0;
  return std::string("qnp://127.0.0.1:9000/") + stem + "/" + std::to_string(++serial) + ".crd";
}

TEST_F(RegistryTest, RidsCountPerTypeFromTheTypesBase) {
  ASSERT_TRUE(run([] {
    // Counters of untouched types start at 0: the first entry of a type
    // takes type << 16; later ones the next free number. (Each test runs
    // in a process of its own under ctest; run together, another test may
    // have made vectors first.)
    if (search_resource_by_no(0x30000) != nullptr) GTEST_SKIP() << "vectors were made before this test";
    Url vector_url(fresh_url("v"));
    resource_entry* v1 = new_resource_entry(kResourceVector, vector_url);
    Url vector_url2(fresh_url("v"));
    resource_entry* v2 = new_resource_entry(kResourceVector, vector_url2);
    ASSERT_NE(v1, nullptr);
    ASSERT_NE(v2, nullptr);
    EXPECT_EQ(v1->rid, 0x30000);
    EXPECT_EQ(v2->rid, 0x30001);
    EXPECT_EQ(search_resource_by_no(0x30000), v1);
    EXPECT_EQ(v1->flags, kEntryIndicateOn);
    Url coordinate_url(fresh_url("c"));
    resource_entry* c = new_resource_entry(kResourceCoordinate, coordinate_url);
    EXPECT_EQ(c->rid >> 16, kResourceCoordinate);
    EXPECT_EQ(c->flags, kEntryIndicateAuto);
  }));
}

TEST_F(RegistryTest, RidWrapSkipsRidsInUse) {
  ASSERT_TRUE(run([] {
    // Luster rids: one entry low in the range, then the counter moved to
    // the end of the range.
    Url low_url(fresh_url("l"));
    resource_entry* low = new_resource_entry(kResourceLuster, low_url);
    ASSERT_NE(low, nullptr);
    i_lock_task(res_lock);
    resource_id[kResourceLuster] = 0xFFFE;
    i_unlock_task(res_lock, "test");
    Url a(fresh_url("l")), b(fresh_url("l")), c(fresh_url("l"));
    EXPECT_EQ(new_resource_entry(kResourceLuster, a)->rid, 0x4FFFE);
    // The counter is not advanced by a creation: the next one finds
    // 0x4FFFE taken and moves on.
    EXPECT_EQ(new_resource_entry(kResourceLuster, b)->rid, 0x4FFFF);
    // Past 0xFFFF the counter wraps to 0 and skips the rids in use.
    std::int32_t expected = -1;
    for (std::int32_t n = 0; n <= 0xFFFF && expected < 0; ++n)
      if (search_resource_by_no((kResourceLuster << 16) | n) == nullptr) expected = (kResourceLuster << 16) | n;
    ASSERT_NE(search_resource_by_no(0x40000), nullptr);  // the wrap has something to skip
    resource_entry* wrapped = new_resource_entry(kResourceLuster, c);
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(wrapped->rid, expected);
    EXPECT_EQ(search_resource_by_no(wrapped->rid), wrapped);
  }));
}

TEST_F(RegistryTest, NoFreeRidFailsTheCreationInsteadOfLooping) {
  ASSERT_TRUE(run([] {
    // Fill every rid of the map type that is still free, then ask once
    // more: the creation answers null.
    int made = 0;
    for (;;) {
      Url url(fresh_url("m"));
      resource_entry* e = new_resource_entry(kResourceMap, url);
      if (e == nullptr) break;
      ++made;
      ASSERT_LE(made, 0x10000);
    }
    int registered = 0;
    for (std::int32_t n = 0; n <= 0xFFFF; ++n)
      if (search_resource_by_no((kResourceMap << 16) | n) != nullptr) ++registered;
    EXPECT_EQ(registered, 0x10000);
    Url one_more(fresh_url("m"));
    EXPECT_EQ(new_resource_entry(kResourceMap, one_more), nullptr);
  }));
}

TEST_F(RegistryTest, UrlHashTable) {
  struct Row {
    const char* a;
    const char* b;
    bool same_chain;
    bool same_entry;
  };
  const Row rows[] = {
      {"qnp://alpha:9000/d/f.crd", "qnp://beta:9000/d/f.crd", true, false},   // only the host differs
      {"qnp://alpha:9000/d/f.crd", "qnp://alpha:9000/d/f.crd", true, true},
      {"qnp://alpha:9000/d/", "qnp://alpha:9000/d/", true, true},            // no file name
      {"qnp://alpha:9000/d/f.crd", "qnp://alpha:9001/d/f.crd", false, false}, // port takes part
  };
  ASSERT_TRUE(run([&rows] {
    for (const Row& row : rows) {
      Url a(row.a), b(row.b);
      EXPECT_EQ(get_rhash_key(a) == get_rhash_key(b), row.same_chain) << row.a << " " << row.b;
      EXPECT_EQ(url_cmp_str(a, b) == 0, row.same_entry) << row.a << " " << row.b;
    }
    // The hash is the character sums of scheme, directory and file plus
    // the port, modulo 101.
    Url u("qnp://h:7/d/f");
    std::uint32_t sum = ('q' + 'n' + 'p') + 7 + ('/' + 'd' + '/') + 'f';
    EXPECT_EQ(get_rhash_key(u), static_cast<int>(sum % 101));
    // Without a file name the hash equals that of an empty file name.
    url_t empty_file{};
    copy_url(&empty_file, Url("qnp://h:7/d/"));
    EXPECT_EQ(get_rhash_key(&empty_file), get_rhash_key(Url("qnp://h:7/d/")));
    free_url(&empty_file);

    // Entries for two hosts are two entries, both found.
    std::string stem = fresh_url("host");
    std::string other = stem;
    other.replace(other.find("127.0.0.1"), 9, "127.0.0.2");
    Url one(stem), two(other);
    resource_entry* e1 = new_resource_entry(kResourceVector, one);
    resource_entry* e2 = new_resource_entry(kResourceVector, two);
    EXPECT_EQ(search_resource_by_entry(one), e1);
    EXPECT_EQ(search_resource_by_entry(two), e2);
  }));
}

TEST_F(RegistryTest, TargetIsSetOnce) {
  ASSERT_TRUE(run([] {
    Url entry_url(fresh_url("t")), target1(fresh_url("t1")), target2(fresh_url("t2"));
    resource_entry* e = new_resource_entry(kResourceLuster, entry_url);
    EXPECT_EQ(search_resource_by_target(target1), nullptr);
    EXPECT_EQ(set_resource_target(e, target1), 0);
    EXPECT_EQ(set_resource_target(e, target2), -1);
    EXPECT_EQ(search_resource_by_target(target1), e);
    EXPECT_EQ(search_resource_by_target(target2), nullptr);
    EXPECT_EQ(url_cmp_str(&e->target_url, target1), 0);
  }));
}

TEST_F(RegistryTest, MetaCache) {
  ASSERT_TRUE(run([] {
    GcScope scope("meta cache test");
    Url url(fresh_url("meta"));
    qn_sexp* meta = list(n_get_symbol("meta"), list(n_get_symbol("mr")));
    qn_sexp* data = list(n_get_symbol("map"));
    EXPECT_EQ(_get_meta_cache(url, "meta"), nullptr);
    meta_cache* r1 = new_meta_cache(url, meta, 'm');
    meta_cache* r2 = new_meta_cache(url, data, 'd');
    EXPECT_EQ(r1, r2);
    std::string text = fresh_url("unused");
    EXPECT_EQ(get_meta_cache_str(eval_test::LStr(text.c_str()), "meta"), nullptr);
    i_lock_task(res_lock);
    EXPECT_EQ(_get_meta_cache(url, "meta"), meta);
    EXPECT_EQ(_get_meta_cache(url, "data"), data);
    i_unlock_task(res_lock, "test");
    // An entry holding a meta form answers (RESOURCE META) first.
    resource_entry* e = new_resource_entry(kResourceVector, url);
    qn_sexp* own = list(n_get_symbol("meta"), n_get_string("own"));
    e->meta = own;
    i_lock_task(res_lock);
    qn_sexp* answer = _get_meta_cache(url, "meta");
    EXPECT_EQ(_get_meta_cache(url, "data"), data);
    i_unlock_task(res_lock, "test");
    ASSERT_EQ(get_type(answer), SEXP_PAIR);
    EXPECT_EQ(l_strcmp(symbol_name(car(answer)), eval_test::LStr("RESOURCE")), 0);
    EXPECT_EQ(car(cdr(answer)), own);
    delete_meta_cache(url);
    i_lock_task(res_lock);
    EXPECT_EQ(_search_meta_cache(nullptr, url), nullptr);
    i_unlock_task(res_lock, "test");
  }));
}

TEST_F(RegistryTest, IncrementalErrorKeepsTheFirstTime) {
  ASSERT_TRUE(run([] {
    GcScope scope("status test");
    Url url(fresh_url("s"));
    resource_entry* e = new_resource_entry(kResourceVector, url);
    qn_sexp* first = error_msg_at(nullptr, 0x80040503, "test", "first");
    qn_sexp* second = error_msg_at(nullptr, 0x80040503, "test", "second");
    e->meta = list(first, second);  // kept alive by the registry's root walk
    set_inc_status_error(e, first);
    std::uint32_t time = e->incremental_error_time;
    EXPECT_EQ(e->incremental_status, kStatusError);
    EXPECT_EQ(e->incremental_error_mark, 1);
    e->incremental_error_time = time + 100;  // as if later
    set_inc_status_error(e, second);
    EXPECT_EQ(e->incremental_error_time, time + 100);
    EXPECT_EQ(e->incremental_error, second);
    set_inc_status(e, kStatusLoad);
    EXPECT_EQ(e->incremental_error, nullptr);
    EXPECT_EQ(e->incremental_error_mark, 0);
    EXPECT_EQ(e->incremental_error_time, 0u);
    set_init_status_error(e, first);
    EXPECT_EQ(e->initial_status, kStatusError);
    set_init_status(e, kStatusIdle);
    EXPECT_EQ(e->initial_error, nullptr);
  }));
}

TEST_F(RegistryTest, DispatchOfEmptyOptionalSlotsAnswersZero) {
  ASSERT_TRUE(run([] {
    // An entry of its own: dispatch needs no registration (and another
    // test may have used every map rid).
    resource_entry map_entry;
    ASSERT_EQ(init_resource_entry(&map_entry, kResourceMap, nullptr), 0);
    resource_entry* map = &map_entry;
    EXPECT_EQ(exit_lock_resource(map, nullptr), 0);
    EXPECT_EQ(close_resource(map), 0);
    check_counters counters{};
    counters.current = map;
    EXPECT_EQ(check_resource(map, &counters), 0);
    EXPECT_EQ(counters.count[kResourceMap], 1);
    EXPECT_EQ(counters.flags & 1u, 1u);
    point_request request{};
    request.point[0] = 1.5;
    request.point[1] = -2.0;
    // A map answers only for an entry its coordinate system made active.
    EXPECT_EQ(get_point_resource(nullptr, map, &request), 0);
    ASSERT_NE(request.indicate_list, nullptr);
    EXPECT_EQ(request.indicate_list->found, 0);
    EXPECT_EQ(request.indicate_list->point[1], 0.0);
    request.indicate_list->flags |= kIndicateActive;
    EXPECT_EQ(get_point_resource(nullptr, map, &request), 0);
    EXPECT_EQ(request.indicate_list->next, nullptr);
    EXPECT_EQ(request.indicate_list->found, kIndicateFoundHere);
    EXPECT_EQ(request.indicate_list->point[1], -2.0);
    free_indicate(request.indicate_list);
    free_resource_entry(map);
  }));
}

TEST_F(RegistryTest, TypeRows) {
  struct Row {
    const char* category;
    int count;
    int type;
  };
  const Row rows[] = {{"coordinate", 1, 1}, {"map", 1, 2}, {"luster", 2, 4}, {"vector", 3, 3}, {"raster", 0, 0}};
  for (const Row& row : rows) {
    int n = 0;
    for (const res_type_entry* r = get_resource_type(nullptr, row.category); r != nullptr;
         r = get_resource_type(r, row.category)) {
      ++n;
      EXPECT_EQ(r->type, row.type);
    }
    EXPECT_EQ(n, row.count) << row.category;
  }
  const res_type_entry* end = res_type_list;
  while (end->category != nullptr) ++end;
  EXPECT_EQ(get_resource_type(end, "map"), nullptr);
  const res_type_entry* coordinate = get_resource_type_by_no(nullptr, kResourceCoordinate);
  ASSERT_NE(coordinate, nullptr);
  EXPECT_NE(coordinate->prepare, nullptr);
  EXPECT_EQ(get_resource_type_by_no(coordinate, kResourceCoordinate), nullptr);
  EXPECT_EQ(get_resource_type_by_no(nullptr, kResourceVector)->flags & kResTypeTargetFromFile, 1);
}

}  // namespace

namespace {

TEST_F(RegistryTest, RootTagRecordsAnErrorStandingInTheDocument) {
  ASSERT_TRUE(run([] {
    GcScope scope("root tag test");
    Url url(fresh_url("root"));
    resource_entry* entry = new_resource_entry(kResourceVector, url);
    qnisp_env* type_env = new_env(Env0);
    root_tag(type_env, "doc", new_env(nullptr));
    qnisp_env* env = new_env(type_env);
    bind_current_resource(env, entry);
    qn_sexp* served = error_msg_at(nullptr, 0x80040503, "server", "broken");
    entry->meta = served;  // rooted through the registry
    qn_sexp* document = List(n_get_symbol("doc"), get_integer(1, nullptr), served, get_integer(2, nullptr), kListEnd);
    EXPECT_EQ(eval(env, document), served);
    EXPECT_EQ(entry->initial_status, kStatusError);
    EXPECT_EQ(entry->initial_error, served);
    // An element whose evaluation fails is skipped: the last good result.
    set_init_status(entry, kStatusIdle);
    qn_sexp* skipping = List(n_get_symbol("doc"), get_integer(1, nullptr), list(n_get_symbol("no-such-function")),
                             kListEnd);
    qn_sexp* result = eval(env, skipping);
    ASSERT_EQ(get_type(result), SEXP_INTEGER);
    EXPECT_EQ(as_integer(result)->value, 1);
    EXPECT_EQ(entry->initial_status, kStatusIdle);
  }));
}

}  // namespace

namespace {

TEST_F(RegistryTest, DiscardedEntriesLeaveAllThreeTables) {
  ASSERT_TRUE(run([] {
    Url entry_url(fresh_url("gone")), target(fresh_url("gone-target"));
    resource_entry* kept = new_resource_entry(kResourceVector, entry_url);
    resource_entry* gone = new_resource_entry(kResourceVector, entry_url);  // newest first in its chain
    ASSERT_EQ(set_resource_target(gone, target), 0);
    std::int32_t rid = gone->rid;
    EXPECT_EQ(search_resource_by_entry(entry_url), gone);
    discard_resource_entry(gone);
    EXPECT_EQ(search_resource_by_entry(entry_url), kept);
    EXPECT_EQ(search_resource_by_target(target), nullptr);
    EXPECT_EQ(search_resource_by_no(rid), nullptr);
    EXPECT_EQ(search_resource_by_no(kept->rid), kept);
  }));
}

TEST_F(RegistryTest, NotesOfChildCoordinatesComeFirstWithObj) {
  ASSERT_TRUE(run([] {
    Url parent_url(fresh_url("parent")), child1_url(fresh_url("child")), child2_url(fresh_url("child"));
    resource_entry* parent = new_resource_entry(kResourceCoordinate, parent_url);
    resource_entry* child1 = new_resource_entry(kResourceCoordinate, child1_url);
    resource_entry* child2 = new_resource_entry(kResourceCoordinate, child2_url);
    eval_test::LStr data("p"), c1("c1"), c2("c2"), c2b("c2b");
    set_note(parent, kNoteColour, nullptr, 1, 2, data, nullptr);
    set_note(child1, kNoteColour, nullptr, 3, 4, c1, nullptr);
    set_note(child2, kNoteColour, nullptr, 5, 6, c2, nullptr);
    set_note(child2, kNoteImage, eval_test::LStr("i.png"), 0, 0, c2b, nullptr);
    for (resource_entry* child : {child1, child2}) {
      auto* link = static_cast<c_link*>(d_calloc(1, sizeof(c_link)));
      link->source = child;
      link->destination = parent;
      c_link_insert_before(&parent->coordinate.children, link);
    }
    std::string rid = std::to_string(parent->rid);
    EXPECT_EQ(eval_test::run("([qv-resource rid=\"" + rid + "\"] ([qv-get-notes obj=\"all\"]))"),
              "(notes (image \"c2b\" () \"i.png\") (color \"c2\" () \"#5\" \"#6\") (color \"c1\" () \"#3\" \"#4\")"
              " (color \"p\" () \"#1\" \"#2\"))");
    EXPECT_EQ(eval_test::run("([qv-resource rid=\"" + rid + "\"] (qv-get-notes))"),
              "(notes (color \"p\" () \"#1\" \"#2\"))");
  }));
}

}  // namespace
