// Entries written to their description files and rebuilt from them: one
// row per type and shape, the flags after a rebuild, and the lists that
// must not register anything.
#include "store/rcache/rs_records.h"
#include "tests/viewer/resource/serialise/serialise_support.h"
#include "runtime/memory/d_alloc.h"
#include "viewer/resource/coordinate/coordinate_types.h"
#include "viewer/resource/maps/map.h"
#include "viewer/resource/overlay/overlay.h"
#include "viewer/resource/raster/pixel_map_r64.h"
#include "viewer/resource/serialise/rs_forms.h"
#include "viewer/resource/serialise/rs_serialise.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace serialise_test {
namespace {

// The ASSERT leaves only this helper when a point is refused. The calling row goes on, and the
// mismatch then shows up again in its later checks.
void add_point(resource_entry* map, const char* id, qz_point source, qz_point destination) {
  ASSERT_EQ(map_add_point(map, LStr(id), source, destination), 0);
}

// The points form a ring whose head is the field inside the map itself, so the walk ends on the
// head's address and not on null. An empty ring gives an empty vector. The ids come out in ring
// order, which for added points is newest first.
std::vector<std::string> point_ids(const resource_entry* map) {
  std::vector<std::string> ids;
  for (const map_point* p = map->map.points.next; p != &map->map.points; p = p->next) ids.push_back(text_of(p->id));
  return ids;
}

// Unlike the points, the triangles are a plain list ended by null. Each one becomes its three
// point ids run together, so a triangle of the points a, b and c reads "abc" and both the list
// order and the corner order can be compared at once.
std::vector<std::string> triangle_ids(const map_parameter& set) {
  std::vector<std::string> ids;
  for (const map_triangle* t = set.triangle.triangles; t != nullptr; t = t->next)
    ids.push_back(text_of(t->points[0]->id) + text_of(t->points[1]->id) + text_of(t->points[2]->id));
  return ids;
}

// What the raster hook saw last. It is set back to -1 before each read of the round trip, so a
// hook that was not called cannot pass for one called with the right id.
std::int32_t g_file_id_at_option = -1;
// Stands in for qv_new_luster_option during the round trips. It copies the file id at the moment
// of the call, since looking at the entry afterwards could not tell whether the id was set before
// or after the hook ran.
void note_option(resource_entry* entry, int) { g_file_id_at_option = entry->cache_file_id; }

// A coordinate with its class ids (7, -2, 90000), texts, forms, two
// clips and two child links.
void build_coordinate(resource_entry* c) {
  // The function fills only the coordinate part. The flags and visible range in the entry itself
  // stay as the caller set them, and the links are added to whatever the ring already holds, so it
  // is to be called once per entry.
  coordinate_data& d = c->coordinate;
  // A ring is set up only while its head is still zeroed. Doing it again on a live ring would cut
  // off the links already in it.
  if (d.children.next == nullptr) c_link_ring_init(&d.children);
  if (d.parents.next == nullptr) c_link_ring_init(&d.parents);
  d.flags = 0;  // no upper end of the visible range
  d.geometry = 0x02030001;
  d.weight = 0.3f;
  d.mode = ll_copy_str(LStr("initial"));
  d.initial_forms = rs_form_from_text(LStr("((goto 1 2) (zoom 3))"));
  d.button_action_forms = rs_form_from_text(LStr("((case action=\"a\" mode=\"m\"))"));
  // The array starts with its own length in words, the length word included: 4 stands for itself
  // and the three ids 7, -2 and 90000. It comes from d_alloc because the row without class ids
  // releases it with d_f_ree.
  d.class_ids = static_cast<std::int32_t*>(d_alloc(4 * sizeof(std::int32_t)));
  const std::int32_t ids[] = {4, 7, -2, 90000};
  std::memcpy(d.class_ids, ids, sizeof ids);
  d.body = ll_copy_str(LStr("body text"));
  d.pri = ll_copy_str(LStr("3"));
  d.slave = ll_copy_str(LStr("s"));
  // The clip corners are given as integers but come back as reals, so the checks compare against
  // forms written with 5.0 and 10.0.
  d.clips = rs_form_from_text(LStr("((1 0 0 10 10) (2 -5 -5 5 5))"));
  // The two links differ in each value that link_texts prints except the target, so swapped or
  // mixed-up links show. The first gets priority 1, offsets 10,-20, time 1000 and width 100; the
  // second gets 2, 11,-21, 1001 and 200.
  for (int i = 0; i < 2; ++i) {
    // Zeroed memory matters here: the source pointer and the clips are not set below and must read
    // as absent when the link is written.
    auto* link = static_cast<c_link*>(d_calloc(1, sizeof(c_link)));
    link->priority = static_cast<std::int16_t>(i + 1);
    link->mod[0] = 10 + i;
    link->mod[1] = -20 - i;
    link->index_time = 1000 + i;
    link->minrect = {0, 0, 100.0f * static_cast<float>(i + 1), 50};
    // Points the link at the entry it belongs to. After a rebuild it must point at the new entry,
    // which link_texts reports as "to-self"; a pointer to the old one would read "elsewhere".
    link->destination = c;
    get_url2(&link->source_url, LStr(i == 0 ? "http://h.example/c/world.crd" : "http://h.example/c/site.crd"));
    get_url2(&link->destination_url, LStr("http://h.example/c/japan.crd"));
    get_url2(&link->map_url, LStr(i == 0 ? "http://h.example/m/w.map" : "http://h.example/m/s.map"));
    // Inserting before the head of a ring appends at its end, so the walk from children.next meets
    // priority 1 first and 2 second.
    c_link_insert_before(&d.children, link);
  }
}

// Each link is turned into one line of text, so that a failed comparison prints the whole link.
// std::to_string gives floats six decimals, hence "100.000000" in the expected lines. The words "
// with-source" appear only if a rebuilt link has a source pointer, which none of the expected
// lines allows.
std::vector<std::string> link_texts(const resource_entry* c) {
  std::vector<std::string> links;
  for (const c_link* l = c->coordinate.children.next; l != &c->coordinate.children; l = l->next)
    links.push_back(std::to_string(l->priority) + " " + std::to_string(l->mod[0]) + "," + std::to_string(l->mod[1]) +
                    " " + std::to_string(l->index_time) + " " + std::to_string(l->minrect.x1) + " " +
                    text_of(get_url_str2(&l->source_url)) + " " + text_of(get_url_str2(&l->map_url)) + " " +
                    (l->destination == c ? "to-self" : "elsewhere") + (l->source == nullptr ? "" : " with-source"));
  return links;
}

// Shared by the rows that build_coordinate fills with its class ids left in place. The links are
// left to each row, because whether they return depends on the row's flags.
void check_coordinate(const resource_entry* before, const resource_entry* after) {
  const coordinate_data& a = after->coordinate;
  EXPECT_EQ(a.geometry, 0x02030001u);
  // An exact comparison is meant: 0.3 has no exact binary form, so a value that was rounded on its
  // way through the file would differ.
  EXPECT_EQ(a.weight, 0.3f);
  // The round trip sets 8 on every entry before writing, so the 0 here comes from the rebuild and
  // not from a field left unset.
  EXPECT_EQ(after->visible_high, 0.0f);  // flag bit 0 clear
  EXPECT_EQ(a.overlay, &default_overlay);
  EXPECT_EQ(text_of(a.mode), "initial");
  // The rebuilt forms are separate objects, so they are compared by their printed text and not by
  // pointer.
  EXPECT_EQ(text_of(rs_form_text(a.initial_forms)), text_of(rs_form_text(before->coordinate.initial_forms)));
  EXPECT_EQ(text_of(rs_form_text(a.button_action_forms)), text_of(rs_form_text(before->coordinate.button_action_forms)));
  ASSERT_NE(a.class_ids, nullptr);
  // Reads five words although the length word says 4: the rebuilt array carries a closing 0 behind
  // the counted ones.
  EXPECT_EQ(std::vector<std::int32_t>(a.class_ids, a.class_ids + 5), (std::vector<std::int32_t>{4, 7, -2, 90000, 0}));
  EXPECT_EQ(text_of(a.body), "body text");
  EXPECT_EQ(text_of(a.pri), "3");
  // build_coordinate gives no master text. It must come back as null, and the slave text checked
  // next must not slip into its place.
  EXPECT_EQ(a.master, nullptr);
  EXPECT_EQ(text_of(a.slave), "s");
  // Pushed in front when rebuilt: the stored order reversed.
  EXPECT_EQ(text_of(rs_form_text(a.clips)),
            text_of(rs_form_text(rs_form_from_text(LStr("((2 -5.0 -5.0 5.0 5.0) (1 0.0 0.0 10.0 10.0))")))));
  // An empty ring is one whose head points to itself. The rebuilt links hang in the children ring
  // only, even though their destination is this same entry.
  EXPECT_EQ(a.parents.next, &a.parents);
}

// One row of the round trip. `build` runs on a registered entry whose common fields are already
// filled, just before it is written, and may change those fields too. `check` gets the written and
// the rebuilt entry after the common checks, so it only needs to cover what is special to the row.
struct RoundTrip {
  const char* name;
  int type;
  std::function<void(resource_entry*)> build;
  std::function<void(const resource_entry* before, const resource_entry* after)> check;
};

TEST(Serialise, RoundTripsByTypeAndShape) {
  start();
  const RoundTrip rows[] = {
      {"map with three control points and one triangle pair", kResourceMap,
       [](resource_entry* m) {
         // The three pairs fix the mapping x' = 10 + 2x, y' = 10 + 2.25y: b gives 2 * 4 + 10 = 18
         // and c gives 2.25 * 4 + 10 = 19. The two axes scale differently, so exchanged x and y
         // terms would be noticed.
         add_point(m, "a", {0, 0}, {10, 10});
         add_point(m, "b", {4, 0}, {18, 10});
         add_point(m, "c", {0, 4}, {10, 19});
         ASSERT_EQ(map_add_triangle(m, LStr("a"), LStr("b"), LStr("c")), kMapBuilt);
       },
       [](const resource_entry* before, const resource_entry* after) {
         // Points keep their order through the file, while triangles and clips come back reversed.
         // The next line also pins the order itself, so that two equally wrong lists do not pass.
         EXPECT_EQ(point_ids(after), point_ids(before));
         EXPECT_EQ(point_ids(after), (std::vector<std::string>{"c", "b", "a"}));
         ASSERT_EQ(after->map.forward.kind, kMapTriangles);
         ASSERT_EQ(after->map.reverse.kind, kMapTriangles);
         const map_triangle* f = after->map.forward.triangle.triangles;
         // Must hold before the lines below follow the pointer; the same goes for the kind checks
         // above, since they say which parameter set is in use.
         ASSERT_NE(f, nullptr);
         EXPECT_EQ(triangle_ids(after->map.forward), (std::vector<std::string>{"abc"}));
         // Each triangle of the forward set has a twin in the reverse set, and the two point at
         // each other. The pointers cannot come from the file, so the rebuild has to join the new
         // pair again in both directions.
         EXPECT_EQ(f->partner, after->map.reverse.triangle.triangles);
         EXPECT_EQ(f->partner->partner, f);
         const map_triangle* b = before->map.forward.triangle.triangles;
         for (int i = 0; i < 3; ++i) {
           EXPECT_EQ(f->vertices[i].x, b->vertices[i].x);
           EXPECT_EQ(f->vertices[i].y, b->vertices[i].y);
         }
         EXPECT_EQ(f->transform.m00, b->transform.m00);
         EXPECT_EQ(f->transform.offset.y, b->transform.offset.y);
         EXPECT_EQ(f->resolution_factor, b->resolution_factor);
         EXPECT_EQ(f->bounds.x1, b->bounds.x1);
         EXPECT_EQ(after->map.forward.triangle.outside_mode, before->map.forward.triangle.outside_mode);
         EXPECT_EQ(after->map.forward.triangle.outside.m11, before->map.forward.triangle.outside.m11);
         EXPECT_EQ(after->map.reverse.triangle.bounds.y1, before->map.reverse.triangle.bounds.y1);
       }},
      {"map with triangles A then B", kResourceMap,
       [](resource_entry* m) {
         add_point(m, "a", {0, 0}, {0, 0});
         add_point(m, "b", {1, 0}, {1, 0});
         add_point(m, "c", {0, 1}, {0, 1});
         add_point(m, "d", {1, 1}, {1, 1});
         // The triangle bcd is added first on purpose. New triangles go to the front, so the list
         // to be written starts with abc, the one added last.
         ASSERT_EQ(map_add_triangle(m, LStr("b"), LStr("c"), LStr("d")), kMapBuilt);
         ASSERT_EQ(map_add_triangle(m, LStr("a"), LStr("b"), LStr("c")), kMapBuilt);
       },
       [](const resource_entry* before, const resource_entry* after) {
         // Written in list order, pushed in front when rebuilt.
         EXPECT_EQ(triangle_ids(before->map.forward), (std::vector<std::string>{"abc", "bcd"}));
         EXPECT_EQ(triangle_ids(after->map.forward), (std::vector<std::string>{"bcd", "abc"}));
         // The reverse list has to turn round in step with the forward one.
         EXPECT_EQ(triangle_ids(after->map.reverse), (std::vector<std::string>{"bcd", "abc"}));
       }},
      {"map whose two parameter sets are of kind 0", kResourceMap, [](resource_entry*) {},
       [](const resource_entry*, const resource_entry* after) {
         // Nothing was added, so the record must stand for a map without points or triangles and
         // still rebuild, with both sets left at kMapNone.
         EXPECT_EQ(after->map.forward.kind, kMapNone);
         EXPECT_EQ(after->map.reverse.kind, kMapNone);
         EXPECT_EQ(point_ids(after), std::vector<std::string>{});
       }},
      {"map of two points (a similarity)", kResourceMap,
       [](resource_entry* m) {
         // The step (2, 0) between the sources becomes (0, 4) between the destinations: a quarter
         // turn with a factor of 2. The terms off the diagonal are therefore not zero, which is
         // why m01 is the one compared below.
         add_point(m, "p", {0, 0}, {5, 5});
         add_point(m, "q", {2, 0}, {5, 9});
       },
       [](const resource_entry* before, const resource_entry* after) {
         EXPECT_EQ(after->map.forward.kind, before->map.forward.kind);
         EXPECT_EQ(after->map.forward.linear.transform.m01, before->map.forward.linear.transform.m01);
         EXPECT_EQ(after->map.reverse.linear.transform.offset.x, before->map.reverse.linear.transform.offset.x);
         EXPECT_EQ(after->map.forward.linear.resolution_factor, before->map.forward.linear.resolution_factor);
       }},
      {"coordinate after its extension, with two links", kResourceCoordinate, build_coordinate,
       [](const resource_entry* before, const resource_entry* after) {
         check_coordinate(before, after);
         EXPECT_EQ(link_texts(after),
                   (std::vector<std::string>{
                       "1 10,-20 1000 100.000000 http://h.example/c/world.crd http://h.example/m/w.map to-self",
                       "2 11,-21 1001 200.000000 http://h.example/c/site.crd http://h.example/m/s.map to-self"}));
       }},
      {"coordinate whose first link has one clip and second two", kResourceCoordinate,
       [](resource_entry* c) {
         // Runs first because it creates the two links that get their clips here, besides the two
         // clips of the coordinate itself.
         build_coordinate(c);
         c_link* first = c->coordinate.children.next;
         first->clips = rs_form_from_text(LStr("((7 1 2 3 4))"));
         first->next->clips = rs_form_from_text(LStr("((8 0 0 1 1) (9 -1 -1 2 2))"));
         // The links are part of the round trip only with this flag set; the row of a coordinate
         // before its extension shows the other case.
         c->flags |= kEntryExtensionDone;
         // Written, behind the bibliography items and notes, as link,
         // clip, link, clip, clip, end mark, then the coordinate's two clips.
         recordlist* list = rs_entry_records(c);
         std::vector<int> types;
         // The filter drops the records that come from the common fields of the round trip, so
         // that adding a bibliography item or note there does not upset this row.
         for (const recordlist* r = list; r != nullptr; r = r->next)
           if (r->type != kRsBib && r->type != kRsNote) types.push_back(r->type);
         free_recordlist(list);
         // The clips in front of the end mark belong to the link they follow, and those behind it
         // to the coordinate. Without the mark the last two clips would look like further clips of
         // the second link.
         EXPECT_EQ(types, (std::vector<int>{kRsStatus, kRsCoordinate, kRsLink, kRsClip, kRsLink, kRsClip, kRsClip,
                                            kRsEndMark, kRsClip, kRsClip}));
       },
       [](const resource_entry* before, const resource_entry* after) {
         check_coordinate(before, after);
         // Makes sure of two links before first->next is followed below; on a shorter ring that
         // would reach the head, which is no link of its own.
         ASSERT_EQ(link_texts(after).size(), 2u);
         const c_link* first = after->coordinate.children.next;
         EXPECT_EQ(text_of(rs_form_text(first->clips)),
                   text_of(rs_form_text(rs_form_from_text(LStr("((7 1.0 2.0 3.0 4.0))")))));
         // Each link's clips pushed in front: their stored order reversed.
         EXPECT_EQ(text_of(rs_form_text(first->next->clips)),
                   text_of(rs_form_text(rs_form_from_text(LStr("((9 -1.0 -1.0 2.0 2.0) (8 0.0 0.0 1.0 1.0))")))));
       }},
      {"vector with two information schemes", kResourceVector,
       [](resource_entry* v) {
         v->vector.kind = kVectorPlain;
         insert_scheme(&v->vector.schemes, LStr("roads"), 1, 3, LStr("http://h.example/s/card.qn"),
                       LStr("http://h.example/s/map.xsl"));
         // Has no second URL, so that an absent text is covered too; it comes back as null, which
         // text_of prints as "(null)".
         insert_scheme(&v->vector.schemes, LStr("rivers"), 3, 1, LStr("http://h.example/s/r.xsl"), nullptr);
         // A second insert of a name replaces its fields, adding nothing.
         insert_scheme(&v->vector.schemes, LStr("roads"), 1, 1, LStr("http://h.example/s/card2.qn"),
                       LStr("http://h.example/s/map2.qn"));
       },
       [](const resource_entry*, const resource_entry* after) {
         std::vector<std::string> schemes;
         // The expected order also shows that the second insert of "roads" left it at its place.
         // Had it moved to the front, the list would have been written as roads, rivers and read
         // back as rivers, roads.
         for (const scheme_entry* e = after->vector.schemes; e != nullptr; e = e->next)
           schemes.push_back(text_of(e->name) + " " + std::to_string(e->card_type) + " " +
                             std::to_string(e->onmap_type) + " " + text_of(e->card_url) + " " + text_of(e->onmap_url));
         // Written in list order (rivers, roads), each read back through
         // the insertion at the front.
         EXPECT_EQ(schemes, (std::vector<std::string>{
                                "roads 1 1 http://h.example/s/card2.qn http://h.example/s/map2.qn",
                                "rivers 3 1 http://h.example/s/r.xsl (null)"}));
       }},
      {"coordinate before its extension", kResourceCoordinate,
       [](resource_entry* c) {
         build_coordinate(c);
         // Takes back the flag the round trip had set. The links are still in the ring, but none
         // of them may come back, while the fields and clips of the coordinate itself must.
         c->flags &= ~kEntryExtensionDone;
       },
       [](const resource_entry* before, const resource_entry* after) {
         check_coordinate(before, after);
         EXPECT_EQ(link_texts(after), std::vector<std::string>{});
       }},
      {"coordinate without class ids", kResourceCoordinate,
       [](resource_entry* c) {
         build_coordinate(c);
         // The pointer is cleared as well as the block released, since null is how an entry
         // without class ids looks to the code that writes it.
         d_f_ree(c->coordinate.class_ids);
         c->coordinate.class_ids = nullptr;
       },
       [](const resource_entry*, const resource_entry* after) {
         // An empty class-id piece: no ids, the trailing word.
         const coordinate_data& a = after->coordinate;
         // Null does not come back as null: the rebuilt array holds a length of 1, the length word
         // alone, and the closing 0. The texts checked below sit behind the ids in the record, so
         // they also show that the empty piece kept its place.
         ASSERT_NE(a.class_ids, nullptr);
         EXPECT_EQ(std::vector<std::int32_t>(a.class_ids, a.class_ids + 2), (std::vector<std::int32_t>{1, 0}));
         EXPECT_EQ(text_of(a.body), "body text");
         EXPECT_EQ(text_of(a.slave), "s");
         EXPECT_EQ(link_texts(after).size(), 2u);
       }},
      {"vector of three levels", kResourceVector,
       [](resource_entry* v) {
         v->vector.kind = kVectorTil;
         v->vector.levels = 3;
         // Each level doubles the one before: (0.25, 0.5), (0.5, 1), (1, 2). All of these are
         // exact in binary, so the checks can compare for equality.
         for (int i = 0; i < 3; ++i) v->vector.pitches[i] = {0.25f * static_cast<float>(1 << i), 0.5f * static_cast<float>(1 << i)};
         v->vector.pitches[3] = {99, 99};  // beyond the levels: not written
         v->vector.resolution = 4096;
         v->vector.tile_origin = {-180, -90};
         v->vector.tile_word = 7;
         v->vector.float_parameter = 1.5f;
         v->vector.drawing_level = -2;
         v->vector.drawing_companion = 3;
         v->vector.tile_query = 'r';
         v->vector.changed = 0x11;
       },
       [](const resource_entry*, const resource_entry* after) {
         const draw_qz& d = after->vector;
         EXPECT_EQ(d.kind, kVectorTil);
         EXPECT_EQ(d.levels, 3);
         EXPECT_EQ(d.pitches[0].x, 0.25f);
         EXPECT_EQ(d.pitches[2].y, 2.0f);
         // The fourth pitch was 99 in the written entry. A 0 here shows that the number of levels
         // limits what is stored.
         EXPECT_EQ(d.pitches[3].x, 0.0f);
         EXPECT_EQ(d.resolution, 4096.0f);
         EXPECT_EQ(d.tile_origin.x, -180.0f);
         EXPECT_EQ(d.tile_word, 7);
         EXPECT_EQ(d.float_parameter, 1.5f);
         EXPECT_EQ(d.drawing_level, -2);
         EXPECT_EQ(d.drawing_companion, 3);
         EXPECT_EQ(d.tile_query, 'r');
         EXPECT_EQ(d.changed, 0x11u);
       }},
      {"raster of three levels", kResourceLuster,
       [](resource_entry* r) {
         // Each further level is half the one before, rounded up: 1001, 501, 251 wide and 601,
         // 301, 151 high. The odd sizes tell rounding up from rounding down, which would give 500
         // and 250.
         ASSERT_TRUE(set_luster_levels(&r->luster, 1001, 601, 3));
         r->luster.resolution = 12.5f;
         r->luster.layer_kind = '1';
       },
       [](const resource_entry*, const resource_entry* after) {
         EXPECT_EQ(after->luster.levels, 3);
         EXPECT_EQ(after->luster.widths[0], 1001);
         EXPECT_EQ(after->luster.widths[1], 501);
         EXPECT_EQ(after->luster.widths[2], 251);
         EXPECT_EQ(after->luster.heights[2], 151);
         EXPECT_EQ(after->luster.resolution, 12.5f);
         EXPECT_EQ(after->luster.layer_kind, '1');
         // The matrix is opened knowing the file id it is named by.
         EXPECT_EQ(g_file_id_at_option, 4242);
       }},
  };
  ASSERT_TRUE(eval_test::in_task([&] {
    // The hook stays in place for all the rows, though only the raster row looks at what it
    // recorded.
    qv_new_luster_option = note_option;
    const std::string folder = fresh_folder();
    int n = 0;
    for (const RoundTrip& row : rows) {
      SCOPED_TRACE(row.name);
      // The counter gives each row its own URL, and below its own file, so no row can find an
      // entry or a file left by an earlier one.
      const std::string url = "http://h.example/r/" + std::to_string(++n) + ".dat";
      resource_entry* before = registered(row.type, url.c_str());
      ASSERT_NE(before, nullptr);
      // "Being saved" and "load ended" are set here only to be seen cleared after the rebuild. The
      // flags are set before row.build so that a row can still change them.
      before->flags = kEntryInCacheWrite | kEntryLoadEnded | kEntryExtensionDone | kEntryUnitDefaulted;
      before->modify = 123456;
      before->minrect = {1, 2, 3, 4};
      before->visible_low = 0.5f;
      before->visible_high = 8;
      url_t target = url_of("http://h.example/data/x.til");
      set_resource_target(before, &target);
      free_url(&target);
      before->meta = rs_form_from_text(LStr("(meta (src \"a\") 12)"));
      // One item has data and the other has none, at two different levels, so that an absent piece
      // and the level are both covered.
      before->bib_list = insert_bib_list(before->bib_list,
                                         new_bib_entry(0, LStr("ns"), LStr("title"), nullptr, LStr("Road map")));
      before->bib_list = insert_bib_list(before->bib_list, new_bib_entry(1, LStr("ns"), LStr("by"), nullptr, nullptr));
      // One note of each kind, with different fields left null. The fill 0x123 shows up as 291 in
      // the expected text below.
      set_note(before, kNoteColour, nullptr, 0x123, kNoteNoColour, LStr("old"), nullptr);
      set_note(before, kNoteImage, LStr("i.gif"), 1, 2, LStr("new"), LStr("http://h.example/n"));
      if (row.type == kResourceMap) {
        get_url2(&before->map.source_url, LStr("http://h.example/c/japan.crd"));
        get_url2(&before->map.destination_url, LStr("http://h.example/c/world.crd"));
        // Only the source unit gets a name. The destination unit has to come back null, so the two
        // cannot have been exchanged or filled from each other.
        before->map.source_unit.unit = ll_copy_str(LStr("m"));
      }
      row.build(before);
      // Taken after row.build, because a row may have changed the flags, as the coordinate before
      // its extension does.
      const std::uint32_t written_flags = before->flags;
      const std::string path = folder + "/" + std::to_string(n) + ".inf";
      ASSERT_TRUE(write_entry(before, path));
      std::uint32_t result_flags = 0;
      g_file_id_at_option = -1;
      // The file id is given to the reader and is no part of what was written, so 4242 in the
      // rebuilt entry can only have come from this call.
      resource_entry* after = read_entry(path, 4242, &result_flags);
      ASSERT_NE(after, nullptr);
      // The written entry is still registered under the same URL. The reader has to make a new
      // one, not hand back the one it finds.
      EXPECT_NE(after, before);
      EXPECT_EQ(after->type, row.type);
      // As written, with "being saved" and "load ended" cleared and "in the
      // cache" set.
      EXPECT_EQ(after->flags, (written_flags & ~(kEntryInCacheWrite | kEntryLoadEnded)) | kEntryInCache);
      EXPECT_NE(after->flags & kEntryUnitDefaulted, 0u);
      EXPECT_EQ(after->cache_file_id, 4242);
      // The reader reports 1 for a map and 0 for the other types used here.
      EXPECT_EQ(result_flags, row.type == kResourceMap ? 1u : 0u);
      EXPECT_EQ(after->modify, 123456);
      EXPECT_EQ(after->minrect.y1, 4.0f);
      EXPECT_EQ(after->visible_low, 0.5f);
      // Coordinates are left out because build_coordinate clears flag bit 0, so their upper end
      // comes back as 0; check_coordinate covers that.
      if (row.type != kResourceCoordinate) {
        EXPECT_EQ(after->visible_high, 8.0f);
      }
      EXPECT_EQ(text_of(get_url_str2(&after->entry_url)), url);
      EXPECT_EQ(text_of(get_url_str2(&after->target_url)), "http://h.example/data/x.til");
      // The unit is set up for the entry URL from the meta form read back.
      EXPECT_EQ(text_of(after->unit.url), url);
      ASSERT_NE(after->meta, nullptr);
      EXPECT_EQ(text_of(rs_form_text(after->meta)), text_of(rs_form_text(before->meta)));
      std::vector<std::string> bibs;
      for (const bib_entry* b = after->bib_list; b != nullptr; b = b->next)
        bibs.push_back(std::to_string(b->level) + text_of(b->name) + "=" + text_of(b->type) + ":" + text_of(b->data));
      // The type was given as null for both items and reads "text" here. The missing data of the
      // second item comes back as an empty text and not as null, which would have printed
      // "(null)".
      EXPECT_EQ(bibs, (std::vector<std::string>{"0title=text:Road map", "1by=text:"}));
      std::vector<std::string> notes;
      for (const resource_note* r = after->notes; r != nullptr; r = r->next)
        notes.push_back(text_of(r->data) + "/" + text_of(r->image) + "/" + text_of(r->url) + "/" + std::to_string(r->fill));
      // The note set last stands first, and the file keeps that order.
      EXPECT_EQ(notes, (std::vector<std::string>{"new/i.gif/http://h.example/n/1", "old/(null)/(null)/291"}));
      // The newest entry of the URL is the rebuilt one.
      url_t key = url_of(url.c_str());
      EXPECT_EQ(search_resource_by_entry(&key), after);
      free_url(&key);
      if (row.type == kResourceMap) {
        EXPECT_EQ(text_of(get_url_str2(&after->map.source_url)), "http://h.example/c/japan.crd");
        EXPECT_EQ(text_of(get_url_str2(&after->map.destination_url)), "http://h.example/c/world.crd");
        EXPECT_EQ(text_of(after->map.source_unit.unit), "m");
        EXPECT_EQ(after->map.destination_unit.unit, nullptr);
      }
      row.check(before, after);
    }
    qv_new_luster_option = nullptr;
  }));
}

// A coordinate as it stands before anything was read into it (no class
// ids, no texts) is written, and comes back from its file.
TEST(Serialise, BareCoordinateIsWrittenAndRebuilt) {
  start();
  ASSERT_TRUE(eval_test::in_task([&] {
    const std::string folder = fresh_folder();
    resource_entry* c = registered(kResourceCoordinate, "http://h.example/c/nocid.crd");
    // States the condition the test is about: if registering ever filled in class ids, the test
    // would no longer cover the bare case.
    ASSERT_EQ(c->coordinate.class_ids, nullptr);
    std::string bytes;
    // Asks for the bytes alone first, so that a refusal to write such an entry is told apart from
    // a failure to store or read the file.
    EXPECT_EQ(_save_resource_to_cache(c, &bytes), 0);
    EXPECT_FALSE(bytes.empty());
    const std::string path = folder + "/nocid.inf";
    ASSERT_TRUE(write_entry(c, path));
    resource_entry* after = read_entry(path, 7);
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, c);
    EXPECT_EQ(after->type, kResourceCoordinate);
    EXPECT_EQ(after->cache_file_id, 7);
    EXPECT_NE(after->flags & kEntryInCache, 0u);
    ASSERT_NE(after->coordinate.class_ids, nullptr);
    // The same form as for class ids that were removed: a length word of 1 that counts only
    // itself. An absent text, in contrast, stays null.
    EXPECT_EQ(after->coordinate.class_ids[0], 1);
    EXPECT_EQ(after->coordinate.body, nullptr);
  }));
}

// A list that cannot be rebuilt whole registers nothing.
TEST(Serialise, IncompleteListsRegisterNothing) {
  start();
  struct Case {
    const char* name;
    std::function<void(recordlist* first)> damage;
  };
  // Counts from 0 and does not look for the end of the list, so n must be less than the number of
  // records. The ASSERTs on the record types guard the indexes used below.
  auto nth = [](recordlist* first, int n) {
    while (n-- > 0) first = first->next;
    return first;
  };
  // Keeps the first `keep` pieces of a record, at least one, and releases the rest. With keep 3
  // the loop steps twice and stops on the third piece. `last` has to follow the cut, or it would
  // point into released memory.
  auto drop_pieces_from = [](recordlist* r, int keep) {
    recordlist_chain* p = r->first;
    for (int i = 1; i < keep; ++i) p = p->next;
    free_chain_list(p->next);
    p->next = nullptr;
    r->last = p;
  };
  const Case cases[] = {
      // The undamaged list rebuilds: each row below fails by its damage.
      {"nothing damaged", [](recordlist*) {}},
      {"no status record", [&](recordlist* first) { first->data[5] = '9'; }},
      {"a bibliography item without its data piece", [&](recordlist* first) { drop_pieces_from(nth(first, 2), 3); }},
      {"a map without its destination URL", [&](recordlist* first) { drop_pieces_from(nth(first, 1), 7); }},
      {"a triangle naming no control point",
       [&](recordlist* first) {
         // Index 6 is the first triangle: status 0, map 1, bibliography item 2, points 3 to 5,
         // triangles 6 and 7.
         recordlist* t = nth(first, 6);
         ASSERT_EQ(t->type, kRsTriangle);
         auto* id = const_cast<l_char*>(rs_piece_text(t->first));
         // Changed in place, so the record keeps its length and its shape. Only the lookup of the
         // id can fail, as the points are called a, b and c.
         id[0] = 'z';
       }},
      {"a triangle without its partner",
       [&](recordlist* first) {
         recordlist* t = nth(first, 6);
         // Record 7, the second triangle of the pair, is the last one, so releasing from here on
         // removes just that one. The link is then cleared, because the list is walked again when
         // its bytes are made.
         free_recordlist(t->next);
         t->next = nullptr;
       }},
      {"a resource record of another type than it says", [&](recordlist* first) { rs_set_i32(nth(first, 1), 4, 3); }},
  };
  ASSERT_TRUE(eval_test::in_task([&] {
    const std::string folder = fresh_folder();
    int n = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string url = "http://h.example/bad/" + std::to_string(++n) + ".map";
      resource_entry* map = registered(kResourceMap, url.c_str());
      get_url2(&map->map.source_url, LStr("http://h.example/c/a.crd"));
      get_url2(&map->map.destination_url, LStr("http://h.example/c/b.crd"));
      // Exactly one item, which puts it at index 2 and the points behind it; the damage functions
      // count on that.
      map->bib_list = new_bib_entry(0, LStr("ns"), LStr("n"), nullptr, LStr("d"));
      add_point(map, "a", {0, 0}, {0, 0});
      add_point(map, "b", {1, 0}, {1, 0});
      add_point(map, "c", {0, 1}, {0, 1});
      ASSERT_EQ(map_add_triangle(map, LStr("a"), LStr("b"), LStr("c")), kMapBuilt);
      recordlist* first = rs_entry_records(map);
      ASSERT_NE(first, nullptr);
      // status, map, bib, three points, two triangles
      ASSERT_EQ(nth(first, 7)->type, kRsTriangle);
      // Pins the list at eight records, so that the fixed indexes above still hit the records they
      // name.
      ASSERT_EQ(nth(first, 7)->next, nullptr);
      c.damage(first);
      // Rebuilt from the list in host order as read back would give it.
      std::string bytes;
      ASSERT_TRUE(rs_list_bytes(first, &bytes));
      free_recordlist(first);
      // The original has to go before the file is read. Otherwise the URL would be found
      // registered whatever the reader did, and the last check of the loop would say nothing.
      discard_resource_entry(map);
      ASSERT_FALSE(is_registered(url.c_str()));
      const std::string path = folder + "/" + std::to_string(n) + ".inf";
      FILE* f = std::fopen(path.c_str(), "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
      // Only the first row leaves the list undamaged. It must stay first in the table, as the
      // expected result is taken from the counter.
      const bool whole = n == 1;
      EXPECT_EQ(read_entry(path, 1) != nullptr, whole);
      // A null result alone would not do: an entry left registered half built would be found by
      // the next search for its URL.
      EXPECT_EQ(is_registered(url.c_str()), whole);
    }
  }));
}

TEST(Serialise, IncompleteCoordinatesRegisterNothing) {
  start();
  struct Case {
    const char* name;
    std::function<void(recordlist* first)> damage;
  };
  auto nth = [](recordlist* first, int n) {
    while (n-- > 0) first = first->next;
    return first;
  };
  const Case cases[] = {
      // The undamaged list rebuilds: each row below fails by its damage.
      {"nothing damaged", [](recordlist*) {}},
      {"no end mark",
       [&](recordlist* first) {
         // The indexes here are: status 0, coordinate 1, links 2 and 3, end mark 4, clips 5 and 6.
         recordlist* end = nth(first, 4);
         ASSERT_EQ(end->type, kRsEndMark);
         // Takes the mark out of the middle and joins its neighbours. Its own link is cleared
         // before it is released, since free_recordlist would go on to the two clips behind it,
         // which stay in the list.
         nth(first, 3)->next = end->next;
         end->next = nullptr;
         free_recordlist(end);
       }},
      {"a link without its map URL",
       [&](recordlist* first) {
         recordlist* link = nth(first, 2);
         ASSERT_EQ(link->type, kRsLink);
         // The URLs are the first three pieces of a link: source, destination, map. The third is
         // released and `last` moved back to the second.
         free_chain_list(link->first->next->next);
         link->first->next->next = nullptr;
         link->last = link->first->next;
       }},
      {"a link whose source is no URL",
       [&](recordlist* first) {
         // The second link is damaged, not the first, so a good link has already been read when
         // the failure comes and must leave nothing registered either.
         recordlist* link = nth(first, 3);
         auto* text = const_cast<l_char*>(rs_piece_text(link->first));
         text[4] = ':';  // "http:" becomes "http::..."
         text[5] = ':';
       }},
      {"a clip of another shape", [&](recordlist* first) { rs_set_i16(nth(first, 5), 6, 2); }},
      {"a coordinate record without its slave text",
       [&](recordlist* first) {
         recordlist* c = nth(first, 1);
         recordlist_chain* p = c->first;
         // Twelve steps lead to the thirteenth piece. All pieces behind it are dropped, the slave
         // text among them.
         for (int i = 0; i < 12; ++i) p = p->next;
         free_chain_list(p->next);
         p->next = nullptr;
         c->last = p;
       }},
  };
  ASSERT_TRUE(eval_test::in_task([&] {
    const std::string folder = fresh_folder();
    int n = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string url = "http://h.example/badc/" + std::to_string(++n) + ".crd";
      resource_entry* coordinate = registered(kResourceCoordinate, url.c_str());
      build_coordinate(coordinate);
      // Without this flag the list would carry no links, and the indexes in the table would point
      // at the wrong records.
      coordinate->flags |= kEntryExtensionDone;
      recordlist* first = rs_entry_records(coordinate);
      ASSERT_NE(first, nullptr);
      // status, coordinate, two links, end mark, two clips
      ASSERT_EQ(nth(first, 6)->type, kRsClip);
      c.damage(first);
      std::string bytes;
      ASSERT_TRUE(rs_list_bytes(first, &bytes));
      free_recordlist(first);
      // As for the maps above, the original is removed first, so that what is registered
      // afterwards can only come from the reader.
      discard_resource_entry(coordinate);
      const std::string path = folder + "/" + std::to_string(n) + ".inf";
      FILE* f = std::fopen(path.c_str(), "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
      const bool whole = n == 1;
      EXPECT_EQ(read_entry(path, 1) != nullptr, whole);
      EXPECT_EQ(is_registered(url.c_str()), whole);
    }
  }));
}

// A description file cut at any length (a crash during a write that was
// not crash-safe, or a damaged disk) is a miss and registers nothing.
TEST(Serialise, EveryCutOfAFileIsAMiss) {
  start();
  ASSERT_TRUE(eval_test::in_task([&] {
    const std::string folder = fresh_folder();
    resource_entry* map = registered(kResourceMap, "http://h.example/cut/m.map");
    get_url2(&map->map.source_url, LStr("http://h.example/c/a.crd"));
    get_url2(&map->map.destination_url, LStr("http://h.example/c/b.crd"));
    add_point(map, "a", {0, 0}, {0, 0});
    add_point(map, "b", {1, 0}, {1, 0});
    add_point(map, "c", {0, 1}, {0, 1});
    ASSERT_EQ(map_add_triangle(map, LStr("a"), LStr("b"), LStr("c")), kMapBuilt);
    std::string bytes;
    ASSERT_EQ(_save_resource_to_cache(map, &bytes), 0);
    // Removed before the first read, so that the check after the loop sees only what the cut files
    // registered.
    discard_resource_entry(map);
    int misses = 0;
    // Begins with an empty file and ends one byte short of the whole. Each round opens the same
    // name with "wb", which empties it first, so nothing of a longer earlier cut remains.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
      const std::string path = folder + "/cut.inf";
      FILE* f = std::fopen(path.c_str(), "wb");
      std::fwrite(bytes.data(), 1, length, f);
      std::fclose(f);
      resource_entry* got = read_entry(path, 1);
      // A cut at a record boundary leaves a shorter list, which here lacks
      // what the map's own record requires (its triangle pairs). The write
      // itself never leaves a cut file: it goes to a temporary name and is
      // renamed into place whole.
      if (got == nullptr) ++misses;
      EXPECT_EQ(got, nullptr) << "cut at " << length;
    }
    EXPECT_EQ(misses, static_cast<int>(bytes.size()));
    // One check after the loop is enough, because nothing is discarded in between: an entry
    // registered by any of the cuts would still be there.
    EXPECT_FALSE(is_registered("http://h.example/cut/m.map"));
    // The whole file rebuilds.
    const std::string path = folder + "/whole.inf";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    // Shows that the misses above came from the cuts and not from a file that could not be rebuilt
    // at all.
    EXPECT_NE(read_entry(path, 1), nullptr);
    EXPECT_TRUE(is_registered("http://h.example/cut/m.map"));
  }));
}

TEST(Serialise, FormsInTheCachesCode) {
  start();
  ASSERT_TRUE(eval_test::in_task([&] {
    // A null `printed` leaves out the comparison with a fixed text; the row with a character
    // beyond ASCII is then checked by its bytes alone.
    const struct {
      const char* text;
      const char* printed;
    } rows[] = {
        {"(data 1 \"two\" (three))", "(data 1 \"two\" (three))"},
        {"12", "12"},
        {"\"\xe3\x81\x82\" x", nullptr},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(row.text);
      qn_sexp* value = rs_form_from_text(LStr(row.text));
      ASSERT_NE(value, nullptr);
      const std::string file = rs_form_file_bytes(value);
      // Each character of the printed text as its four bytes in host order.
      l_char* printed = rs_form_text(value);
      // Four bytes for each character whatever the character is, so "12" takes 8 bytes. The size
      // must match before the bytes are compared.
      ASSERT_EQ(file.size(), static_cast<std::size_t>(l_strlen(printed)) * 4);
      EXPECT_EQ(std::memcmp(file.data(), printed, file.size()), 0);
      qn_sexp* back = rs_form_from_file_bytes(file);
      ASSERT_NE(back, nullptr);
      // Writing the rebuilt form again must give the same bytes, which covers parts of the form
      // that a look at its text could miss.
      EXPECT_EQ(rs_form_file_bytes(back), file);
      if (row.printed != nullptr) {
        EXPECT_EQ(text_of(rs_form_text(back)), row.printed);
      }
    }
    // A cut inside a character, a form broken off, nothing at all.
    const std::string whole = rs_form_file_bytes(rs_form_from_text(LStr("(a (b c))")));
    // Two bytes less leaves a length that is no multiple of four, so the last character is
    // incomplete.
    EXPECT_EQ(rs_form_from_file_bytes(whole.substr(0, whole.size() - 2)), nullptr);
    // Eight bytes are two whole characters, here the two closing brackets. Each remaining
    // character is complete, and only the unfinished form gives the cut away.
    EXPECT_EQ(rs_form_from_file_bytes(whole.substr(0, whole.size() - 8)), nullptr);
    EXPECT_EQ(rs_form_from_file_bytes(""), nullptr);
    // Two whole forms where one was written: not the file that was stored.
    EXPECT_EQ(rs_form_from_file_bytes(whole + whole), nullptr);
  }));
}

}  // namespace
}  // namespace serialise_test

namespace serialise_test {
namespace {

// Raw values among a form's items (a vector document's trailer stream):
// lengths that are and are not whole characters, bytes that look like
// the text around them, and a block at the very end of the form.
TEST(Serialise, FormsWithRawValuesInTheCachesCode) {
  start();
  ASSERT_TRUE(eval_test::in_task([] {
    // The block with zeros is given its length because a plain literal would end at the first
    // zero. Its nine bytes are three zeros, the five characters and the literal's own closing
    // zero. The last block is longer than 65535 bytes, so a length kept in 16 bits would fail.
    const std::string blocks[] = {
        std::string("abc"), std::string("abcd"), std::string("\0\0\0)#1#(", 9), std::string(1, '\xff'), std::string(),
        std::string(70000, '\x5a'),
    };
    for (const std::string& bytes : blocks) {
      SCOPED_TRACE(bytes.size());
      qn_sexp* raw = get_raw(bytes.data(), static_cast<std::int32_t>(bytes.size()));
      // The raw value stands between two ordinary items, so the reader must find the exact end of
      // its bytes to go on with the 5 behind it.
      qn_sexp* value = list(get_symbol(LStr("p2d-trailer")), raw, get_integer(5, nullptr));
      const std::string file = rs_form_file_bytes(value);
      qn_sexp* back = rs_form_from_file_bytes(file);
      ASSERT_NE(back, nullptr);
      ASSERT_EQ(get_type(back), SEXP_PAIR);
      qn_sexp* raw_back = car(cdr(back));
      ASSERT_EQ(get_type(raw_back), SEXP_RAW);
      // The length is checked first, so that the comparison below does not run past a block that
      // came back too short.
      ASSERT_EQ(as_raw(raw_back)->length, static_cast<std::int32_t>(bytes.size()));
      EXPECT_EQ(std::memcmp(as_raw(raw_back)->data, bytes.data(), bytes.size()), 0);
      EXPECT_EQ(rs_form_file_bytes(back), file);
      // Cut inside the closing character: a miss, not a shorter form.
      EXPECT_EQ(rs_form_from_file_bytes(file.substr(0, file.size() - 1)), nullptr);
      // The raw block last of all, whole and cut inside its bytes.
      const std::string alone = rs_form_file_bytes(raw);
      qn_sexp* tail = rs_form_from_file_bytes(alone);
      ASSERT_NE(tail, nullptr);
      EXPECT_EQ(get_type(tail), SEXP_RAW);
      // An empty block has no bytes of its own to cut into, so the case is left out for it.
      if (!bytes.empty()) {
        EXPECT_EQ(rs_form_from_file_bytes(alone.substr(0, alone.size() - 1)), nullptr);
      }
    }
    // Without raw blocks the bytes are still whole characters: an atom cut
    // inside its last character is a miss.
    const std::string number = rs_form_file_bytes(get_integer(12, nullptr));
    ASSERT_NE(rs_form_from_file_bytes(number), nullptr);
    // The number is written as two characters, 8 bytes. Cuts of 1 to 3 bytes leave the whole
    // character "1" and a piece of the next, which must not be taken for the number 1. A cut of 4
    // is not tried, because it would leave a complete "1".
    for (std::size_t cut = 1; cut < 4; ++cut) EXPECT_EQ(rs_form_from_file_bytes(number.substr(0, number.size() - cut)), nullptr);
  }));
}

}  // namespace
}  // namespace serialise_test
