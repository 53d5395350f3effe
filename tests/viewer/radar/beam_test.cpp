// Beams: one per host and port of the frame's lumps, their pmd-query
// requests, the lumps left out of a beam, the answers read into pair lists
// and the pairs kept for insertion.
#include "tests/viewer/radar/radar_test_support.h"

#include "runtime/url/url.h"
#include "tests/viewer/resource/registry/registry_fixture.h"
#include "viewer/radar/beam/beam.h"
#include "viewer/radar/lump/lump.h"
#include "viewer/radar/status/insert_item.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/resource/routing/routing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using radar_test::in_task;
using radar_test::LStr;
using radar_test::print;
using radar_test::read;
using radar_test::utf8;

namespace {

struct sent_beam {
  std::string url;
  std::string body;
};
std::vector<sent_beam> sent;
const char* fake_reply = "()";

std::string url_text(const url_t* url) {
  return utf8(url->scheme) + "://" + utf8(url->host) + ":" + std::to_string(url->port) + utf8(url->directory) +
         utf8(url->file);
}

qn_sexp* fake_remote(int, const url_t* url, qn_sexp* body) {
  sent.push_back({url_text(url), print(body)});
  return read(fake_reply);
}

struct lump_spec {
  const char* name;
  const char* path;  // as the lump record keeps it, "db.pmd" appended
  float rect[4];
  float lo, hi;
};

lump* copies_of(const std::vector<lump_spec>& specs) {
  lump* list = nullptr;
  lump** tail = &list;
  for (const lump_spec& s : specs) {
    lump* l = _new_radar_lump(LStr(s.name).c_str(), LStr(s.path).c_str());
    for (int k = 0; k < 4; ++k) l->min_rect[k] = s.rect[k];
    l->reso_lo = s.lo;
    l->reso_hi = s.hi;
    l->rect_unit = LStr("deg").c_str();
    l->reso_unit = LStr("deg").c_str();
    *tail = l;
    tail = &l->next;
  }
  return list;
}

// The text as the printer writes it, so that number forms compare.
std::string printed(const char* text) { return print(read(text)); }

}  // namespace

// Lumps of one host on two ports make two beams with the same key, served
// one after the other by the host's worker; another host gets its own.
TEST(Beam, OneBeamPerHostAndPortEachSentAsOneRequest) {
  radar_test::start();
  sent.clear();
  set_beam_remote(&fake_remote);
  radar* r = nullptr;
  ASSERT_TRUE(in_task([&] {
    r = new_radar(nullptr);
    lump* lumps = copies_of({
        {"qnp://h:8080/lumps/world/index.pmd", "/lumps/world/db.pmd", {-180, -90, 180, 90}, 1, 1000},
        {"qnp://h:8081/lumps/places/index.pmd", "/lumps/places/db.pmd", {-180, -90, 180, 90}, 1, 1000},
        {"qnp://h:8080/lumps/japan/index.pmd", "/lumps/japan/db.pmd", {-180, -90, 180, 90}, 1, 1000},
        {"qnp://other:8080/lumps/x/index.pmd", "/lumps/x/db.pmd", {-180, -90, 180, 90}, 1, 1000},
    });
    const float rect[4] = {0, 0, 10, 10};
    i_lock_task(radar_lock);
    const int made = queue_beams(r, lumps, rect, 2, 4, read("(qualifier \"ns\" \"property\" \"coast\")"), 7,
                                 std::nullopt);
    EXPECT_EQ(made, 3);
    EXPECT_EQ(r->loading_counts.count[kCounterQueued], 3);
    EXPECT_EQ(r->loading_counts.count[kCounterBeams], 3);
    int h_keys = 0;
    for (queue_node* n = r->beam_queue.first; n != nullptr; n = n->next)
      if (utf8(n->key) == "h") ++h_keys;
    EXPECT_EQ(h_keys, 2);
    i_unlock_task(radar_lock, "test");
  }));
  radar_test::settle();
  ASSERT_EQ(sent.size(), 3u);
  std::vector<std::string> urls;
  for (const sent_beam& s : sent) urls.push_back(s.url);
  std::sort(urls.begin(), urls.end());
  EXPECT_EQ(urls, (std::vector<std::string>{"qnp://h:8080/lumps/world/", "qnp://h:8081/lumps/places/",
                                            "qnp://other:8080/lumps/x/"}));
  // The beam of port 8080 carries both its lumps, the last lump's element
  // first, under the query's definition; the database path has no "db.pmd".
  bool found = false;
  for (const sent_beam& s : sent) {
    if (s.url != "qnp://h:8080/lumps/world/") continue;
    found = true;
    EXPECT_EQ(s.body,
              printed("(Sequence () (Define qr (quote (qualifier \"ns\" \"property\" \"coast\")))"
                      " (List (pmd-query \"/lumps/japan/\" (quote ((0.0deg 0.0deg) (10.0deg 10.0deg))) 2.0deg 4.0deg qr)"
                      " (pmd-query \"/lumps/world/\" (quote ((0.0deg 0.0deg) (10.0deg 10.0deg))) 2.0deg 4.0deg qr)))"));
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(r->loading_counts.count[kCounterQueued], 0);
  EXPECT_EQ(r->loading_counts.count[kCounterBeams], 0);
  ASSERT_TRUE(in_task([&] { detach_radar(r); }));
  radar_test::run_for_seconds(3);
  set_beam_remote(nullptr);
}

// Which lumps of a beam are asked: each must meet the rectangle (edges
// included) and the range and have a database path; a beam with none left,
// or made for another base, sends nothing.
TEST(Beam, LumpsThatDoNotMeetTheRequestAreLeftOut) {
  radar_test::start();
  set_beam_remote(&fake_remote);
  struct row {
    const char* what;
    std::vector<lump_spec> lumps;
    const char* beam_base;  // null: none
    const char* radar_base;
    std::vector<std::string> asked;  // database paths of the elements sent
  };
  const float world[4] = {-180, -90, 180, 90};
  auto spec = [&](const char* name, const char* path, const float* rect, float lo, float hi) {
    return lump_spec{name, path, {rect[0], rect[1], rect[2], rect[3]}, lo, hi};
  };
  const float touching[4] = {10, 10, 20, 20};  // meets (0,0)-(10,10) at a corner
  const float apart[4] = {11, 0, 20, 10};
  const std::vector<row> rows = {
      {"meets", {spec("qnp://h:1/a/i.pmd", "/a/db.pmd", world, 1, 100)}, nullptr, nullptr, {"/a/"}},
      {"edges count", {spec("qnp://h:1/a/i.pmd", "/a/db.pmd", touching, 4, 4)}, nullptr, nullptr, {"/a/"}},
      {"rectangle apart", {spec("qnp://h:1/a/i.pmd", "/a/db.pmd", apart, 1, 100)}, nullptr, nullptr, {}},
      {"range below", {spec("qnp://h:1/a/i.pmd", "/a/db.pmd", world, 0.1f, 1.9f)}, nullptr, nullptr, {}},
      {"range above", {spec("qnp://h:1/a/i.pmd", "/a/db.pmd", world, 4.5f, 9)}, nullptr, nullptr, {}},
      {"no database path", {spec("qnp://h:1/a/i.pmd", "db.pmd", world, 1, 100)}, nullptr, nullptr, {}},
      {"one of two left out",
       {spec("qnp://h:1/a/i.pmd", "/a/db.pmd", world, 1, 100), spec("qnp://h:1/b/i.pmd", "/b/db.pmd", apart, 1, 100)},
       nullptr,
       nullptr,
       {"/a/"}},
      {"made for another base", {spec("qnp://h:1/a/i.pmd", "/a/db.pmd", world, 1, 100)}, "qnp://h:1/old.crd",
       "qnp://h:1/new.crd", {}},
  };
  for (const row& rw : rows) {
    sent.clear();
    ASSERT_TRUE(in_task([&] {
      radar* r = new_radar(nullptr);
      if (rw.radar_base != nullptr) {
        wlock_base_url(r, "test");
        _set_base_url(r, LStr(rw.radar_base).c_str());
        unlock_base_url(r);
      }
      beam_data b;
      b.key = LStr("h").c_str();
      b.form = read("1");
      b.rect[0] = 0, b.rect[1] = 0, b.rect[2] = 10, b.rect[3] = 10;
      b.reso_lo = 2, b.reso_hi = 4;
      if (rw.beam_base != nullptr) b.base_url = radar_text(LStr(rw.beam_base).c_str());
      b.lumps = copies_of(rw.lumps);
      b.owner = r;
      serve_beam(0, &b);
      free_radar_lump_copies(b.lumps);
      detach_radar(r);
    }));
    std::vector<std::string> asked;
    for (const sent_beam& s : sent) {
      qn_sexp* body = nullptr;
      ASSERT_TRUE(in_task([&] {
        body = read(s.body);
        // (Sequence () (Define ...) (List ELEMENT...)): each element's path.
        for (qn_sexp* cell = cdr(car(cdr(cdr(cdr(body))))); get_type(cell) == SEXP_PAIR; cell = cdr(cell))
          asked.push_back(utf8(as_string(car(cdr(car(cell))))->text));
      }));
    }
    EXPECT_EQ(asked, rw.asked) << rw.what;
    EXPECT_LE(sent.size(), 1u) << rw.what;
  }
  radar_test::run_for_seconds(3);
  set_beam_remote(nullptr);
}

TEST(Beam, ReplyListsConcatenatedLastElementFirst) {
  radar_test::start();
  const struct {
    const char* reply;
    const char* list;  // printed, "" for none
  } rows[] = {
      {R"(((("c1" "o1") ("c2" "o2")) (("c3" "o3"))))", R"((("c3" "o3") ("c1" "o1") ("c2" "o2")))"},
      {R"((() (("c1" "o1"))))", R"((("c1" "o1")))"},
      {"()", ""},
      {"(7 \"x\" ())", ""},
      {R"((7 (("c" "o")) sym))", R"((("c" "o")))"},
  };
  ASSERT_TRUE(in_task([&] {
    for (const auto& row : rows) {
      qn_sexp* got = beam_reply_list(read(row.reply));
      EXPECT_EQ(got == nullptr ? std::string() : print(got), row.list[0] ? printed(row.list) : std::string())
          << row.reply;
    }
  }));
}

// Only two-string pairs are kept, each at its last occurrence; a pair
// already waiting for insertion is found by its object URL.
TEST(Beam, PairsKeptOnceAndWaitingOnesFound) {
  radar_test::start();
  const struct {
    const char* list;
    const char* kept;
  } rows[] = {
      {R"((("c" "a") ("c" "b") ("c" "a")))", R"((("c" "b") ("c" "a")))"},
      {R"((("c" "a") ("c") ("c" "a" "x") (1 "a") "s" 7 ("c" b)))", R"((("c" "a")))"},
      {R"((("c" "a") ("d" "a")))", R"((("c" "a") ("d" "a")))"},
      {"()", "()"},
  };
  ASSERT_TRUE(in_task([&] {
    for (const auto& row : rows) EXPECT_EQ(print(beam_kept_pairs(read(row.list))), printed(row.kept)) << row.list;
    resource_to_insert item{};
    item.data = new resource_to_insert_data;
    item.data->object_url = LStr("qnp://h/a.vct").c_str();
    radar_text same = LStr("qnp://h/a.vct").c_str(), other = LStr("qnp://h/b.vct").c_str();
    EXPECT_EQ(insert_check(nullptr, &item.node, &same), 0);
    EXPECT_EQ(insert_check(nullptr, &item.node, &other), -1);
    delete item.data;
  }));
}

namespace {

resource_entry* coordinate(const char* url) {
  registry_test::Url u(url);
  resource_entry* e = search_resource_by_entry(u);
  if (e == nullptr) e = new_resource_entry(kResourceCoordinate, u);
  e->minrect = {0, 0, 100, 100};
  e->visible_low = 0.5f;
  e->flags |= kEntryLoadEnded;
  return e;
}

int insert_items(radar* r) { return check_queue(&r->insert_queue, nullptr, nullptr); }

}  // namespace

// Repeated pairs of an answer are queued once and pairs already waiting
// are not queued again; without a base the first item is inserted and its
// coordinate system becomes the base; a detaching radar drops the rest.
TEST(Beam, PairsQueuedOnceAndTheFirstInsertionSetsTheBase) {
  radar_test::start();
  ASSERT_TRUE(in_task([&] {
    coordinate("qnp://127.0.0.1:9/beam/a.crd");
    coordinate("qnp://127.0.0.1:9/beam/b.crd");
    radar* r = new_radar(nullptr);
    // The test takes the items itself.
    r->insert_queue.key_func = nullptr;
    beam_load(r,
              read(R"((("qnp://127.0.0.1:9/beam/a.crd" "qnp://127.0.0.1:9/beam/a.crd")
                      ("qnp://127.0.0.1:9/beam/b.crd" "qnp://127.0.0.1:9/beam/b.crd")
                      ("qnp://127.0.0.1:9/beam/a.crd" "qnp://127.0.0.1:9/beam/a.crd")))"),
              4);
    EXPECT_EQ(insert_items(r), 2);
    beam_load(r, read(R"((("qnp://127.0.0.1:9/beam/b.crd" "qnp://127.0.0.1:9/beam/b.crd")))"), 4);
    EXPECT_EQ(insert_items(r), 2);
    queue_node* last = nullptr;
    EXPECT_EQ(beam_insert_pass(r, 0, &last), 0);
    EXPECT_EQ(insert_items(r), 1);
    ASSERT_TRUE(r->base_url.has_value());
    const std::string base = utf8(r->base_url->c_str());
    EXPECT_TRUE(base == "qnp://127.0.0.1:9/beam/a.crd" || base == "qnp://127.0.0.1:9/beam/b.crd") << base;
    detach_radar(r);
    EXPECT_EQ(beam_insert_pass(r, 0, &last), -1);
    EXPECT_EQ(insert_items(r), 0);
  }));
  radar_test::run_for_seconds(3);
}

namespace {

// A routing server that refuses one coordinate system and routes another
// through a map; the map is never loaded.
constexpr char kRouteBase[] = "qnp://127.0.0.1:9/ic/base.crd";
constexpr char kRouteNone[] = "qnp://127.0.0.1:9/ic/none.crd";
constexpr char kRouteMapped[] = "qnp://127.0.0.1:9/ic/mapped.crd";
constexpr char kRouteMap[] = "qnp://127.0.0.1:9/ic/base_mapped.map";

std::u32string u32(const char* text) { return std::u32string(text, text + std::char_traits<char>::length(text)); }

class answered : public route_pending {
 public:
  explicit answered(route_answer a) : answer_(std::move(a)) {}
  bool ready() override { return true; }
  route_answer wait() override { return answer_; }

 private:
  route_answer answer_;
};

route_pending* route_server(int, const std::u32string& primary, const std::u32string& secondary, bool) {
  route_answer a;
  const bool mapped = primary == u32(kRouteMapped) || secondary == u32(kRouteMapped);
  if (mapped) {
    a.kind = route_answer::kUrls;
    a.urls = {u32(kRouteBase), u32(kRouteMap), u32(kRouteMapped)};
    if (primary == u32(kRouteMapped)) std::reverse(a.urls.begin(), a.urls.end());
  }
  return new answered(a);
}

int map_never_loaded(const std::u32string& url, int) { return url == u32(kRouteMap) ? 0 : 4; }
void request_nothing(const std::vector<std::u32string>&, const std::vector<std::u32string>&) {}

}  // namespace

// The route class of a waiting resource comes from routing itself: a
// coordinate system the server refuses twice has no route possible and is
// dropped; one routed through a map that is not loaded is put back, the
// second time in a row with the pass's sleep.
TEST(Beam, NoRouteIsDroppedAndAnUnloadedMapIsPutBackThenSleptOn) {
  radar_test::start();
  routing_remote remote;
  remote.open = [] { return 0; };
  remote.close = [](int) {};
  remote.send = &route_server;
  set_routing_remote(remote);
  const routing_resources saved = get_routing_resources();
  routing_resources resources = saved;
  resources.check = &map_never_loaded;
  resources.request_path = &request_nothing;
  set_routing_resources(resources);
  ASSERT_TRUE(in_task([&] {
    for (const char* url : {kRouteBase, kRouteNone, kRouteMapped}) coordinate(url);
    // Routing learns both answers first.
    EXPECT_EQ(resolve_route(LStr(kRouteBase).c_str(), LStr(kRouteNone).c_str(), 3), route_unavailable());
    mpr* route = resolve_route(LStr(kRouteBase).c_str(), LStr(kRouteMapped).c_str(), 3);
    ASSERT_NE(route, nullptr);
    ASSERT_NE(route, route_unavailable());
    flush_route(route);
    EXPECT_EQ(check_mappath(LStr(kRouteBase).c_str(), LStr(kRouteNone).c_str(), 1), 5);
    EXPECT_EQ(check_mappath(LStr(kRouteBase).c_str(), LStr(kRouteMapped).c_str(), 1), 2);

    radar* r = new_radar(nullptr);
    r->insert_queue.key_func = nullptr;
    wlock_base_url(r, "test");
    i_lock_task(radar_lock);
    _set_base_url(r, LStr(kRouteBase).c_str());
    i_unlock_task(radar_lock, "test");
    unlock_base_url(r);
    const std::string none = std::string("((\"") + kRouteNone + "\" \"" + kRouteNone + "\"))";
    const std::string mapped = std::string("((\"") + kRouteMapped + "\" \"" + kRouteMapped + "\"))";
    queue_node* last = nullptr;
    beam_load(r, read(none), 4);
    EXPECT_EQ(insert_items(r), 1);
    EXPECT_EQ(beam_insert_pass(r, 0, &last), 0) << "class 5 dropped";
    EXPECT_EQ(insert_items(r), 0);
    beam_load(r, read(mapped), 4);
    EXPECT_EQ(insert_items(r), 1);
    EXPECT_EQ(beam_insert_pass(r, 0, &last), 0) << "class 2 put back";
    EXPECT_EQ(insert_items(r), 1);
    EXPECT_EQ(beam_insert_pass(r, 0, &last), 3) << "put back again: the pass sleeps";
    EXPECT_EQ(insert_items(r), 1);
    EXPECT_EQ(r->crd_ring[0].next, &r->crd_ring[0]) << "nothing was admitted";
    detach_radar(r);
    EXPECT_EQ(beam_insert_pass(r, 0, &last), -1);
  }));
  set_routing_resources(saved);
  set_routing_remote(routing_remote{});
  radar_test::run_for_seconds(3);
}

// A beam's request is converted into the coordinate system whose lump
// list named the lump: none when that is the base, even though the lump's
// own URL (its database) is no coordinate system a route reaches; a lump
// of no known coordinate system needs a route to its URL, and none fails.
TEST(Beam, ConvertedIntoTheCoordinateSystemThatNamedTheLump) {
  radar_test::start();
  set_routing_remote(routing_remote{});
  ASSERT_TRUE(in_task([&] {
    lump* l = copies_of({{"qnp://127.0.0.1:9/lumps/w/index.pmd", "/lumps/w/db.pmd", {-180, -90, 180, 90}, 0, 100}});
    const LStr base("qnp://127.0.0.1:9/cv/world.crd");
    l->crd_url = base.c_str();
    float rect[4] = {1, 2, 3, 4}, lo = 0.5f, hi = 8;
    EXPECT_EQ(beam_convert(0, base.c_str(), l, rect, &lo, &hi), 0);
    EXPECT_EQ(std::vector<float>(rect, rect + 4), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_FLOAT_EQ(lo, 0.5f);
    EXPECT_FLOAT_EQ(hi, 8);
    l->crd_url.clear();
    EXPECT_EQ(beam_convert(0, base.c_str(), l, rect, &lo, &hi), -1);
    free_radar_lump_copies(l);
  }));
}
