// Coordinate resources through QN text: the creator over metas, children
// indexes and parent lists, the coordinate's qv-status and qv-set-status,
// and the map between two coordinate systems.
#include "tests/builtins/registry/library_start.h"
#include "tests/lang/eval/qn_eval_support.h"
#include "viewer/resource/coordinate/qv_coordinate.h"
#include "viewer/resource/meta/load_meta.h"
#include "viewer/resource/meta/meta_text.h"
#include "viewer/resource/registry/registry.h"

#include "lang/heap/gc.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Narrows each character to one byte, which suits the plain ASCII names used here; a null text
// gives an empty string.
std::string ascii(const l_char* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

// Nothing here may reach a server: every meta is given.
qn_sexp* no_server(int, const url_t*, qn_sexp*, qn_sexp* where) {
  // Fails the running test and still answers with an error form, so the caller gets a result it
  // can handle and the evaluation comes to an end.
  ADD_FAILURE() << "a meta was fetched";
  return error_msg_at(where, 0x80040A12, "remote_session", "no server in this test");
}

// Resources are found in the registry instead of being loaded.
int loads = 0;
// Stands in for the loader. An unregistered URL gives null, as a failed load would, and the
// counter lets a test tell a repeated look-up from one answered by a link.
resource_entry* registered(const url_t* url) {
  ++loads;
  return search_resource_by_entry(url);
}

// The default meta for create: a plane geometry, a 10 by 10 rectangle and a visible range from 1
// to 100.
const char* const kMeta = "(meta (mr ((0 0) (10 10))) ([file type=\"e2d\"]) (v (resolution 1 100)))";

class Coordinate : public ::testing::Test {
 protected:
  // Runs once for the suite, and the registry then lives through all its tests. That is why each
  // test uses entry names of its own and compares resource ids relative to one another.
  static void SetUpTestSuite() {
    builtins_test::start();
    set_meta_remote(&no_server);
    ASSERT_TRUE(eval_test::in_task([] { init_resource(); }));
    set_coordinate_loader(&registered);
  }
  static std::string url(const std::string& name) { return "qnp://data.example:7000/@std/" + name; }
  // qv-new-resource of a coordinate; its printed result.
  static std::string create(const std::string& name, const std::string& meta = kMeta, const char* state = "") {
    // The same URL serves as entry and target. A state such as ' state="clear"' brings its own
    // leading space and switches the head to the bracketed attribute form; without one the plain
    // form is used. The meta is quoted so that it reaches the creator unevaluated.
    std::string u = url(name);
    std::string head = *state != 0 ? std::string("([qv-new-resource") + state + "]" : "(qv-new-resource";
    return eval_test::run(head + " 1 \"" + u + "\" \"" + u + "\" (quote " + meta + "))");
  }
  static resource_entry* entry(const std::string& name) {
    resource_entry* found = nullptr;
    // The registry is searched inside a runtime task, and the temporary URL is freed there. The
    // result is null when nothing is registered under the name.
    EXPECT_TRUE(eval_test::in_task([&] {
      url_t u{};
      get_url2(&u, eval_test::LStr(url(name).c_str()));
      found = search_resource_by_entry(&u);
      free_url(&u);
    }));
    return found;
  }
  // The forms run in the coordinate's environment.
  static std::string in(const std::string& name, const std::string& forms) {
    resource_entry* e = entry(name);
    // A missing entry comes back as readable text, so the caller's comparison fails with the name
    // in its message instead of crashing on a null pointer.
    if (e == nullptr) return "no entry " + name;
    char rid[16];
    std::snprintf(rid, sizeof rid, "0x%x", static_cast<unsigned>(e->rid));
    // The resource is named by its id in hexadecimal, and the forms become the body of the
    // qv-resource form, so they act on this coordinate.
    return eval_test::run(std::string("([qv-resource rid=\"") + rid + "\"] " + forms + ")");
  }
  // "SRC-FILE:PRIORITY" of each child link in ring order.
  static std::string children(const std::string& name) {
    std::string out;
    resource_entry* e = entry(name);
    // The list is a ring whose head sits inside the entry and carries no link of its own; the walk
    // ends on coming back to it, and an empty ring gives an empty string.
    const c_link* head = &e->coordinate.children;
    for (const c_link* l = head->next; l != head; l = l->next)
      out += (out.empty() ? "" : " ") + ascii(l->source_url.file) + ":" + std::to_string(l->priority);
    return out;
  }
  static std::string record(const std::string& dest, const std::string& src, const std::string& map,
                            const std::string& extra = "") {
    // The extra text goes in unchanged before the closing bracket, so it must start with a space
    // and hold complete forms, as in " (dp 5)".
    return "(record (dest \"" + url(dest) + "\") (src \"" + url(src) + "\") (map \"" + url(map) + "\")" + extra + ")";
  }
};

TEST_F(Coordinate, TheCreatorReadsGeometryVisibleRangeAndClassIds) {
  std::string created = create("c-new.e2d",
                                "(meta (mr ((0 0) (10 10))) ([file type=\"globe-sur;ellipsoid;GRS80;6378.137;6356.752;math\"])"
                                " (v (resolution 2 50)) ([cid body=\"land\" pri=\"3\"] 7 8))");
  resource_entry* e = entry("c-new.e2d");
  ASSERT_NE(e, nullptr);
  // The answer is the new entry's resource id (the first one handed out,
  // 65536, when this test runs first; later ones count on from there).
  EXPECT_EQ(created, std::to_string(e->rid));
  EXPECT_GE(e->rid, 65536);
  // The word is an OR of three parts: 0x02000000 for globe-sur, 0x00030000 for ellipsoid and 0 for
  // the math axis.
  EXPECT_EQ(e->coordinate.geometry, 0x02030000u);
  ASSERT_NE(e->coordinate.distance_parameters, nullptr);
  EXPECT_EQ(e->coordinate.distance_parameters[0], 6378.137);
  EXPECT_EQ(e->coordinate.distance_parameters[1], 6356.752);
  // The flag is set because the resolution names two numbers, 2 and 50. The second coordinate
  // below gives just one and ends with flags 0.
  EXPECT_EQ(e->coordinate.flags, kCoordinateHasVisibleHigh);
  EXPECT_EQ(e->visible_low, 2.0f);
  EXPECT_EQ(e->visible_high, 50.0f);
  EXPECT_EQ(ascii(e->coordinate.mode), "initial");
  ASSERT_NE(e->coordinate.class_ids, nullptr);
  EXPECT_EQ(e->coordinate.class_ids[0], 3);
  EXPECT_EQ(e->coordinate.class_ids[1], 7);
  EXPECT_EQ(e->coordinate.class_ids[2], 8);
  EXPECT_EQ(ascii(e->coordinate.body), "land");
  EXPECT_EQ(ascii(e->coordinate.pri), "3");
  EXPECT_NE(e->coordinate.overlay, nullptr);
  // Masking both indicate bits checks that auto is set and on is clear at the same time.
  EXPECT_EQ(e->flags & (kEntryIndicateOn | kEntryIndicateAuto), kEntryIndicateAuto);

  // Ids are handed out one after another, so the next creation must get exactly one more; a
  // refused or repeated creation in between would blur this check.
  const std::int32_t first_rid = e->rid;
  ASSERT_EQ(create("c-low.e2d", "(meta (mr ((0 0) (1 1))) ([file type=\"e2d\"]) (v (resolution 4)) (cid 1 x))"),
            std::to_string(first_rid + 1));
  e = entry("c-low.e2d");
  // Plane topology 0x01000000, pitagolas 0x00010000 and axis 2, all from the short name e2d. This
  // distance kind takes no numbers, hence the null parameters on the next line.
  EXPECT_EQ(e->coordinate.geometry, 0x01010002u);
  EXPECT_EQ(e->coordinate.distance_parameters, nullptr);
  EXPECT_EQ(e->coordinate.flags, 0u);
  EXPECT_EQ(e->visible_low, 4.0f);
  EXPECT_EQ(e->coordinate.class_ids, nullptr);  // a cid with a non-integer is dropped, not an error
}

TEST_F(Coordinate, BadMetasAreRefusedAndRecorded) {
  // The label in each expected error shows which step refused the meta: "(coordinate)" marks the
  // creator, while the bare name marks the acceptance that runs ahead of it.
  const eval_test::Case rows[] = {
      {"(meta (mr ((0 0) (1 1))) ([file type=\"e2d\"]))",
       "%E(L1 \"qv-new-resource(coordinate)\" 0x80040503 (\"invalid subtype in the meta info\" \"v\" \"argument\" ()))"},
      {"(meta (mr ((0 0) (1 1))) (v (resolution 1)))",
       "%E(L1 \"qv-new-resource(coordinate)\" 0x80040503 (\"invalid subtype in the meta info\" \"file\" \"argument\" ()))"},
      // The meta's acceptance reads v before the creator does.
      {"(meta (mr ((0 0) (1 1))) ([file type=\"e2d\"]) (v (scale 1)))",
       "%E(L1 \"qv-new-resource\" 0x80040503 (\"invalid v element data\" (v (scale 1))))"},
      {"(meta (mr ((0 0) (1 1))) ([file type=\"3d;pitagolas\"]) (v (resolution 1)))",
       "%E(L1 \"qv-new-resource(coordinate)\" 0x80040503 (\"invalid parameter in the meta info\" \"geometry type\" "
       "\"argument\" \"3d;pitagolas\"))"},
  };
  int n = 0;
  for (const eval_test::Case& row : rows) {
    // A new name for each row gives it a fresh entry, so the error status checked below cannot be
    // left over from an earlier row.
    std::string name = "bad" + std::to_string(n++) + ".e2d";
    EXPECT_EQ(create(name, row.text), row.expected) << row.text;
    resource_entry* e = entry(name);
    // The entry is registered even though its meta was refused; the failure is recorded on it
    // instead of removing it.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->initial_status, kStatusError) << row.text;
  }
}

// What only the creator checks, given the meta directly.
TEST_F(Coordinate, TheCreatorRefusesAVisibleRangeItCannotRead) {
  // A valid coordinate is made first to supply an entry. Calling the creator on it directly skips
  // the meta's acceptance, which would refuse some of these rows before the creator saw them.
  ASSERT_NE(create("direct.e2d"), "");
  resource_entry* e = entry("direct.e2d");
  const eval_test::Case rows[] = {
      {"(meta ([file type=\"e2d\"]) (v (scale 1)))",
       "(\"invalid parameter in the meta info\" \"non support visible for coordinate\" \"argument\" ())"},
      {"(meta ([file type=\"e2d\"]) (v (resolution \"1\")))",
       "(\"invalid parameter in the meta info\" \"resolution data-type error\" \"argument\" \"1\")"},
      {"(meta ([file type=\"e2d\"]) (v))", "(\"invalid subtype in the meta info\" \"v\" \"argument\" ())"},
  };
  for (const eval_test::Case& row : rows) {
    ASSERT_TRUE(eval_test::in_task([&] {
      GcScope scope("direct");
      qn_sexp* result = qv_new_coordinate(e, *meta_form_read(row.text), 1);
      // An assertion here leaves the lambda at once, so a result that is no error is not read as
      // one on the following lines.
      ASSERT_EQ(get_type(result), SEXP_ERROR) << row.text;
      EXPECT_EQ(as_error(result)->code, 0x80040503u);
      EXPECT_EQ(meta_form_text(as_error(result)->detail), row.expected) << row.text;
    }));
  }
}

TEST_F(Coordinate, AMetaWithoutMrIsRefusedWithInitialStatusError) {
  EXPECT_EQ(create("no-mr.e2d", "(meta ([file type=\"e2d\"]) (v (resolution 1)))"),
            "%E(L1 \"qv-new-resource\" 0x80030907 (\"mr tag element is required\"))");
  resource_entry* e = entry("no-mr.e2d");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->initial_status, kStatusError);
  // The refused entry can still be entered as an environment, and its own status form reports the
  // error.
  EXPECT_NE(in("no-mr.e2d", "(qv-status)").find("(initial-status \"error\""), std::string::npos);
}

TEST_F(Coordinate, ChildrenIndexesAddEachSourceOnceInPriorityOrder) {
  ASSERT_NE(create("dst.e2d"), "");
  // Apart from four usable records the index holds a repeated source, a foreign destination, a
  // record without a map, a source that is no string, an unknown form and a bare number. All of
  // those must be passed over without failing the rest.
  std::string index = "(quote ((cindex 1234) " + record("dst.e2d", "a.e2d", "a-dst.qn", " (dp 5)") +
                      record("dst.e2d", "b.e2d", "b-dst.qn", " (dp 1)") +
                      record("dst.e2d", "a.e2d", "a-dst-again.qn", " (dp 0)") +  // the same source again
                      record("dst.e2d", "c.e2d", "c-dst.qn", " (dp 5) (mod 3 x) (mr 0 1 2.5 3)") +
                      record("dst.e2d", "d.e2d", "d-dst.qn", " (dp 3)") +
                      record("elsewhere.e2d", "e.e2d", "e-dst.qn", "") +          // another destination
                      "(record (dest \"" + url("dst.e2d") + "\") (src \"" + url("f.e2d") + "\"))" +  // no map
                      "(record (dest \"" + url("dst.e2d") + "\") (src 5) (map \"" + url("g.qn") + "\"))" +
                      "(note 1) 7))";
  EXPECT_EQ(in("dst.e2d", "(qv-c-link " + index + ")"), "()");
  // Links are sorted by dp, smallest first, and equal priorities keep their order of arrival: a
  // and c both have 5, and a was read first.
  EXPECT_EQ(children("dst.e2d"), "b.e2d:1 d.e2d:3 a.e2d:5 c.e2d:5");
  resource_entry* e = entry("dst.e2d");
  const c_link* head = &e->coordinate.children;
  // In the ring the head's previous link is the last one, which is c, the only record with mod and
  // mr.
  const c_link* c = head->previous;
  EXPECT_EQ(c->mod[0], 3);
  // The second mod value is the symbol x, which is no integer and is read as 0 without dropping
  // the record.
  EXPECT_EQ(c->mod[1], 0);
  EXPECT_EQ(c->minrect.x0, 0.0f);
  EXPECT_EQ(c->minrect.x1, 2.5f);
  EXPECT_EQ(c->minrect.y1, 3.0f);
  EXPECT_EQ(head->next->minrect.x1, -1.0f);  // no mr: unset
  EXPECT_EQ(ascii(head->next->map_url.file), "b-dst.qn");
  EXPECT_EQ(ascii(head->next->next->next->map_url.file), "a-dst.qn");  // the first record of a source wins
  for (const c_link* l = head->next; l != head; l = l->next) {
    // The time comes from the cindex form at the top of the index. The source pointer stays null
    // because reading an index resolves no source coordinate; only its URL is known.
    EXPECT_EQ(l->index_time, 1234);
    EXPECT_EQ(l->destination, e);
    EXPECT_EQ(l->source, nullptr);
  }
  // Loading the index again adds nothing; a new index time re-stamps all.
  EXPECT_EQ(in("dst.e2d", "([qv-c-link type=\"children\"] " + index + ")"), "()");
  EXPECT_EQ(children("dst.e2d"), "b.e2d:1 d.e2d:3 a.e2d:5 c.e2d:5");
  // This index has no cindex, so its time is 0, and that time goes onto the old links too. The new
  // link h, with priority 5, lands behind a and c.
  EXPECT_EQ(in("dst.e2d", "(qv-c-link (quote (" + record("dst.e2d", "h.e2d", "h.qn", " (dp 5)") + ")))"), "()");
  EXPECT_EQ(children("dst.e2d"), "b.e2d:1 d.e2d:3 a.e2d:5 c.e2d:5 h.e2d:5");
  for (const c_link* l = head->next; l != head; l = l->next) EXPECT_EQ(l->index_time, 0);
}

TEST_F(Coordinate, ParentListsAddEachDestinationOnce) {
  ASSERT_NE(create("par.e2d"), "");
  // Four records: up, up again with another map, top without a dp, and one with no destination.
  // The second and the last add nothing.
  std::string list = "(quote ((record (dest \"" + url("up.e2d") + "\") (dp 2) (map \"" + url("par-up.qn") +
                     "\")) (record (dest \"" + url("up.e2d") + "\") (map \"" + url("other.qn") +
                     "\")) (record (dest \"" + url("top.e2d") + "\") (map \"" + url("par-top.qn") +
                     "\")) (record (map \"" + url("lost.qn") + "\"))))";
  // With the type attribute given twice the later value counts: the links go to the parents, and
  // the children ring is checked to be empty further down.
  EXPECT_EQ(in("par.e2d", "([qv-c-link type=\"children\" type=\"parents\"] " + list + ")"), "()");
  resource_entry* e = entry("par.e2d");
  const c_link* head = &e->coordinate.parents;
  ASSERT_EQ(c_link_count(head), 2);
  // A missing dp counts as 0, so top comes before up with its 2 although up was read first.
  EXPECT_EQ(ascii(head->next->destination_url.file), "top.e2d");
  EXPECT_EQ(head->next->priority, 0);
  EXPECT_EQ(ascii(head->next->next->map_url.file), "par-up.qn");
  EXPECT_EQ(head->next->next->priority, 2);
  // In a parent link the roles are turned round: this coordinate is the source, and the other end
  // is known by its destination URL.
  EXPECT_EQ(head->next->source, e);
  EXPECT_EQ(c_link_count(&e->coordinate.children), 0);
  EXPECT_EQ(in("par.e2d", "([qv-c-link type=\"sideways\"] ())"),
            "%E(L1 \"qv:c:link\" 0x80040503 (\"invalid parameter\" \"attribute(type)\"))");
}

// Two loaders of one index: while a third task holds res_lock both get
// as far as the ring; the check and the insertion are one hold of the
// lock, so the second sees the first one's link.
struct IndexLoader {
  // What one loader task needs, and its way of reporting back. The test waits for the tasks
  // through done, so the object has to outlive the task that uses it.
  resource_entry* entry;
  qn_sexp* index;
  bool done = false;
};
void load_index(void* argument) {
  auto* loader = static_cast<IndexLoader*>(argument);
  load_children(loader->entry, loader->index);
  // Set last, so a true value means the index has been worked through to its end.
  loader->done = true;
}

TEST_F(Coordinate, TwoLoadersOfOneIndexAddEachLinkOnce) {
  ASSERT_NE(create("race.e2d"), "");
  resource_entry* e = entry("race.e2d");
  std::string text = "((cindex 1) " + record("race.e2d", "x.e2d", "x.qn") + record("race.e2d", "y.e2d", "y.qn") + ")";
  IndexLoader first{e, nullptr}, second{e, nullptr};
  ASSERT_TRUE(eval_test::in_task([&] {
    GcScope scope("race");
    qn_sexp* index = *meta_form_read(text);
    first.index = second.index = index;
    // The lock is taken before the tasks exist. The one second sleep lets both run until they
    // block on it, and the release then sends them to the ring close together, where a check made
    // outside the lock would let both insert.
    i_lock_task(res_lock);
    create_task(&load_index, &first, 3, "index-first");
    create_task(&load_index, &second, 3, "index-second");
    sleep_sec(1);
    i_unlock_task(res_lock, "race");
    // Waits up to twenty more seconds while the scope and the index are still alive. A loader that
    // hangs then shows up as a failed check and not as a test that never ends.
    for (int i = 0; i < 20 && !(first.done && second.done); ++i) sleep_sec(1);
  }));
  EXPECT_TRUE(first.done && second.done);
  // One link per source; a lost race would print x or y twice. The priorities are 0 because the
  // records carry no dp.
  EXPECT_EQ(children("race.e2d"), "x.e2d:0 y.e2d:0");
}

void register_map(const std::string& url_text) {
  // Makes a map entry that has a URL and no contents, which is enough for look-ups and status
  // output that go by URL.
  ASSERT_TRUE(eval_test::in_task([&] {
    url_t u{};
    get_url2(&u, eval_test::LStr(url_text.c_str()));
    ASSERT_NE(new_resource_entry(kResourceMap, &u), nullptr);
    free_url(&u);
  }));
}

TEST_F(Coordinate, StatusListsLoadedMapsLargestPriorityFirst) {
  ASSERT_NE(create("st.e2d"), "");
  ASSERT_NE(create("st-a.e2d"), "");
  ASSERT_NE(create("st-b.e2d"), "");
  // The priorities are chosen so that ring order is a, b, c while the status must list them the
  // other way round.
  std::string index = "(quote (" + record("st.e2d", "st-a.e2d", "st-a.qn", " (dp 1)") +
                      record("st.e2d", "st-b.e2d", "st-b.qn", " (dp 4)") +
                      record("st.e2d", "st-c.e2d", "st-c.qn", " (dp 9)") + "))";
  ASSERT_EQ(in("st.e2d", "(qv-c-link " + index + ")"), "()");
  // Before any map is loaded no link shows.
  std::string before = in("st.e2d", "(qv-status)");
  EXPECT_NE(before.find("(parents) (children))"), std::string::npos) << before;
  // b's map is loaded as any resource is; a's comes through the look-up,
  // which keeps it in the link; c's map is never there.
  register_map(url("st-b.qn"));
  register_map(url("st-a.qn"));
  loads = 0;
  resource_entry* map_a = nullptr;
  ASSERT_TRUE(eval_test::in_task([&] {
    // The arguments are source first, then destination. The links hang on the destination as its
    // children, so that coordinate is loaded and its ring searched for the source.
    map_a = get_map_between(eval_test::LStr(url("st-a.e2d").c_str()), eval_test::LStr(url("st.e2d").c_str()));
    // The link to c exists but its map is not registered, so the loader gives null; the next call
    // fails earlier, since no link names that source.
    EXPECT_EQ(get_map_between(eval_test::LStr(url("st-c.e2d").c_str()), eval_test::LStr(url("st.e2d").c_str())),
              nullptr);
    EXPECT_EQ(get_map_between(eval_test::LStr(url("unlinked.e2d").c_str()), eval_test::LStr(url("st.e2d").c_str())),
              nullptr);
    // The second look-up finds the map in the link: only the coordinate is loaded.
    int before_again = loads;
    EXPECT_EQ(get_map_between(eval_test::LStr(url("st-a.e2d").c_str()), eval_test::LStr(url("st.e2d").c_str())),
              map_a);
    EXPECT_EQ(loads, before_again + 1);
  }));
  ASSERT_NE(map_a, nullptr);
  EXPECT_EQ(map_a->type, kResourceMap);
  resource_entry* st = entry("st.e2d");
  // The ring's first link is a, with priority 1, and now holds the map the look-up found; the
  // second is b, whose map was only registered.
  EXPECT_EQ(st->coordinate.children.next->map, map_a);
  EXPECT_EQ(st->coordinate.children.next->next->map, nullptr);  // shown, not stored
  // get_map_between2 goes by the link's source pointer, which the frames fill.
  EXPECT_EQ(get_map_between2(entry("st-a.e2d"), st), nullptr);
  // The pointer is set by hand here because reading an index leaves it null; with it in place the
  // same call finds the stored map.
  st->coordinate.children.next->source = entry("st-a.e2d");
  EXPECT_EQ(get_map_between2(entry("st-a.e2d"), st), map_a);
  resource_entry* map_b = entry("st-b.qn");
  ASSERT_NE(map_b, nullptr);
  // Builds the text expected for one link. A map registered by URL alone has an empty target,
  // while the coordinates were created with the same URL for entry and target.
  auto element = [&](resource_entry* map, const char* source) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "(element (map (rid %d) (entry-URI \"%s\") (target-URI \"\")) "
                  "(src (rid %d) (entry-URI \"%s\") (target-URI \"%s\")) "
                  "(dest (rid %d) (entry-URI \"%s\") (target-URI \"%s\")))",
                  map->rid, ascii(get_url_str2(&map->entry_url)).c_str(), entry(source)->rid, url(source).c_str(),
                  url(source).c_str(), st->rid, url("st.e2d").c_str(), url("st.e2d").c_str());
    return std::string(text);
  };
  // Priority 4 comes before 1, so b's element is first. The link to c is left out because its map
  // cannot be found, although it has the largest priority.
  std::string expected = "(parents) (children " + element(map_b, "st-b.e2d") + " " + element(map_a, "st-a.e2d") + "))";
  std::string status = in("st.e2d", "(qv-status)");
  EXPECT_EQ(status.rfind("(coordinate (rid ", 0), 0u) << status;
  EXPECT_NE(status.find("(initial-status \"idle\") (incremental-status \"idle\") (indicate \"auto\")"),
            std::string::npos)
      << status;
  // Without this check a short status would make the subtraction below wrap round and substr
  // throw.
  ASSERT_GE(status.size(), expected.size()) << status;
  EXPECT_EQ(status.substr(status.size() - expected.size()), expected);
}

TEST_F(Coordinate, MapURLsOnLoopbackAreFollowedOnlyFromLoopbackCoordinates) {
  std::string remote = url("lb.e2d");
  std::string local = "qnp://127.0.0.1:7000/@std/lb-local.e2d";
  ASSERT_NE(eval_test::run("(qv-new-resource 1 \"" + local + "\" \"" + local + "\" (quote " + kMeta + "))"), "");
  ASSERT_NE(create("lb.e2d"), "");
  ASSERT_TRUE(eval_test::in_task([&] {
    // Both maps are registered, so a null answer later cannot be explained by a missing map. The
    // two spellings, address and localhost, are both to be treated as loopback.
    for (const char* map : {"qnp://127.0.0.1:9102/lb.qn", "qnp://localhost:9102/lb2.qn"}) {
      url_t u{};
      get_url2(&u, eval_test::LStr(map));
      new_resource_entry(kResourceMap, &u);
      free_url(&u);
    }
  }));
  std::string to_remote = "(quote ((record (dest \"" + remote + "\") (src \"" + url("s.e2d") +
                          "\") (map \"qnp://127.0.0.1:9102/lb.qn\"))))";
  std::string to_local = "(quote ((record (dest \"" + local + "\") (src \"" + url("s.e2d") +
                         "\") (map \"qnp://localhost:9102/lb2.qn\"))))";
  ASSERT_EQ(in("lb.e2d", "(qv-c-link " + to_remote + ")"), "()");
  char rid[16];
  ASSERT_TRUE(eval_test::in_task([&] {
    url_t u{};
    get_url2(&u, eval_test::LStr(local.c_str()));
    // The id is looked up by hand because the fixture's helpers build URLs on the data.example
    // host and cannot name this coordinate.
    std::snprintf(rid, sizeof rid, "0x%x", static_cast<unsigned>(search_resource_by_entry(&u)->rid));
    free_url(&u);
  }));
  ASSERT_EQ(eval_test::run(std::string("([qv-resource rid=\"") + rid + "\"] (qv-c-link " + to_local + "))"), "()");
  ASSERT_TRUE(eval_test::in_task([&] {
    loads = 0;
    EXPECT_EQ(get_map_between(eval_test::LStr(url("s.e2d").c_str()), eval_test::LStr(remote.c_str())), nullptr);
    EXPECT_EQ(loads, 1);  // the coordinate only: the map on loopback was not asked for
    // The same kind of link is followed here because the coordinate itself is on loopback.
    resource_entry* map = get_map_between(eval_test::LStr(url("s.e2d").c_str()), eval_test::LStr(local.c_str()));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(ascii(map->entry_url.file), "lb2.qn");
  }));
}

TEST_F(Coordinate, SetStatusMovesTheIndicateBitsOfTheTargets) {
  ASSERT_NE(create("ss.e2d"), "");
  ASSERT_NE(create("ss-a.e2d"), "");
  ASSERT_NE(create("ss-b.e2d"), "");
  ASSERT_EQ(in("ss.e2d", "(qv-c-link (quote (" + record("ss.e2d", "ss-a.e2d", "ss-a.qn") +
                             record("ss.e2d", "ss-b.e2d", "ss-b.qn") + ")))"),
            "()");
  resource_entry* self = entry("ss.e2d");
  resource_entry* a = entry("ss-a.e2d");
  resource_entry* b = entry("ss-b.e2d");
  c_link* head = &self->coordinate.children;
  // Targets are reached through the links' source pointers, which are null after the index is
  // read. Both links have priority 0, so the ring keeps record order: ss-a, then ss-b.
  head->next->source = a;
  head->next->next->source = b;
  // A state where both bits are set prints as "both", so a change that sets the new bit and
  // forgets to clear the old one is caught.
  auto bits = [](resource_entry* e) {
    std::uint32_t f = e->flags & (kEntryIndicateOn | kEntryIndicateAuto);
    return f == kEntryIndicateOn ? "on" : f == kEntryIndicateAuto ? "auto" : f == 0 ? "off" : "both";
  };
  struct Row {
    const char* forms;
    const char* result;
    const char* self, *a, *b, *mode;
  };
  // The rows run in order on the same three entries, so each expectation builds on the row before.
  // Without a target, given names mean listed and no names mean self. The mode changes only where
  // self is among the targets: "x" with target object leaves "quiet". A refused row changes
  // nothing, not even ss-a, which stands before the bad argument 5.
  const Row rows[] = {
      {"(qv-set-status)", "()", "auto", "auto", "auto", "initial"},
      {"([qv-set-status indicate=\"off\" target=\"self\" mode=\"quiet\"])", "()", "off", "auto", "auto", "quiet"},
      {"([qv-set-status indicate=\"on\" target=\"object\" mode=\"x\"])", "()", "off", "on", "on", "quiet"},
      {"([qv-set-status indicate=\"off\"] \"ss-b.e2d\")", "()", "off", "on", "off", "quiet"},
      {"([qv-set-status indicate=\"auto\" target=\"all\" mode=\"all\"])", "()", "auto", "auto", "auto", "all"},
      {"([qv-set-status indicate=\"on\" mode=\"plain\"])", "()", "on", "auto", "auto", "plain"},
      {"([qv-set-status indicate=\"off\" target=\"listed\"] \"ss-a.e2d\" \"unlinked.e2d\")", "()", "on", "off",
       "auto", "plain"},
      {"([qv-set-status indicate=\"dim\"])",
       "%E(L1 \"qv-set-status\" 0x80040503 (\"invalid parameter\" \"indicate\"))", "on", "off", "auto", "plain"},
      {"([qv-set-status indicate=\"on\" target=\"some\"])",
       "%E(L1 \"qv-set-status\" 0x80040503 (\"invalid parameter\" \"target\"))", "on", "off", "auto", "plain"},
      {"([qv-set-status indicate=\"on\" target=\"listed\"] \"ss-a.e2d\" 5)",
       "%E(L1 \"qv-set-status\" 0x80030806 (\"type missmatch\"))", "on", "off", "auto", "plain"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(in("ss.e2d", row.forms), row.result) << row.forms;
    // The values are C strings, so they are compared by content; a plain equality would compare
    // addresses.
    EXPECT_STREQ(bits(self), row.self) << row.forms;
    EXPECT_STREQ(bits(a), row.a) << row.forms;
    EXPECT_STREQ(bits(b), row.b) << row.forms;
    EXPECT_EQ(ascii(self->coordinate.mode), row.mode) << row.forms;
  }
}

TEST_F(Coordinate, DocumentTagsStoreTheirBodiesAndRelation) {
  ASSERT_NE(create("doc.e2d"), "");
  // The second relation has no master, so it replaces the slave and leaves m1 in place. The
  // unknown tag is passed over, and the whole form still answers with the empty list.
  EXPECT_EQ(in("doc.e2d",
               "(coordinate (initial (Frame 1) (Zoom 2)) (button-action (case 1) (case 2))"
               " ([relation master=\"m1\" slave=\"s1\"]) ([relation slave=\"s2\"]) (unknown-tag 5))"),
            "()");
  resource_entry* e = entry("doc.e2d");
  EXPECT_EQ(list_length(e->coordinate.initial_forms), 2);
  EXPECT_EQ(list_length(e->coordinate.button_action_forms), 2);
  EXPECT_EQ(ascii(e->coordinate.master), "m1");
  EXPECT_EQ(ascii(e->coordinate.slave), "s2");
  // The forms stay unevaluated: Frame and Zoom are bound nowhere.
  EXPECT_EQ(ascii(as_symbol(car(car(e->coordinate.initial_forms)))->name), "Frame");
}

TEST_F(Coordinate, ClearingReleasesTheLinksAndKeepingKeepsThem) {
  ASSERT_NE(create("re.e2d"), "");
  ASSERT_EQ(in("re.e2d", "(qv-c-link (quote (" + record("re.e2d", "re-a.e2d", "re-a.qn") + ")))"), "()");
  EXPECT_EQ(children("re.e2d"), "re-a.e2d:0");
  // Creating an existing coordinate again answers with the id it already had, and this is kept to
  // show that clearing does not change it either.
  std::string rid = create("re.e2d");  // again, no state: kept
  EXPECT_EQ(children("re.e2d"), "re-a.e2d:0");
  // With the clear state the new meta is read in full: GRS80 turns the plane into an ellipsoid,
  // and the single resolution 3 leaves no upper limit flag.
  EXPECT_EQ(create("re.e2d", "(meta (mr ((0 0) (1 1))) ([file type=\"GRS80\"]) (v (resolution 3)))", " state=\"clear\""),
            rid);
  EXPECT_EQ(children("re.e2d"), "");
  resource_entry* e = entry("re.e2d");
  EXPECT_EQ(e->coordinate.geometry, 0x02030000u);
  EXPECT_EQ(e->visible_low, 3.0f);
  EXPECT_EQ(e->coordinate.flags, 0u);
}

}  // namespace
