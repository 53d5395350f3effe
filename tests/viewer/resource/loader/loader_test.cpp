// The loader against an in-process server that answers batched Gets from
// the sample catalogue and records every request: batches, priorities,
// joining, retries, the failure codes, the data environment, the resource
// cache, extension loads and the disposer.
#include "viewer/resource/loader/loader.h"

#include "viewer/resource/loader/loader_internal.h"
#include "viewer/resource/routing/route_internal.h"

#include "host/stream.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/scheduler/task.h"
#include "store/control/cache_folder.h"
#include "store/control/rcache.h"
#include "store/control/rcache_task.h"
#include "tests/lang/eval/qn_eval_support.h"
#include "tests/runtime/scheduler/spawn.h"
#include "tests/viewer/resource/registry/registry_fixture.h"
#include "viewer/resource/meta/load_meta.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/resource/units/unit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using registry_test::Url;

std::string utf8(const l_char* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

// Every form of a QN text, read to the end.
qn_sexp* read_forms(const std::string& text) {
  stream* s = s_open_string_read(text.data(), &utf8_cm, static_cast<std::int32_t>(text.size()), 1);
  qn_sexp* forms = n_init_parse(s, "served", "served");
  for (qn_sexp* p = realize_sexp(forms); get_type(p) == SEXP_PAIR; p = realize_sexp(as_pair(p)->cdr)) {
  }
  return forms;
}

std::string slurp(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The catalogue writes a tag with attributes as (tag name="value" ...);
// in S-expression text a tag carries attributes as [tag name="value"].
std::string with_attributes(const std::string& text) {
  static const std::regex tagged(R"(\(([^\s()\[\]"]+)((?:\s+[A-Za-z_][\w:.-]*="[^"]*")+))");
  return std::regex_replace(text, tagged, "([$1$2]");
}

// ---- The in-process server ----

struct get_line {
  std::string mode;  // "meta", "data", "children" or "plain"
  std::string path;
};

struct server_state {
  std::vector<std::vector<get_line>> requests;  // one per List
  std::vector<get_line> singles;                 // single meta fetches
  std::map<std::string, std::string> overrides; // path -> served text
  // Requests whose Get count is in this set fail (error value) as a whole.
  std::function<bool(const std::vector<get_line>&)> fail;
  // Called with every List before it is answered (from the sending worker).
  std::function<void(const std::vector<get_line>&)> on_send;
};
server_state g_server;

qn_sexp* serve_path(const std::string& path, const std::string& mode) {
  std::string file = path;
  if (mode == "meta") file += ".meta";
  if (mode == "children") file += ".chi";
  auto it = g_server.overrides.find(file);
  if (it != g_server.overrides.end()) return read_forms(with_attributes(it->second));
  bool ok = false;
  std::string text = slurp(std::string(KELDAR_CATALOGUE) + file, &ok);
  if (!ok) return error_msg_at(nullptr, kErrInvalidParameter, "Get", "no such file");
  return read_forms(with_attributes(text));
}

// The most batches out at once when one more is sent: those queued for
// their reply stage, and this one.
int g_most_out = 0;

qn_sexp* fake_send(int, const url_t*, qn_sexp* body) {
  g_most_out = std::max(g_most_out, check_queue(&res_q2, nullptr, nullptr) + 1);
  std::vector<get_line> lines;
  std::vector<qn_sexp*> answers;
  for (qn_sexp* p = as_pair(body)->cdr; get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr) {
    qn_sexp* form = as_pair(p)->car;
    qn_sexp* head = as_pair(form)->car;
    eval_test::LStr mode_name("mode");
    const l_char* mode = get_symbol_field(head, mode_name);
    get_line line{mode != nullptr ? utf8(mode) : "plain", utf8(as_string(get_el(form, 1))->text)};
    lines.push_back(line);
  }
  g_server.requests.push_back(lines);
  if (g_server.on_send) g_server.on_send(lines);
  if (g_server.fail && g_server.fail(lines)) return error_msg_at(body, kErrInvalidParameter, "List", "refused");
  for (const get_line& line : lines) answers.push_back(serve_path(line.path, line.mode == "plain" ? "data" : line.mode));
  return list_of(answers.data(), static_cast<int>(answers.size()));
}

// Single meta fetches (base-unit scripts) from the same catalogue.
qn_sexp* fake_meta(int, const url_t*, qn_sexp* body, qn_sexp*) {
  qn_sexp* form = as_pair(body)->car;
  eval_test::LStr mode_name("mode");
  const l_char* mode = get_symbol_field(as_pair(form)->car, mode_name);
  std::string path = utf8(as_string(get_el(form, 1))->text);
  g_server.singles.push_back(get_line{mode != nullptr ? utf8(mode) : "plain", path});
  return serve_path(path, mode != nullptr ? utf8(mode) : "data");
}

int count_gets(const std::string& path, const std::string& mode) {
  int n = 0;
  for (const auto& request : g_server.requests)
    for (const auto& line : request)
      if (line.path == path && line.mode == mode) ++n;
  return n;
}

class Loader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    registry_test::start();
    loader_remote remote;
    remote.open = [] { return 0; };
    remote.close = [](int) {};
    remote.send = fake_send;
    set_loader_remote(remote);
    set_meta_remote(fake_meta);
  }
  void SetUp() override { g_server = server_state{}; }
};

// A list of requests for the URLs, submitted and waited for.
struct request_list {
  LOAD_RESOURCE_WORK* head = nullptr;
  std::vector<LOAD_RESOURCE_WORK*> items;  // in the order given
  explicit request_list(const std::vector<std::string>& urls, int kind = 0) {
    for (auto it = urls.rbegin(); it != urls.rend(); ++it) {
      head = new_lrw(head);
      eval_test::LStr text(it->c_str());
      get_url2(&head->url, text);
      head->kind = kind;
      head->state = kLrwLoading;
      items.insert(items.begin(), head);
    }
  }
  ~request_list() { free_lrw_req_next(head); }
};

std::string host(int n) { return "qnp://h" + std::to_string(n) + ".test:1"; }

// ---- Tests ----

std::vector<std::string> catalogue_names(const char* folder, const char* suffix, std::size_t most) {
  std::vector<std::string> names;
  DIR* dir = opendir((std::string(KELDAR_CATALOGUE) + folder).c_str());
  if (dir == nullptr) return names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.ends_with(suffix)) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  if (names.size() > most) names.resize(most);
  return names;
}

TEST_F(Loader, BatchesOfTwentyWithMetaThenDataGets) {
  std::vector<std::string> urls;
  for (const auto& name : catalogue_names("/vector/cities", ".vct", 41))
    urls.push_back(host(1) + "/vector/cities/" + name);
  ASSERT_EQ(urls.size(), 41u);
  urls.push_back(host(1) + "/world/world.crd");
  ASSERT_TRUE(eval_test::in_task([&] {
    request_list list(urls);
    load_resource_list(list.head, 6, 1);
    for (auto* r : list.items) {
      EXPECT_EQ(r->state, kLrwDone) << utf8(get_url_str2(&r->url));
      if (r->state == kLrwDone) {
        EXPECT_NE(r->entry, nullptr);
      }
    }
  }));
  // 42 resources of one server: 20, 20 and 2, each a meta Get per
  // resource followed by a data Get per resource in the same order.
  std::vector<std::size_t> sizes;
  for (const auto& request : g_server.requests) {
    ASSERT_EQ(request.size() % 2, 0u);
    std::size_t n = request.size() / 2;
    sizes.push_back(n);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(request[i].mode, "meta");
      EXPECT_EQ(request[n + i].mode, "plain");
      EXPECT_EQ(request[n + i].path, request[i].path);
    }
  }
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 20, 20}));
  EXPECT_LE(lrw_outstanding_peak(), kLrwPendingBatches);
  EXPECT_EQ(count_gets("/world/world.crd", "meta"), 1);
}

// Within a server, coordinates, vectors and rasters (".crd", ".vct",
// ".lst") go before other files; a unit request comes between.
TEST_F(Loader, QueuePriorityTable) {
  struct row {
    const char* url;
    int kind;
    int priority;
  } rows[] = {
      {"qnp://p/a/w.crd", 0, 0}, {"qnp://p/a/c.vct", 0, 0}, {"qnp://p/a/r.lst", 0, 0},
      {"qnp://p/a/m.map", 0, 2}, {"qnp://p/a/t.til", 0, 2}, {"qnp://p/a/crd", 0, 2},
      {"qnp://p/a/.crd", 0, 0},  {"qnp://p/a/w.crd", 1, 1},
  };
  for (const row& r : rows) {
    Url url(r.url);
    int priority = r.kind == 1 ? 1 : get_que_pri(url);
    EXPECT_EQ(priority, r.priority) << r.url;
  }
}

// Replies held back: at most four batches go out to one server.
TEST_F(Loader, AtMostFourBatchesAreOutAtOneServer) {
  std::vector<std::string> urls;
  for (const char* folder : {"countries", "cities"})
    for (const auto& name : catalogue_names((std::string("/vector/") + folder).c_str(), ".vct", 100))
      urls.push_back(host(14) + "/vector/" + folder + "/" + name);
  ASSERT_GT(urls.size(), 100u);  // six batches at least
  g_most_out = 0;
  ASSERT_TRUE(eval_test::in_task([&] {
    request_list list(urls);
    load_resource_list(list.head, 0, 1);
    for (auto* r : list.items) EXPECT_EQ(r->state, kLrwDone);
  }));
  // Seen by the server: the batch being sent and those still awaiting
  // their reply stage.
  EXPECT_EQ(g_most_out, kLrwPendingBatches);
  EXPECT_EQ(lrw_outstanding_peak(), kLrwPendingBatches);
}

TEST_F(Loader, TwoListsAskingForOneUrlShareOneFetch) {
  const std::string url = host(2) + "/vector/cities/freetown.vct";
  resource_entry* first = nullptr;
  resource_entry* second = nullptr;
  bool second_done = false;
  ASSERT_TRUE(eval_test::in_task([&] {
    keldar_test::spawn("second_list", 2, [&] {
      request_list list({url});
      load_resource_list(list.head, 0, 1);
      second = list.items[0]->state == kLrwDone ? list.items[0]->entry : nullptr;
      second_done = true;
    });
    request_list list({url});
    load_resource_list(list.head, 0, 1);
    first = list.items[0]->state == kLrwDone ? list.items[0]->entry : nullptr;
    for (int i = 0; i < 20 && !second_done; ++i) sleep_sec(1);
  }));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(count_gets("/vector/cities/freetown.vct", "meta"), 1);
  EXPECT_NE(first->flags & kEntryLoadEnded, 0u);
  EXPECT_NE(first->flags & kEntryExtensionDone, 0u);  // vectors need no extension
}

// The catalogue's two maps with their three ends and some vectors, in
// several list orders: whatever the order (the disk stage takes newest
// first), no batch of coordinates goes after a batch with a map, and each
// end's meta is asked for once, in a batch, never alone for a map's unit.
TEST_F(Loader, CoordinatesGoBeforeMapsAndAMapsEndsAreAskedForOnce) {
  const std::vector<std::string> paths = {"/maps/world_jp-tm.map", "/maps/site_jp-tm.map", "/world/world.crd",
                                          "/japan/jp-tm.crd",      "/local/site.crd",      "/vector/cities/lomé.vct",
                                          "/vector/cities/freetown.vct"};
  const std::vector<std::vector<int>> orders = {
      {0, 1, 2, 3, 4, 5, 6}, {2, 3, 4, 5, 6, 0, 1}, {0, 2, 1, 3, 5, 4, 6}, {6, 5, 4, 3, 2, 1, 0}};
  int run = 0;
  for (const auto& order : orders) {
    g_server = server_state{};
    const std::string base = host(40 + run++);
    std::vector<std::string> urls;
    for (int i : order) urls.push_back(base + paths[i]);
    ASSERT_TRUE(eval_test::in_task([&] {
      request_list list(urls);
      load_resource_list(list.head, 6, 1);
      for (auto* r : list.items) EXPECT_EQ(r->state, kLrwDone) << utf8(get_url_str2(&r->url));
    }));
    bool map_seen = false;
    for (const auto& request : g_server.requests) {
      bool map = false, first_kind = false;
      for (const auto& line : request) {
        map = map || line.path.ends_with(".map");
        first_kind = first_kind || line.path.ends_with(".crd") || line.path.ends_with(".vct");
      }
      EXPECT_FALSE(map_seen && first_kind && !map) << "a batch of coordinates or vectors after a map, order " << run;
      map_seen = map_seen || map;
    }
    for (const char* end : {"/world/world.crd", "/japan/jp-tm.crd", "/local/site.crd"}) {
      EXPECT_EQ(count_gets(end, "meta"), 1) << end << ", order " << run;
      for (const auto& single : g_server.singles)
        EXPECT_NE(single.path, end) << "asked alone (" << single.mode << "), order " << run;
    }
  }
}

// A request joining an earlier one for the same URL gives it its own,
// more urgent priority: a map asked for by a view (offset 6) and then by a
// route (offset 0) goes before the view's remaining vectors, not last.
TEST_F(Loader, AJoiningRequestGivesTheFirstItsMoreUrgentPriority) {
  const std::string base = host(61);
  std::vector<std::string> urls;
  for (const auto& name : catalogue_names("/vector/countries", ".vct", 60)) urls.push_back(base + "/vector/countries/" + name);
  ASSERT_EQ(urls.size(), 60u);
  const std::string map = base + "/maps/world_jp-tm.map";
  urls.push_back(map);
  LOAD_RESOURCE_WORK* urgent = nullptr;
  g_server.on_send = [&](const std::vector<get_line>&) {
    if (urgent != nullptr) return;
    // While the first batch is on its way, a route asks for the map.
    urgent = new_lrw(nullptr);
    eval_test::LStr text(map.c_str());
    get_url2(&urgent->url, text);
    urgent->state = kLrwLoading;
    load_resource_list(urgent, 0, 0);
  };
  ASSERT_TRUE(eval_test::in_task([&] {
    request_list view(urls);
    load_resource_list(view.head, 6, 1);
    for (auto* r : view.items) EXPECT_EQ(r->state, kLrwDone);
    ASSERT_NE(urgent, nullptr);
    wait_setup_resource(urgent);
    EXPECT_EQ(urgent->state, kLrwDone);
    EXPECT_EQ(urgent->entry, view.items.back()->entry);
    free_lrw_req_next(urgent);
  }));
  ASSERT_GE(g_server.requests.size(), 4u);
  std::size_t batch_of_map = 0;
  for (std::size_t i = 0; i < g_server.requests.size(); ++i)
    for (const auto& line : g_server.requests[i])
      if (line.path == "/maps/world_jp-tm.map") batch_of_map = i;
  EXPECT_EQ(count_gets("/maps/world_jp-tm.map", "meta"), 1);
  EXPECT_GT(batch_of_map, 0u);
  EXPECT_LT(batch_of_map + 1, g_server.requests.size()) << "the map went last";
}

// A map whose end coordinate is asked for by another list while the map's
// batch is on its way: the map is built once that coordinate is, and its
// end unit comes from the coordinate's load, not from a request of its own.
TEST_F(Loader, AMapIsBuiltAfterAnEndCoordinateLoadingElsewhere) {
  const std::string base = host(60);
  LOAD_RESOURCE_WORK* later = nullptr;
  g_server.on_send = [&](const std::vector<get_line>& lines) {
    if (later != nullptr || lines.empty() || lines[0].path != "/maps/site_jp-tm.map") return;
    later = new_lrw(nullptr);
    eval_test::LStr text((base + "/local/site.crd").c_str());
    get_url2(&later->url, text);
    later->state = kLrwLoading;
    load_resource_list(later, 6, 0);
  };
  std::string source_base;
  ASSERT_TRUE(eval_test::in_task([&] {
    request_list maps({base + "/maps/site_jp-tm.map"});
    load_resource_list(maps.head, 6, 1);
    ASSERT_EQ(maps.items[0]->state, kLrwDone);
    ASSERT_NE(later, nullptr);
    wait_setup_resource(later);
    EXPECT_EQ(later->state, kLrwDone);
    const c_unit& source = maps.items[0]->entry->map.source_unit;
    if (source.base_url != nullptr) source_base = utf8(source.base_url);
    EXPECT_EQ(maps.items[0]->entry->flags & kEntryUnitDefaulted, 0u);
    free_lrw_req_next(later);
  }));
  EXPECT_EQ(source_base, "base");
  EXPECT_EQ(count_gets("/local/site.crd", "meta"), 1);
  for (const auto& single : g_server.singles) EXPECT_NE(single.path, "/local/site.crd") << "asked alone";
}

// Two servers' maps whose ends name each other, and a map naming itself:
// no map waits for ever for another one held back; every load ends.
TEST_F(Loader, MapsWhoseEndsNameEachOtherStillLoad) {
  bool ok = false;
  const std::string meta = slurp(std::string(KELDAR_CATALOGUE) + "/maps/world_jp-tm.map.meta", &ok);
  ASSERT_TRUE(ok);
  const std::string document = slurp(std::string(KELDAR_CATALOGUE) + "/maps/world_jp-tm.map", &ok);
  ASSERT_TRUE(ok);
  auto with_source = [&](const std::string& source) {
    return std::regex_replace(meta, std::regex(R"(\(src "[^"]*"\))"), "(src \"" + source + "\")");
  };
  const std::string a = host(62) + "/cycle/a.map", b = host(63) + "/cycle/b.map", self = host(64) + "/cycle/self.map";
  g_server.overrides["/cycle/a.map.meta"] = with_source(b);
  g_server.overrides["/cycle/b.map.meta"] = with_source(a);
  g_server.overrides["/cycle/self.map.meta"] = with_source(self);
  for (const char* path : {"/cycle/a.map", "/cycle/b.map", "/cycle/self.map"}) g_server.overrides[path] = document;
  std::vector<int> states;
  ASSERT_TRUE(eval_test::in_task([&] {
    request_list list({a, b, self});
    load_resource_list(list.head, 0, 1);
    for (auto* r : list.items) states.push_back(r->state);
  }));
  // Ended, whatever the map type makes of an end that is no coordinate.
  ASSERT_EQ(states.size(), 3u);
  for (int state : states) EXPECT_NE(state, kLrwLoading);
  EXPECT_EQ(count_gets("/cycle/a.map", "meta"), 1);
  EXPECT_EQ(count_gets("/cycle/b.map", "meta"), 1);
}

// A meta fetch or a unit set-up for a URL the loader is loading waits for
// that load and takes its meta: the server is asked once.
TEST_F(Loader, AMetaFetchJoinsTheLoadUnderWay) {
  struct row {
    const char* path;
    bool through_unit;  // setup_c_unit instead of load_meta
  } rows[] = {{"/japan/jp-tm.crd", false}, {"/local/site.crd", true}};
  int run = 0;
  for (const row& r : rows) {
    g_server = server_state{};
    const std::string url = host(50 + run++) + r.path;
    std::string category;
    std::string base_unit;
    int live_before = 0;
    ASSERT_TRUE(eval_test::in_task([&] {
      live_before = lrw_live_count();
      request_list list({url});
      load_resource_list(list.head, 6, 0);  // no wait: the load is under way
      eval_test::LStr text(url.c_str());
      if (r.through_unit) {
        c_unit unit{};
        setup_c_unit(&unit, -1, text, nullptr);
        if (unit.base_url != nullptr) base_unit = utf8(unit.base_url);
        free_c_unit(&unit);
      } else {
        qn_sexp* meta = load_meta(0, "meta", text);
        ASSERT_EQ(get_type(meta), SEXP_PAIR);
        eval_test::LStr meta_name("meta"), category_name("category");
        qn_sexp* element = get_el_by_symbol(meta, meta_name);
        if (element == nullptr) element = meta;
        qn_sexp* found = get_el_by_symbol(element, category_name);
        ASSERT_NE(found, nullptr);
        category = utf8(as_string(get_el(found, 1))->text);
      }
      wait_setup_resource(list.head);
      EXPECT_EQ(list.items[0]->state, kLrwDone);
    }));
    if (r.through_unit) {
      EXPECT_EQ(base_unit, "base") << r.path;
    } else {
      EXPECT_EQ(category, "coordinate") << r.path;
    }
    EXPECT_EQ(count_gets(r.path, "meta"), 1) << r.path;
    EXPECT_TRUE(g_server.singles.empty()) << r.path << " asked alone: " << g_server.singles.front().path;
    EXPECT_EQ(lrw_live_count(), live_before) << r.path;
  }
}

TEST_F(Loader, UrlWithoutSchemeIsRefusedAndNothingIsQueued) {
  ASSERT_TRUE(eval_test::in_task([] {
    request_list list({"/vector/cities/freetown.vct"});
    load_resource_list(list.head, 0, 1);
    EXPECT_EQ(list.items[0]->state, kLrwNoScheme);
  }));
  EXPECT_TRUE(g_server.requests.empty());
}

TEST_F(Loader, AFailedBatchIsSentAgainOneByOneAndASingleFailureEndsWithMinusTen) {
  const std::string base = host(3) + "/vector/cities/";
  // Batches of several fail; alone, only port-au-prince fails again.
  g_server.fail = [](const std::vector<get_line>& lines) {
    return lines.size() > 2 || lines[0].path == "/vector/cities/port-au-prince.vct";
  };
  ASSERT_TRUE(eval_test::in_task([&] {
    request_list list({base + "freetown.vct", base + "lomé.vct", base + "port-au-prince.vct"});
    load_resource_list(list.head, 0, 1);
    EXPECT_EQ(list.items[0]->state, kLrwDone);
    EXPECT_EQ(list.items[1]->state, kLrwDone);
    EXPECT_EQ(list.items[2]->state, kLrwServerFailed);
  }));
  ASSERT_EQ(g_server.requests.size(), 4u);
  EXPECT_EQ(g_server.requests[0].size(), 6u);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(g_server.requests[i].size(), 2u);
}

// Meta forms of every kind the type choice meets.
TEST_F(Loader, TypeChoiceTable) {
  struct row {
    const char* name;
    const char* meta;
    int state;
    const char* target;  // expected target URL text, or null
  } rows[] = {
      {"nocat.vct", "(meta (file type=\"qn\"))", kLrwNoCategory, nullptr},
      {"empty.vct", "(meta (category) (file type=\"qn\"))", kLrwCategoryEmpty, nullptr},
      {"number.vct", "(meta (category 3) (file type=\"qn\"))", kLrwCategoryNotString, nullptr},
      {"nofile.vct", "(meta (category \"vector\") (file type=\"jpg\"))", kLrwNoType, nullptr},
      {"tiles.vct", "(meta (category \"vector\") (file type=\"til\" \"tiles/t.til\") (mr ((0 0) (1 1))) (modify 1) (pitch-x 1) (pitch-y 1) (resolution 0.5))",
       kLrwDone, "/dir/tiles/t.til"},
      {"local.vct",
       "(meta (category \"vector\") (file type=\"til\" \"qnp://127.0.0.1:9/admin.til\") (mr ((0 0) (1 1))) (modify 1))",
       kLrwNoType, nullptr},
  };
  for (const row& r : rows) {
    g_server.overrides[std::string("/dir/") + r.name + ".meta"] = r.meta;
    g_server.overrides[std::string("/dir/") + r.name] = "(vector)";
  }
  ASSERT_TRUE(eval_test::in_task([&] {
    for (const row& r : rows) {
      request_list list({host(4) + "/dir/" + r.name});
      load_resource_list(list.head, 0, 1);
      EXPECT_EQ(list.items[0]->state, r.state) << r.name;
      resource_entry* entry = list.items[0]->entry;
      if (r.target != nullptr && entry != nullptr) {
        EXPECT_EQ(utf8(get_url_str2(&entry->target_url)), host(4) + r.target) << r.name;
      }
    }
  }));
}

TEST_F(Loader, AMapTakesItsEntryUrlAsTarget) {
  const std::string url = host(5) + "/maps/world_jp-tm.map";
  ASSERT_TRUE(eval_test::in_task([&] {
    request_list list({url});
    load_resource_list(list.head, 0, 1);
    ASSERT_NE(list.items[0]->entry, nullptr);
    EXPECT_EQ(utf8(get_url_str2(&list.items[0]->entry->target_url)), url);
  }));
}

TEST_F(Loader, DataDocumentsRunInTheDataEnvironmentOnly) {
  char dir_template[] = "/tmp/keldar-loader-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string victim = std::string(dir_template) + "/x";
  { std::ofstream(victim) << "keep"; }
  ASSERT_EQ(chdir(dir_template), 0);
  bool ok = false;
  g_server.overrides["/evil/rm.crd.meta"] = slurp(std::string(KELDAR_CATALOGUE) + "/world/world.crd.meta", &ok);
  ASSERT_TRUE(ok);
  g_server.overrides["/evil/rm.crd"] = "(Rm \"x\")";
  ASSERT_TRUE(eval_test::in_task([&] {
    request_list list({host(6) + "/evil/rm.crd"});
    load_resource_list(list.head, 0, 1);
    EXPECT_EQ(list.items[0]->state, kLrwDataFailed);
    ASSERT_NE(list.items[0]->entry, nullptr);
    EXPECT_NE(list.items[0]->entry->flags & kEntryLoadFailed, 0u);
    // Failed: waiters see it as such.
    EXPECT_EQ(resource_check(eval_test::LStr((host(6) + "/evil/rm.crd").c_str()), 0), 5);
  }));
  struct stat st;
  EXPECT_EQ(::stat(victim.c_str(), &st), 0);
}

TEST_F(Loader, ADataDocumentThatNeverEndsFailsAtItsBudget) {
  bool ok = false;
  g_server.overrides["/evil/loop.crd.meta"] = slurp(std::string(KELDAR_CATALOGUE) + "/world/world.crd.meta", &ok);
  ASSERT_TRUE(ok);
  g_server.overrides["/evil/loop.crd"] = "(While 1 1)";
  ASSERT_TRUE(eval_test::in_task([&] {
    request_list list({host(6) + "/evil/loop.crd"});
    load_resource_list(list.head, 0, 1);
    EXPECT_EQ(list.items[0]->state, kLrwDataFailed);
    ASSERT_NE(list.items[0]->entry, nullptr);
    EXPECT_NE(list.items[0]->entry->flags & kEntryLoadFailed, 0u);
  }));
}

TEST_F(Loader, LoadResourceOfAFailingUrlGivesNullAndLeavesNothing) {
  ASSERT_TRUE(eval_test::in_task([] {
    int before = lrw_live_count();
    Url url(host(7) + "/missing/none.vct");
    EXPECT_EQ(load_resource(0, url, 0), nullptr);
    EXPECT_EQ(lrw_live_count(), before);
    Url good(host(7) + "/vector/cities/freetown.vct");
    resource_entry* entry = load_resource(0, good, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(load_resource(0, good, 0), entry);  // registered: no fetch
    EXPECT_EQ(lrw_live_count(), before);
  }));
  EXPECT_EQ(count_gets("/vector/cities/freetown.vct", "meta"), 1);
}

TEST_F(Loader, TheDisposerFreesListsOnceTheySettle) {
  ASSERT_TRUE(eval_test::in_task([] {
    int before = lrw_live_count();
    auto* list = new request_list({host(8) + "/vector/cities/lomé.vct", host(8) + "/world/world.crd"});
    load_resource_list(list->head, 6, 0);
    dispose_lrw(list->head, 0);
    list->head = nullptr;  // the disposer owns it now
    delete list;
    for (int i = 0; i < 30 && lrw_live_count() != before; ++i) sleep_sec(1);
    EXPECT_EQ(lrw_live_count(), before);
  }));
}

int g_completions = 0;

TEST_F(Loader, ExtensionLoadsFetchTheChildrenIndexOnce) {
  const std::string url = host(9) + "/world/world.crd";
  ASSERT_TRUE(eval_test::in_task([&] {
    Url u(url);
    resource_entry* entry = load_resource(0, u, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->flags & kEntryExtensionDone, 0u);  // a coordinate has an extension
    g_completions = 0;
    lr_extend(entry, [] { ++g_completions; });
    lr_extend(entry, [] { ++g_completions; });  // finds it under way
    for (int i = 0; i < 20 && (entry->flags & kEntryExtensionDone) == 0; ++i) sleep_sec(1);
    EXPECT_NE(entry->flags & kEntryExtensionDone, 0u);
    EXPECT_EQ(entry->flags & kEntryExtensionRunning, 0u);
    sleep_sec(1);
    EXPECT_EQ(g_completions, 1);
    // Once done, a new extension request ends at once without a call.
    lr_extend(entry, [] { ++g_completions; });
    sleep_sec(2);
    EXPECT_EQ(g_completions, 1);
  }));
  EXPECT_EQ(count_gets("/world/world.crd.chi", "data"), 1);
}

TEST_F(Loader, AFailedChildrenIndexStillEndsTheExtension) {
  const std::string url = host(10) + "/world/world.crd";
  g_server.fail = [](const std::vector<get_line>& lines) { return lines[0].path.ends_with(".chi"); };
  ASSERT_TRUE(eval_test::in_task([&] {
    Url u(url);
    resource_entry* entry = load_resource(0, u, 0);
    ASSERT_NE(entry, nullptr);
    g_completions = 0;
    lr_extend(entry, [] { ++g_completions; });
    for (int i = 0; i < 20 && (entry->flags & kEntryExtensionDone) == 0; ++i) sleep_sec(1);
    EXPECT_NE(entry->flags & kEntryExtensionDone, 0u);
    sleep_sec(1);
    EXPECT_EQ(g_completions, 1);
  }));
}

TEST_F(Loader, LoadedResourcesAreWrittenToTheCacheAndRebuiltFromIt) {
  char dir_template[] = "/tmp/keldar-loader-cache-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  set_rcache_dir_path(dir_template, "");
  enable_rcache(15);
  const std::string url = host(11) + "/plain/freetown.vct";
  bool ok = false;
  g_server.overrides["/plain/freetown.vct.meta"] =
      slurp(std::string(KELDAR_CATALOGUE) + "/vector/cities/freetown.vct.meta", &ok);
  ASSERT_TRUE(ok);
  g_server.overrides["/plain/freetown.vct"] = "(vector (mark name=\"Freetown\" (point -13.2361616 8.4719573)))";
  ASSERT_TRUE(eval_test::in_task([&] {
    Url u(url);
    resource_entry* entry = load_resource(0, u, 0);
    ASSERT_NE(entry, nullptr);
    resource_cache_invoke();
    EXPECT_NE(entry->flags & kEntryInCache, 0u);
    EXPECT_EQ(entry->flags & kEntryInCacheWrite, 0u);
    // Forget the entry: the next load finds it in the cache, not on the server.
    discard_resource_entry(entry);
    std::size_t asked = g_server.requests.size();
    resource_entry* again = load_resource(0, u, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->flags & kEntryInCache, 0u);
    EXPECT_NE(again->flags & kEntryLoadEnded, 0u);
    EXPECT_EQ(g_server.requests.size(), asked);
  }));
  disable_rcache();
  set_rcache_dir_path(nullptr, nullptr);
}

// Which entries the cache writer takes, and its pauses: 1 s after the
// first write, then after 2 more, then after 4 more.
TEST_F(Loader, CacheWritingTakesOnlyCleanLoadedEntriesAndPacesItself) {
  char dir_template[] = "/tmp/keldar-loader-pace-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  set_rcache_dir_path(dir_template, "");
  enable_rcache(15);
  ASSERT_TRUE(eval_test::in_task([] {
    // The disk cache task would write beside this test: it is stopped.
    rcache_stop();
    // Everything loaded so far is written first, so that only this test's
    // entries are left to write.
    resource_cache_invoke();
    struct row {
      std::uint32_t flags;
      bool written;
    } rows[] = {
        {kEntryLoadEnded, true},
        {kEntryLoadEnded | kEntryExtensionDone, true},
        {kEntryLoadEnded | kEntryLoadFailed, false},
        {kEntryLoadEnded | kEntryUnitDefaulted, false},
        {kEntryLoadEnded | kEntryExtensionRunning, false},
        {kEntryLoadEnded | kEntryInCache, false},
        {0, false},
        {kEntryLoadEnded, true}, {kEntryLoadEnded, true}, {kEntryLoadEnded, true},
        {kEntryLoadEnded, true}, {kEntryLoadEnded, true},
    };
    std::vector<resource_entry*> entries;
    int i = 0;
    for (const row& r : rows) {
      Url url(host(12) + "/pace/e" + std::to_string(i++) + ".vct");
      resource_entry* entry = new_resource_entry(kResourceVector, url);
      ASSERT_NE(entry, nullptr);
      entry->flags = r.flags;
      entries.push_back(entry);
    }
    int pauses_before = cache_write_pauses();
    resource_cache_invoke();
    int pauses = cache_write_pauses() - pauses_before;
    int writes = 0;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      bool written = (entries[k]->flags & kEntryInCache) != 0 && (rows[k].flags & kEntryInCache) == 0;
      EXPECT_EQ(written, rows[k].written) << k;
      EXPECT_EQ(entries[k]->flags & kEntryInCacheWrite, 0u);
      writes += written ? 1 : 0;
    }
    // Seven writes: pauses after the 1st, 3rd and 7th.
    ASSERT_EQ(writes, 7);
    EXPECT_EQ(pauses, 3);
  }));
  disable_rcache();
  set_rcache_dir_path(nullptr, nullptr);
}

TEST_F(Loader, AnExtendedEntryIsWrittenAgainWithItsChildren) {
  char dir_template[] = "/tmp/keldar-loader-ext-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  set_rcache_dir_path(dir_template, "");
  enable_rcache(15);
  ASSERT_TRUE(eval_test::in_task([] {
    Url u(host(13) + "/world/world.crd");
    resource_entry* entry = load_resource(0, u, 0);
    ASSERT_NE(entry, nullptr);
    resource_cache_invoke();
    EXPECT_NE(entry->flags & kEntryInCache, 0u);
    rcache_stop();
    lr_extend(entry, nullptr);
    for (int i = 0; i < 20 && (entry->flags & kEntryExtensionDone) == 0; ++i) sleep_sec(1);
    EXPECT_NE(entry->flags & kEntryExtensionDone, 0u);
    EXPECT_EQ(entry->flags & kEntryInCache, 0u);  // to be written again
    int writes = cache_writes();
    resource_cache_invoke();
    EXPECT_NE(entry->flags & kEntryInCache, 0u);
    EXPECT_EQ(cache_writes(), writes + 1);
  }));
  disable_rcache();
  set_rcache_dir_path(nullptr, nullptr);
}

// What a routing reply from a server may be.
TEST_F(Loader, RoutingRepliesTable) {
  struct row {
    const char* text;
    route_answer::kind_t kind;
    std::size_t urls;
  } rows[] = {
      {"(\"qnp://s/m.map\" \"qnp://s/b.crd\")", route_answer::kUrls, 2},
      {"()", route_answer::kUrls, 0},
      {"(\"qnp://s/m.map\" 3)", route_answer::kMalformed, 0},
      {"(\"qnp://s/m.map\" \"\")", route_answer::kMalformed, 0},
      {"\"qnp://s/m.map\"", route_answer::kMalformed, 0},
      {"(\"a\" . \"b\")", route_answer::kMalformed, 0},
  };
  ASSERT_TRUE(eval_test::in_task([&] {
    for (const row& r : rows) {
      qn_sexp* forms = read_forms(r.text);
      route_answer answer = read_route_reply(as_pair(forms)->car);
      EXPECT_EQ(answer.kind, r.kind) << r.text;
      EXPECT_EQ(answer.urls.size(), r.urls) << r.text;
    }
    route_answer error = read_route_reply(error_msg_at(nullptr, kErrInvalidParameter, "MPRouting", "no route"));
    EXPECT_EQ(error.kind, route_answer::kError);
    // Longer than any route this client takes.
    std::string many = "(";
    for (int i = 0; i < 1001; ++i) many += "\"qnp://s/m.map\" ";
    many += ")";
    EXPECT_EQ(read_route_reply(as_pair(read_forms(many))->car).kind, route_answer::kMalformed);
  }));
}

}  // namespace
