// Vector documents evaluated in a vector resource's data environment with
// the vector tags bound: marks, polygons and their colours, trailer
// streams, and the shorelines and cities of the default catalogue.
#include "viewer/vector/vector_resource.h"

#include "host/stream.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "viewer/resource/builtins/resource_builtins.h"
#include "lang/printer/print.h"
#include "runtime/charcode/code_manager.h"
#include "tests/lang/eval/qn_eval_support.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/resource/sandbox/data_env.h"
#include "viewer/resource/vector/scheme_list.h"
#include "viewer/resource/vector/vector_env.h"
#include "viewer/vector/object_color.h"
#include "viewer/vector/polygon.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

using eval_test::LStr;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Parses the whole text and answers its last top-level form, or null when there is none. Earlier
// forms are read but not evaluated. The list is produced lazily, so each cdr goes through
// realize_sexp before its type is tested.
qn_sexp* last_form(const std::string& bytes) {
  stream* s = s_open_string_read(bytes.data(), &utf8_cm, static_cast<std::int32_t>(bytes.size()), 1);
  qn_sexp* forms = n_init_parse(s, "doc", "doc");
  qn_sexp* last = nullptr;
  for (qn_sexp* p = realize_sexp(forms); get_type(p) == SEXP_PAIR; p = realize_sexp(as_pair(p)->cdr))
    last = as_pair(p)->car;
  return last;
}

// Tests with small made-up coordinates pass kEmptyRect, which sets no bound; the catalogue tests
// pass the whole globe in degrees.
resource_entry* vector_entry(const char* url_text, qz_rect minrect) {
  url_t url{};
  get_url2(&url, LStr(url_text));
  resource_entry* entry = new_resource_entry(kResourceVector, &url);
  free_url(&url);
  entry->minrect = minrect;
  return entry;
}

// For whole documents under the root tag. An error in an element does not show in the result, so
// tests that expect an error code use run_tag.
qn_sexp* run(resource_entry* entry, const std::string& text) {
  qn_sexp* form = last_form(text);
  return eval(data_env_for(entry), form);
}

// One tag evaluated as the root tag evaluates its elements, its own result
// kept (the root tag skips error results).
qn_sexp* run_tag(resource_entry* entry, const std::string& text) {
  qn_sexp* form = last_form(text);
  // The tag environment is paired with the entry's own data environment, so a bare (mark ...)
  // finds its tag without a surrounding (vector ...) and still acts on the same entry.
  return eval(new_env(new_env_pair(vector_tag_env, data_env_for(entry))), form);
}

// Answers the code in hex without a prefix, and an empty string for a value that is not an error;
// comparing with an empty string therefore checks for success.
std::string error_text(qn_sexp* v) {
  std::ostringstream out;
  if (get_type(v) != SEXP_ERROR) return "";
  out << std::hex << as_error(v)->code;
  return out.str();
}

}  // namespace

TEST(VectorTags, MarksTakeCodeAlignmentTransparencyAndPosition) {
  eval_test::start();
  // The work runs in a task. An ASSERT that fails inside the lambda leaves the lambda alone, so
  // the rest of it, drop_vector_store included, is skipped.
  ASSERT_TRUE(eval_test::in_task([] {
    init_resource_tables();
    init_draw_qz();
    resource_entry* entry = vector_entry("http://h/world/cities.vct", kEmptyRect);
    GcScope scope("marks");
    EXPECT_EQ(get_type(run(entry, "(vector ([mark img=\"../icons/city.gif\" code=\"7\" name=\"9\" halign=\"right\""
                                  " valign=\"top\" transparent=\"#ff0000\"] 100 50.5))")),
              SEXP_NULL);
    // The two marks give name and code in opposite orders, and code wins both times: 7 for the
    // first and 0x10 = 16 for the second. That is why no object 9 exists.
    EXPECT_EQ(get_type(run(entry, "(vector ([mark name=\"9\" code=\"0x10\"] 1.5 2))")), SEXP_NULL);
    vector_store* store = vector_store_of(entry);
    vector_object* m = search_obj(store, 7);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, kObjectMark);
    // Resolved against the document's url: ../icons from /world/ is /icons.
    EXPECT_STREQ(m->image_url, "http://h/icons/city.gif");
    // right with top gives 0x20; the second mark, with neither attribute, gets 0x11.
    EXPECT_EQ(m->align, 0x20);
    // #ff0000 has the same cell as a decoded red pixel, 255 * 4 = 1020 in the low ten bits, so the
    // two can be compared directly.
    EXPECT_EQ(m->transparent, 1020u);
    EXPECT_FLOAT_EQ(m->mark_x, 100.0f);
    EXPECT_FLOAT_EQ(m->mark_y, 50.5f);
    EXPECT_EQ(search_obj(store, 9), nullptr);
    vector_object* second = search_obj(store, 16);  // code wins over the name before it
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->align, 0x11);
    EXPECT_EQ(second->transparent, kNoColor);
    // In the rect tree by its point.
    rt_entry* found = search_rect_point(&store->tree, store->minrect, 100.0f, 50.5f);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->object, m);
    free_rt_obj_list(found);
    EXPECT_EQ(store->data_flags & 4u, 4u);
    // In this table 80040503 answers an attribute value that cannot be read, 80030806 an argument
    // of the wrong type, and 8004070c a missing code or an id with no object.
    struct Case {
      const char* text;
      const char* code;
    } refused[] = {
        {"([mark halign=\"middle\" code=\"1\"] 1 2)", "80040503"},
        {"([mark code=\"1\"] 1 \"two\")", "80030806"},
        {"(mark 1 2)", "8004070c"},
        {"([mark code=\"1\" transparent=\"#12\"] 1 2)", "80040503"},
        {"(polygon2d)", "8004070c"},
        {"([line-color id=\"404\"] 1 0 0 1)", "8004070c"},
        {"(p2d-trailer \"text\")", "80030806"},
    };
    for (const Case& c : refused) EXPECT_EQ(error_text(run_tag(entry, c.text)), c.code) << c.text;
    // Three of the refused marks carried code 1; a refused tag must not leave a half-made object
    // behind.
    EXPECT_EQ(search_obj(store, 1), nullptr);
    drop_vector_store(entry);
  }));
}

TEST(VectorTags, PolygonsAndTheirColours) {
  eval_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    init_resource_tables();
    init_draw_qz();
    resource_entry* entry = vector_entry("http://h/v/p.vct", kEmptyRect);
    GcScope scope("polygons");
    // The polygons come first in the document because a colour tag looks its object up by id and
    // is refused when there is none.
    EXPECT_EQ(get_type(run(entry, "(vector ([polygon2d code=\"3\" type=\"close\"]) ([polygon2d code=\"4\"])"
                                  " ([line-color id=\"3\"] 1 0 0.5 1) ([padding-color id=\"3\"] (quote (0 1.0 0 0.5))))")),
              SEXP_NULL);
    vector_store* store = vector_store_of(entry);
    ASSERT_NE(search_obj(store, 3), nullptr);
    EXPECT_EQ(search_obj(store, 3)->kind, kPolygonClosed);
    EXPECT_EQ(search_obj(store, 4)->kind, kPolygonOpen);
    // Colour tags take fractions scaled to 1023, unlike the 8-bit colours, which stop at 1020: red
    // 1 gives 1023, and blue 0.5 gives 511.5, rounded to 512, at shift 20.
    EXPECT_EQ(search_obj(store, 3)->line_color.cell, 1023u | 512u << 20);
    EXPECT_EQ(search_obj(store, 3)->padding_color.cell, 1023u << 10);
    // The weight is 1 here although the fourth number given is 0.5.
    EXPECT_FLOAT_EQ(search_obj(store, 3)->padding_color.weight, 1.0f);
    EXPECT_EQ(error_text(run_tag(entry, "([line-color id=\"3\"] 1 0 0)")), "80030502");
    drop_vector_store(entry);
  }));
}

TEST(VectorTags, PointsWithLevelRanges) {
  eval_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    init_resource_tables();
    init_draw_qz();
    resource_entry* entry = vector_entry("http://h/v/pt.vct", kEmptyRect);
    GcScope scope("points");
    // The three points get the level ranges 2-5, 0-0 and 3-3. The high bit in the last number is
    // kept in the id.
    EXPECT_EQ(get_type(run(entry, "(vector ([polygon2d code=\"5\" type=\"close\"])"
                                  " ([point code=\"5\" no=\"0\" lod=\"2-5\"] 0 0)"
                                  " ([point code=\"5\" no=\"1\"] 10 0)"
                                  " ([point code=\"5\" no=\"0x80000002\" lod=\"3\"] 10 10))")),
              SEXP_NULL);
    vector_object* p = search_obj(vector_store_of(entry), 5);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->point_count, 3);
    const object_point* first = p->ring.next;
    EXPECT_EQ(first->level_low, 2);
    EXPECT_EQ(first->level_high, 5);
    EXPECT_EQ(first->next->level_low, 0);  // no lod: level 0 alone
    EXPECT_EQ(first->next->level_high, 0);
    EXPECT_EQ(first->next->next->id, 0x80000002u);
    EXPECT_EQ(first->next->next->level_low, 3);
    struct Case {
      int level, visible;
    } levels[] = {{0, 1}, {1, 0}, {2, 1}, {3, 2}, {5, 1}, {6, 0}};
    // visible_count counts the points whose range holds the level: at 3 both 2-5 and 3-3 do, at 1
    // none does, and at 6 all three have ended.
    for (const Case& c : levels) EXPECT_EQ(visible_count(p, c.level), c.visible) << c.level;
    const qz_rect box = p->box;
    EXPECT_FLOAT_EQ(box.x1, 10.0f);
    EXPECT_FLOAT_EQ(box.y1, 10.0f);
    // In order: no code, no number, a code with no object, a range that runs backwards, and one
    // coordinate instead of two.
    struct Refused {
      const char* text;
      const char* code;
    } refused[] = {
        {"([point no=\"1\"] 1 2)", "8004070c"},
        {"([point code=\"5\"] 1 2)", "8004070c"},
        {"([point code=\"77\" no=\"1\"] 1 2)", "8004070c"},
        {"([point code=\"5\" no=\"1\" lod=\"5-2\"] 1 2)", "80040503"},
        {"([point code=\"5\" no=\"1\"] 1)", "80030806"},
    };
    for (const Refused& c : refused) EXPECT_EQ(error_text(run_tag(entry, c.text)), c.code) << c.text;
    // The refused points, some of them naming object 5, added nothing to its ring.
    EXPECT_EQ(p->point_count, 3);
    drop_vector_store(entry);
  }));
}

TEST(VectorTags, SvgPathsMakePolygonsOfConsecutiveCodes) {
  eval_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    init_resource_tables();
    init_draw_qz();
    resource_entry* entry = vector_entry("http://h/v/svg.vct", kEmptyRect);
    GcScope scope("svg");
    // Goes through run_tag so that an error from svg itself would show. Each M starts a new
    // polygon, and its code is the path's id plus the number of polygons before it in that path.
    EXPECT_EQ(error_text(run_tag(entry, "(svg ([path id=\"40\" d=\" M 0 0 L 10 0 L 10 10 L 0 0 "
                                  "M 20 20 L 30 30\"]) ([path id=\"50\" d=\"M 0 0 C 1 1 L 5 0 L 5 5 L 0 0\"])"
                                  " ([path id=\"60\" d=\"L 1 1 M 2 2 L 3 x\"]))")),
              "");
    vector_store* store = vector_store_of(entry);
    // Path 40 has four points in its first part, but the last repeats the M and is dropped,
    // leaving 3 and a closed polygon. Path 50 also returns to its start, yet no M follows, so all
    // four of its points remain and it stays open.
    struct Case {
      std::uint32_t code;
      std::int32_t kind, points;
    } cases[] = {
        {40, kPolygonClosed, 3},  // closed by returning to its M before the next M
        {41, kPolygonClosed, 2},  // the last command keeps the M's form
        {50, kPolygonOpen, 4},    // the curve is skipped; the last L returns to the start and stays
        {60, kPolygonClosed, 1},  // an L before any M is ignored; reading stops at "x"
    };
    for (const Case& c : cases) {
      vector_object* o = search_obj(store, c.code);
      ASSERT_NE(o, nullptr) << c.code;
      EXPECT_EQ(o->kind, c.kind) << c.code;
      EXPECT_EQ(o->point_count, c.points) << c.code;
    }
    // Codes stop with the last part: path 40 used 40 and 41, path 50 just 50.
    EXPECT_EQ(search_obj(store, 42), nullptr);
    EXPECT_EQ(search_obj(store, 51), nullptr);
    // In the rect tree by their boxes.
    rt_entry* found = search_rect_point(&store->tree, store->minrect, 25.0f, 25.0f);
    ASSERT_NE(found, nullptr);
    // Polygon 41 spans 20 to 30 on both axes and the others end at 10 or below, so it is the
    // single match.
    EXPECT_EQ(found->object->code, 41u);
    EXPECT_EQ(found->next, nullptr);
    free_rt_obj_list(found);
    EXPECT_EQ(error_text(run_tag(entry, "(svg ([path id=\"1\"]))")), "8004070c");
    EXPECT_EQ(error_text(run_tag(entry, "(svg ([path d=\"M 0 0\"]))")), "8004070c");
    drop_vector_store(entry);
  }));
}

TEST(VectorTags, CatalogueShorelinesAndCities) {
  const std::string root = KELDAR_DEFAULT_CATALOGUE;
  eval_test::start();
  ASSERT_TRUE(eval_test::in_task([&] {
    init_resource_tables();
    init_draw_qz();
    struct Case {
      const char* path;
      std::size_t polylines, points;
    } coasts[] = {{"/world/coast_c.vct", 2187, 13557}, {"/world/coast_l.vct", 12087, 93261}};
    for (const Case& c : coasts) {
      resource_entry* entry = vector_entry((std::string("http://h") + c.path).c_str(), qz_rect{-180, -90, 180, 90});
      GcScope scope("coast");
      EXPECT_EQ(get_type(run(entry, read_file(root + c.path))), SEXP_NULL) << c.path;
      vector_store* store = vector_store_of(entry);
      std::size_t points = 0;
      for (auto& [code, o] : store->codes) {
        EXPECT_EQ(o->kind, kPolygonOpen);
        points += static_cast<std::size_t>(o->point_count);
      }
      // The counts `gmt coast -M` prints for these files (scripts/test.d/world-layers).
      EXPECT_EQ(store->codes.size(), c.polylines) << c.path;
      EXPECT_EQ(points, c.points) << c.path;
      drop_vector_store(entry);
    }
    resource_entry* cities = vector_entry("http://h/world/cities.vct", qz_rect{-180, -90, 180, 90});
    GcScope scope("cities");
    EXPECT_EQ(get_type(run(cities, read_file(root + "/world/cities.vct"))), SEXP_NULL);
    vector_store* store = vector_store_of(cities);
    std::set<std::string> pictures;
    for (auto& [code, o] : store->codes) {
      EXPECT_EQ(o->type, kObjectMark);
      // A mark with no picture adds an empty string to the set, which then fails the comparison
      // instead of being passed over.
      pictures.insert(o->image_url != nullptr ? o->image_url : "");
    }
    EXPECT_GT(store->codes.size(), 300u);
    EXPECT_EQ(pictures, (std::set<std::string>{"http://h/icons/city.gif"}));
    // Marks, and no information: the cities' information comes from the
    // table beside the vector when a click or a label asks for it.
    EXPECT_EQ(store->data_flags & 6u, 4u);
    for (auto& [code, o] : store->codes) EXPECT_EQ(o->flags & 3u, 0u) << code;
    drop_vector_store(cities);
  }));
}

TEST(VectorTags, SetSchemeStoresTheResolvedEntryAndRefusesBadAttributes) {
  eval_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    init_resource_tables();
    init_draw_qz();
    resource_entry* entry = vector_entry("http://h/world/schemes.vct", kEmptyRect);
    GcScope scope("schemes");
    // The card url is relative to the document and lands under /world/; the onmap url starts with
    // a slash and lands at the root of the host. card.type is left out and gives type 1, while
    // text/xsl gives 3.
    EXPECT_EQ(get_type(run_tag(entry, "([set-scheme scheme=\"city\" card=\"cards/city.qn\" onmap=\"/styles/on.xsl\""
                                      " onmap.type=\"text/xsl\"])")),
              SEXP_NULL);
    const scheme_entry* city = find_scheme(entry->vector.schemes, LStr("city"));
    ASSERT_NE(city, nullptr);
    EXPECT_EQ(city->card_type, 1);
    EXPECT_EQ(city->onmap_type, 3);
    EXPECT_EQ(l_strcmp(city->card_url, LStr("http://h/world/cards/city.qn")), 0);
    EXPECT_EQ(l_strcmp(city->onmap_url, LStr("http://h/styles/on.xsl")), 0);
    // The same name again replaces the entry.
    EXPECT_EQ(get_type(run_tag(entry, "([set-scheme scheme=\"city\" card=\"a.qn\" onmap=\"b.qn\"])")), SEXP_NULL);
    city = find_scheme(entry->vector.schemes, LStr("city"));
    ASSERT_NE(city, nullptr);
    // Left over from the first entry this would be 3; the new tag gave no onmap.type, so the type
    // falls back to 1.
    EXPECT_EQ(city->onmap_type, 1);
    // The list ends here, so the old entry was removed and not just hidden behind the new one.
    EXPECT_EQ(city->next, nullptr);
    // attribute is the name the error must report. When several are missing the first one checked
    // is named: the last case lacks both card and onmap and reports card.
    struct Case {
      const char* text;
      const char* code;
      const char* attribute;
    } refused[] = {
        {"([set-scheme scheme=\"s\" card=\"a\" onmap=\"b\" card.type=\"text/html\"])", "80030806", "card.type"},
        {"([set-scheme scheme=\"s\" card=\"a\" onmap=\"b\" onmap.type=\"x\"])", "80030806", "onmap.type"},
        {"([set-scheme card=\"a\" onmap=\"b\"])", "80040503", "scheme"},
        {"([set-scheme scheme=\"s\" card=\"a\"])", "80040503", "onmap"},
        {"([set-scheme scheme=\"s\" onmap=\"b\"])", "80040503", "card"},
        {"([set-scheme scheme=\"s\"])", "80040503", "card"},
    };
    for (const Case& c : refused) {
      qn_sexp* v = run_tag(entry, c.text);
      EXPECT_EQ(error_text(v), c.code) << c.text;
      if (get_type(v) != SEXP_ERROR) continue;
      qn_sexp* detail = as_error(v)->detail;
      ASSERT_EQ(get_type(detail), SEXP_PAIR) << c.text;
      // The detail is a list whose second item is the attribute name.
      qn_sexp* name = as_pair(as_pair(detail)->cdr)->car;
      ASSERT_EQ(get_type(name), SEXP_STRING) << c.text;
      EXPECT_EQ(l_strcmp(as_string(name)->text, LStr(c.attribute)), 0) << c.text;
    }
    // A refused tag stores no entry, even when its scheme name and one of its urls were given.
    EXPECT_EQ(find_scheme(entry->vector.schemes, LStr("s")), nullptr);
  }));
}

TEST(VectorTags, StatusOfAPlainVectorResource) {
  eval_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    init_resource_tables();
    init_draw_qz();
    resource_entry* entry = vector_entry("http://h/world/status.vct", kEmptyRect);
    entry->vector.kind = kVectorPlain;
    GcScope scope("status");
    qn_sexp* v = run(entry, "(qv-status)");
    ASSERT_EQ(get_type(v), SEXP_PAIR);
    ASSERT_EQ(get_type(as_pair(v)->car), SEXP_SYMBOL);
    EXPECT_EQ(l_strcmp(as_symbol(as_pair(v)->car)->name, LStr("vector")), 0);
    // The last item is (type 1).
    qn_sexp* last = nullptr;
    // Walks to the end rather than to a fixed position, so items before the last one can change
    // without touching this test.
    for (qn_sexp* p = v; get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr) last = as_pair(p)->car;
    ASSERT_EQ(get_type(last), SEXP_PAIR);
    EXPECT_EQ(l_strcmp(as_symbol(as_pair(last)->car)->name, LStr("type")), 0);
    qn_sexp* kind = as_pair(as_pair(last)->cdr)->car;
    ASSERT_EQ(get_type(kind), SEXP_INTEGER);
    EXPECT_EQ(as_integer(kind)->value, 1);
  }));
}

// A store's information forms are held by the collector only through the
// store. A store none of whose objects holds one is passed over by later
// collections, until a form is stored again.
TEST(VectorTags, InformationHeldOnlyByItsStoreOutlivesCollections) {
  eval_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    init_resource_tables();
    // The collector reaches the stores through the resources.
    install_resource_gc_hooks();
    init_draw_qz();
    resource_entry* entry = vector_entry("http://h/world/held.vct", kEmptyRect);
    vector_store* store = vector_store_of(entry);
    {
      // The inner block ends the scope before the collection, so that the scope does not hold the
      // evaluated values while it runs.
      GcScope scope("marks");
      run(entry, "(vector ([mark img=\"a.gif\" code=\"5\"] 1 2) ([mark img=\"a.gif\" code=\"6\"] 3 4))");
    }
    gc_tick_notin_tick(nullptr, 0);
    EXPECT_FALSE(store->holds_values) << "no object holds a value: the store is passed over";
    {
      GcScope scope("information");
      run(entry, "(vector ([information code=\"5\"] ([zone data=\"Asia/Tokyo\"])))");
    }
    EXPECT_TRUE(store->holds_values);
    // The form is reachable only from object 5 now. Collections, with the
    // freed memory handed out again between them, leave it whole.
    for (int round = 0; round < 3; ++round) {
      gc_tick_notin_tick(nullptr, 0);
      GcScope scope("churn");
      // The lists are dropped at once. They are there to fill memory that the collection freed, so
      // that a form freed by mistake would be overwritten and the printed text below would no
      // longer match.
      for (int i = 0; i < 20000; ++i) List(n_get_string("churn"), n_get_integer(i, nullptr), kListEnd);
    }
    EXPECT_TRUE(store->holds_values);
    qn_sexp* held = search_obj(store, 5)->information;
    ASSERT_EQ(get_type(held), SEXP_PAIR);
    stream* out = s_open_string_write(&utf8_cm);
    print_sexp(out, held, 0);
    // The text is copied out before s_close gives up the stream.
    const std::string printed(s_get_string(out), static_cast<std::size_t>(s_get_string_length(out)));
    s_close(out);
    EXPECT_NE(printed.find("Asia/Tokyo"), std::string::npos) << printed;
  }));
}

TEST(VectorTags, InformationStaysOnItsObjectForGetObjectInformation) {
  eval_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    init_resource_tables();
    init_draw_qz();
    resource_entry* entry = vector_entry("http://h/world/info.vct", kEmptyRect);
    GcScope scope("information");
    ASSERT_EQ(get_type(run(entry, "(vector ([mark img=\"a.gif\" code=\"5\"] 1 2) ([mark img=\"a.gif\" code=\"6\"] 3 4)"
                                  " ([information code=\"5\"] ([zone data=\"Asia/Tokyo\"])))")),
              SEXP_NULL);
    vector_store* store = vector_store_of(entry);
    // The low two bits of flags tell whether information has arrived: 1 for object 5, 0 for object
    // 6.
    EXPECT_EQ(search_obj(store, 5)->flags & 3u, 1u);
    EXPECT_EQ(search_obj(store, 6)->flags & 3u, 0u);
    // The form that arrived, for code 5; nil for 6, whose information has
    // not arrived.
    qn_sexp* v = run_tag(entry, "(get-object-information 5)");
    ASSERT_EQ(get_type(v), SEXP_PAIR);
    // The same form, compared by address, and not a copy.
    EXPECT_EQ(v, search_obj(store, 5)->information);
    EXPECT_EQ(get_type(run_tag(entry, "([get-object-information format=\"on\"] 5)")), SEXP_PAIR);
    EXPECT_EQ(get_type(run_tag(entry, "(get-object-information 6)")), SEXP_NULL);
    // A code with no object is an error, unlike object 6, which exists and answers nil. format
    // takes "on" but not "yes".
    struct Case {
      const char* text;
      const char* code;
    } refused[] = {
        {"(get-object-information 77)", "8004070c"},
        {"(get-object-information \"5\")", "80030806"},
        {"([get-object-information format=\"yes\"] 5)", "80030806"},
    };
    for (const Case& c : refused) EXPECT_EQ(error_text(run_tag(entry, c.text)), c.code) << c.text;
  }));
}
