// The loader against the stand-in data server over loopback, on the real
// clock: every resource of the sample catalogue requested at once, the
// server's request log read back, the resource cache written; then child
// processes of this test load the same URLs with the server stopped (all
// from the cache) and after a kill -9 during the cache writes.
#include "host/interp/interp.h"
#include "viewer/resource/loader/loader.h"
#include "viewer/resource/loader/loader_internal.h"

#include "store/control/cache_folder.h"
#include "store/control/rcache.h"
#include "store/control/rcache_task.h"
#include "tests/lang/eval/qn_eval_support.h"
#include "tests/support/runtime_harness.h"
#include "tests/viewer/resource/registry/registry_fixture.h"
#include "viewer/resource/chains/mh.h"
#include "viewer/resource/maps/map.h"
#include "viewer/resource/meta/load_meta.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/resource/routing/route_text.h"
#include "viewer/resource/routing/routing.h"

#include <sys/prctl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// UTF-8 text as an l-string of code points.
std::vector<l_char> decode(const std::string& text) {
  std::vector<l_char> out;
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    l_char code = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < text.size(); ++k) code = (code << 6) | (text[i + k] & 0x3F);
    out.push_back(code);
    i += 1 + extra;
  }
  out.push_back(0);
  return out;
}

std::string encode(const l_char* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) {
    auto c = static_cast<std::uint32_t>(*text);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Every resource of the catalogue: the files that have a meta beside them.
std::vector<std::string> catalogue_paths() {
  std::vector<std::string> paths;
  const fs::path root(KELDAR_CATALOGUE);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string p = e.path().string();
    if (e.is_regular_file() && p.ends_with(".meta")) paths.push_back(p.substr(root.string().size(), p.size() - root.string().size() - 5));
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct server_process {
  pid_t pid = -1;
  int port = 0;
  std::string catalogue = KELDAR_CATALOGUE;
  bool start(const std::string& dir) {
    std::string port_file = dir + "/port";
    std::string log = dir + "/requests.log";
    pid = fork();
    if (pid == 0) {
      // The server goes with the test, even one the sanitizer stops.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      execl(KELDAR_DATASERVER, KELDAR_DATASERVER, "--catalogue", catalogue.c_str(), "--port", "0", "--port-file",
            port_file.c_str(), "--log", log.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100; ++i) {
      std::string text = read_text(port_file);
      if (!text.empty()) {
        port = std::atoi(text.c_str());
        return port > 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// One line per loaded entry: URL, type, target, statuses and rectangle,
// the parts a qv-status answer shows of the entry.
std::string status_line(const resource_entry* e) {
  std::ostringstream out;
  out << encode(get_url_str2(&e->entry_url)) << " type=" << e->type << " target=" << encode(get_url_str2(&e->target_url))
      << " initial=" << e->initial_status << " incremental=" << e->incremental_status << " mr=" << e->minrect.x0 << ","
      << e->minrect.y0 << "," << e->minrect.x1 << "," << e->minrect.y1;
  return out.str();
}

struct run_result {
  std::map<int, int> states;           // state -> count
  std::vector<std::string> status;     // sorted status lines of state 0
  std::vector<std::string> cached;     // paths of the entries in the cache (flag 0x10) at the end
  int in_cache = 0;                    // entries with flag 0x10 when loaded
  std::map<int, int> other_states;     // the second list's states
  double seconds = 0;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

// Loads the catalogue paths from the server at the port.
run_result load_all(int port, bool write_cache, std::vector<std::string> paths = catalogue_paths()) {
  run_result result;
  const std::string base = std::string("qnp://127.0.0.1:").append(std::to_string(port));
  bool finished = keldar_test::RuntimeHarness::get_real_clock().run_task(
      [&] {
        LOAD_RESOURCE_WORK* list = nullptr;
        for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
          list = new_lrw(list);
          std::vector<l_char> text = decode(base + *it);
          get_url2(&list->url, text.data());
          list->state = kLrwLoading;
        }
        // A second list asks for every tenth of the same URLs while the
        // first is loading: each is fetched once, for both lists. (The
        // whole list goes first: a list handed over later may find the
        // queues' workers done with what was there before it, so the order
        // checked is that of one list.)
        LOAD_RESOURCE_WORK* other = nullptr;
        for (std::size_t i = 0; i < paths.size(); i += 10) {
          other = new_lrw(other);
          std::vector<l_char> text = decode(base + paths[i]);
          get_url2(&other->url, text.data());
          other->state = kLrwLoading;
        }
        auto start = std::chrono::steady_clock::now();
        load_resource_list(list, 6, 0);
        load_resource_list(other, 6, 0);
        wait_setup_resource(list);
        wait_setup_resource(other);
        for (LOAD_RESOURCE_WORK* r = other; r != nullptr; r = r->next) result.other_states[r->state] += 1;
        free_lrw_req_next(other);
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (LOAD_RESOURCE_WORK* r = list; r != nullptr; r = r->next) {
          ++result.states[r->state];
          if (r->state == kLrwDone && r->entry != nullptr) {
            result.status.push_back(status_line(r->entry));
            if ((r->entry->flags & kEntryInCache) != 0) ++result.in_cache;
          }
        }
        if (write_cache) resource_cache_invoke();
        std::size_t at = 0;
        for (LOAD_RESOURCE_WORK* r = list; r != nullptr; r = r->next, ++at)
          if (r->state == kLrwDone && r->entry != nullptr && (r->entry->flags & kEntryInCache) != 0)
            result.cached.push_back(paths[at]);
        free_lrw_req_next(list);
      },
      3, keldar_test::seconds(600));
  EXPECT_TRUE(finished);
  std::sort(result.status.begin(), result.status.end());
  return result;
}

void start_model(const std::string& cache_dir) {
  keldar_test::RuntimeHarness::get_real_clock();
  registry_test::start();
  // The first connection of a run is its main interpreter, and once that
  // has closed (an earlier test stopped its server) no connection may be
  // opened any more: each test here is a run of its own.
  reset_main_interpreter_for_tests();
  // The caches of an earlier test's folder are closed, so that this one's
  // files are opened in its own.
  disable_rcache();
  set_rcache_dir_path(cache_dir.c_str(), "cache");
  enable_rcache(15);
}

std::string states_text(const run_result& r) {
  std::ostringstream out;
  for (const auto& [state, count] : r.states) out << state << ":" << count << " ";
  return out.str();
}

// A child run of this binary: phase given by the environment.
int run_child(const std::string& filter, const std::string& dir, int kill_after_ms = -1) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("KELDAR_RUN_DIR", dir.c_str(), 1);
    std::string f = std::string("--gtest_filter=").append(filter);
    execl("/proc/self/exe", "server_run", f.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (kill_after_ms >= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms));
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_server() { return access(KELDAR_DATASERVER, X_OK) == 0; }

TEST(ServerRun, FirstRunFromTheServerThenFromTheCacheWithTheServerStopped) {
  if (!have_server()) GTEST_SKIP() << "no data server built at " << KELDAR_DATASERVER;
  char dir_template[] = "/tmp/keldar-server-run-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  server_process server;
  ASSERT_TRUE(server.start(dir));
  { std::ofstream(dir + "/port.saved") << server.port; }
  start_model(dir);
  run_result first = load_all(server.port, true);
  server.stop();
  std::printf("first run: %zu resources, states %s, %.2f s\n", catalogue_paths().size(), states_text(first).c_str(),
              first.seconds);
  std::printf("written to the resource cache: %zu\n", first.cached.size());
  {
    std::ofstream paths(dir + "/cached.txt");
    for (const auto& p : first.cached) paths << p << "\n";
  }
  // Every resource of the catalogue was built, and nothing ended otherwise.
  EXPECT_EQ(first.states[kLrwDone], static_cast<int>(catalogue_paths().size())) << states_text(first);
  EXPECT_EQ(first.states.size(), 1u) << states_text(first);
  // Of all four types.
  std::map<int, int> by_type;
  for (const auto& line : first.status) {
    std::size_t at = line.find(" type=");
    if (at != std::string::npos) ++by_type[std::atoi(line.c_str() + at + 6)];
  }
  for (int type : {kResourceCoordinate, kResourceMap, kResourceVector, kResourceLuster})
    EXPECT_GT(by_type[type], 0) << "type " << type;
  std::printf("by type: %d coordinates, %d maps, %d vectors, %d rasters\n", by_type[kResourceCoordinate],
              by_type[kResourceMap], by_type[kResourceVector], by_type[kResourceLuster]);
  // And every one of them was written to the resource cache.
  EXPECT_EQ(first.cached.size(), catalogue_paths().size());

  // The request log: batches of at most 20 meta Gets, as many data Gets.
  std::istringstream log(read_text(dir + "/requests.log"));
  std::string line;
  int lists = 0, largest = 0, first_priority_lists = 0, most_active = 0;
  bool others_seen = false, order_kept = true;
  while (std::getline(log, line)) {
    if (line.find("op=List") == std::string::npos) continue;
    ++lists;
    auto field = [&](const char* name) {
      std::size_t at = line.find(name);
      return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + std::strlen(name));
    };
    int meta = field("meta="), data = field("data=");
    most_active = std::max(most_active, field("active="));
    EXPECT_LE(meta, 20) << line;
    EXPECT_EQ(meta, data) << line;
    largest = std::max(largest, meta);
    bool early = line.find(".crd") != std::string::npos || line.find(".vct") != std::string::npos ||
                 line.find(".lst") != std::string::npos;
    bool late = line.find(".map") != std::string::npos;
    if (late) others_seen = true;
    if (early && !late && others_seen) order_kept = false;
    if (early && !others_seen) ++first_priority_lists;
  }
  std::printf("request log: %d batches, largest %d, %d batches of .crd/.vct/.lst before any .map\n", lists, largest,
              first_priority_lists);
  // Every path was asked for once, though a second list wanted a tenth of them.
  std::map<std::string, int> asked;
  {
    std::istringstream again(read_text(dir + "/requests.log"));
    static const std::regex meta_get(R"re(\[Get mode="meta"\] "([^"]*)")re");
    for (std::string l; std::getline(again, l);)
      for (std::sregex_iterator it(l.begin(), l.end(), meta_get), end; it != end; ++it) ++asked[(*it)[1]];
  }
  int twice = 0;
  for (const auto& [path, n] : asked) twice += n > 1 ? 1 : 0;
  EXPECT_EQ(asked.size(), catalogue_paths().size());
  // Whatever the timing (the sanitizer build's included): every stage
  // takes a server's requests by priority, and a unit set up for a map's
  // end takes the meta of a coordinate the loader is fetching from that
  // load.
  EXPECT_EQ(twice, 0);
  EXPECT_EQ(first.other_states[kLrwDone], static_cast<int>((catalogue_paths().size() + 9) / 10)) << states_text(first);
  std::printf("meta Gets: %zu paths, %d asked more than once; the second list's %d requests all joined\n", asked.size(),
              twice, first.other_states[kLrwDone]);
  EXPECT_GT(lists, 0);
  EXPECT_TRUE(order_kept);
  // Requests being answered at once, as the server counted them.
  EXPECT_LE(most_active, kLrwPendingBatches);
  // Batches sent and not yet taken by the reply stage, as the loader counted them.
  EXPECT_LE(lrw_outstanding_peak(), kLrwPendingBatches);
  std::printf("most requests the server was answering at once: %d; most batches out at once: %d\n", most_active,
              lrw_outstanding_peak());

  // The second run, in a fresh process, with the server stopped.
  ASSERT_EQ(run_child("ServerRun.CacheOnlyChild", dir), 0);
  // The maps alone, in another: their end units as the first run had them.
  ASSERT_EQ(run_child("ServerRun.MapsOnlyChild", dir), 0);
  std::vector<std::string> map_units = lines_of(read_text(dir + "/map_units.txt"));
  EXPECT_EQ(map_units.size(), 4u);
  for (const auto& line : map_units) {
    std::istringstream fields(line);
    std::string path, coordinate, base_unit, unit;
    fields >> path >> coordinate >> base_unit >> unit;
    // The catalogue's coordinate metas: the world in degrees of its
    // base-unit script, the planes in metres of the language's own units.
    const bool world = coordinate.ends_with("/world/world.crd");
    EXPECT_TRUE(world || coordinate.ends_with("/japan/jp-tm.crd") || coordinate.ends_with("/local/site.crd")) << line;
    EXPECT_EQ(base_unit, world ? std::string("qnp://127.0.0.1:").append(std::to_string(server.port)).append("/units/degree.bu")
                               : std::string("base")) << line;
    EXPECT_EQ(unit, world ? "deg" : "m") << line;
  }
  // The second run's status lines equal the first run's for the same URLs.
  std::vector<std::string> second = lines_of(read_text(dir + "/second.txt"));
  std::vector<std::string> expected;
  for (const auto& line : first.status)
    for (const auto& p : first.cached)
      if (line.starts_with(std::string("qnp://127.0.0.1:").append(std::to_string(server.port)).append(p).append(" ")))
        expected.push_back(line);
  // A coordinate system without class ids has no description file (the
  // serialisation writes none), so it is the one kind the cache cannot
  // give back; every other resource must come back equal.
  std::vector<std::string> missing;
  std::set_difference(expected.begin(), expected.end(), second.begin(), second.end(), std::back_inserter(missing));
  for (const auto& line : missing) EXPECT_NE(line.find(".crd "), std::string::npos) << line;
  std::vector<std::string> extra;
  std::set_difference(second.begin(), second.end(), expected.begin(), expected.end(), std::back_inserter(extra));
  EXPECT_TRUE(extra.empty()) << extra.front();
  std::size_t coordinates = 0;
  for (const auto& line : missing) coordinates += line.find(".crd ") != std::string::npos ? 1 : 0;
  std::printf("second run equal to the first for %zu of %zu resources; missing %zu, of them %zu coordinates\n",
              second.size(), expected.size(), missing.size(), coordinates);
}

// Every request a run sends to a server, the loader's batches and single
// meta fetches alike; none reaches a server (the runs that count them have
// it stopped).
int g_server_requests = 0;
qn_sexp* counted_batch(int, const url_t*, qn_sexp* body) {
  ++g_server_requests;
  return error_msg_at(body, kErrInvalidParameter, "List", "the server is stopped");
}
qn_sexp* counted_meta(int, const url_t*, qn_sexp* body, qn_sexp*) {
  ++g_server_requests;
  return error_msg_at(body, kErrInvalidParameter, "Get", "the server is stopped");
}
void count_server_requests() {
  loader_remote remote = get_loader_remote();
  remote.send = counted_batch;
  set_loader_remote(remote);
  set_meta_remote(counted_meta);
}

// A child: loads the same URLs with nothing listening on the port; nothing
// is asked of the server.
TEST(ServerRun, CacheOnlyChild) {
  const char* dir = std::getenv("KELDAR_RUN_DIR");
  if (dir == nullptr) GTEST_SKIP() << "runs as the child of the server run";
  start_model(dir);
  count_server_requests();
  int port = std::atoi(read_text(std::string(dir) + "/port.saved").c_str());
  run_result second = load_all(port, false, lines_of(read_text(std::string(dir) + "/cached.txt")));
  std::printf("second run: states %s, %d of them with flag 0x10, %.2f s, %d server requests\n",
              states_text(second).c_str(), second.in_cache, second.seconds, g_server_requests);
  EXPECT_EQ(second.in_cache, second.states[kLrwDone]);
  EXPECT_EQ(g_server_requests, 0);
  std::ofstream out(std::string(dir) + "/second.txt");
  for (const auto& line : second.status) out << line << "\n";
  std::ofstream(std::string(dir) + "/second_states.txt") << states_text(second);
}

// A child: only the two maps, rebuilt from the cache with the server
// stopped and none of their ends asked for: their end units come from
// their description files, and nothing is asked of the server.
TEST(ServerRun, MapsOnlyChild) {
  const char* dir = std::getenv("KELDAR_RUN_DIR");
  if (dir == nullptr) GTEST_SKIP() << "runs as the child of the server run";
  start_model(dir);
  count_server_requests();
  int port = std::atoi(read_text(std::string(dir) + "/port.saved").c_str());
  const std::string base = std::string("qnp://127.0.0.1:").append(std::to_string(port));
  std::ostringstream report;
  double seconds = 0;
  keldar_test::RuntimeHarness::get_real_clock().run_task(
      [&] {
        auto start = std::chrono::steady_clock::now();
        for (const char* path : {"/maps/world_jp-tm.map", "/maps/site_jp-tm.map"}) {
          std::vector<l_char> text = decode(base + path);
          url_t url{};
          get_url2(&url, text.data());
          resource_entry* entry = load_resource(0, &url, 0);
          free_url(&url);
          ASSERT_NE(entry, nullptr) << path;
          EXPECT_NE(entry->flags & kEntryInCache, 0u) << path;
          EXPECT_EQ(entry->flags & kEntryUnitDefaulted, 0u) << path;
          for (const c_unit* unit : {&entry->map.source_unit, &entry->map.destination_unit}) {
            ASSERT_NE(unit->base_url, nullptr) << path;
            EXPECT_NE(unit->unit_env, nullptr) << path;
            report << path << " " << encode(unit->url) << " " << encode(unit->base_url) << " "
                   << encode(unit->unit) << "\n";
          }
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      },
      3, keldar_test::seconds(120));
  std::printf("maps alone from the cache: %.2f s, %d server requests\n%s", seconds, g_server_requests,
              report.str().c_str());
  EXPECT_EQ(g_server_requests, 0);
  std::ofstream(std::string(dir) + "/map_units.txt") << report.str();
}

TEST(ServerRun, KilledDuringCacheWritesThenStartedAgain) {
  if (!have_server()) GTEST_SKIP() << "no data server built at " << KELDAR_DATASERVER;
  char dir_template[] = "/tmp/keldar-server-kill-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  server_process server;
  ASSERT_TRUE(server.start(dir));
  { std::ofstream(dir + "/port.saved") << server.port; }
  // The child loads everything and writes the cache (paced over seconds);
  // it is killed in the middle of the writes.
  int killed = run_child("ServerRun.WriterChild", dir, 4000);
  EXPECT_EQ(killed, 128 + SIGKILL);
  // Started again: every resource is fetched again or found whole.
  EXPECT_EQ(run_child("ServerRun.WriterChild", dir), 0);
  server.stop();
  std::string report = read_text(dir + "/writer.txt");
  std::printf("after the kill: %s\n", report.c_str());
  // What the restarted run wrote serves a run with the server stopped.
  EXPECT_EQ(run_child("ServerRun.CacheOnlyChild", dir), 0);
  EXPECT_EQ(lines_of(read_text(dir + "/second.txt")).size(), catalogue_paths().size());
  std::printf("then with the server stopped: %s\n", read_text(dir + "/second_states.txt").c_str());
}

TEST(ServerRun, WriterChild) {
  const char* dir = std::getenv("KELDAR_RUN_DIR");
  if (dir == nullptr) GTEST_SKIP() << "runs as the child of the kill run";
  start_model(dir);
  int port = std::atoi(read_text(std::string(dir) + "/port.saved").c_str());
  run_result r = load_all(port, true);
  EXPECT_EQ(r.states[kLrwDone], static_cast<int>(catalogue_paths().size())) << states_text(r);
  std::ofstream(std::string(dir) + "/writer.txt") << "states " << states_text(r) << "from the cache " << r.in_cache;
  std::ofstream paths(std::string(dir) + "/cached.txt");
  for (const auto& p : r.cached) paths << p << "\n";
}

// ---- The catalogue's maps as a client builds them ----

struct map_run {
  int state = -1;
  int points = 0, forward_triangles = 0, reverse_triangles = 0;
  int forward_kind = -1, reverse_kind = -1, outside_mode = -1;
  std::vector<qz_point> converted;  // the asked points, forwards
};

// Loads one map from the server and converts the points through it,
// source system to destination system.
map_run load_map(int port, const std::string& path, std::vector<qz_point> points) {
  map_run out;
  std::vector<l_char> url = decode(std::string("qnp://127.0.0.1:").append(std::to_string(port)).append(path));
  keldar_test::RuntimeHarness::get_real_clock().run_task(
      [&] {
        LOAD_RESOURCE_WORK* list = new_lrw(nullptr);
        get_url2(&list->url, url.data());
        list->state = kLrwLoading;
        load_resource_list(list, 0, 1);
        out.state = list->state;
        resource_entry* entry = list->entry;
        if (list->state == kLrwDone && entry != nullptr && entry->type == kResourceMap) {
          const map_data& map = entry->map;
          for (const map_point* p = map.points.next; p != &map.points; p = p->next) ++out.points;
          out.forward_kind = map.forward.kind;
          out.reverse_kind = map.reverse.kind;
          if (map.forward.kind == kMapTriangles) {
            out.outside_mode = map.forward.triangle.outside_mode;
            for (const map_triangle* t = map.forward.triangle.triangles; t != nullptr; t = t->next)
              ++out.forward_triangles;
          }
          if (map.reverse.kind == kMapTriangles)
            for (const map_triangle* t = map.reverse.triangle.triangles; t != nullptr; t = t->next)
              ++out.reverse_triangles;
          mh* forwards = new_mh(entry, 0);
          std::vector<float> resolutions(points.size(), 1.0f);
          map_from_flame(forwards, points.data(), resolutions.data(), static_cast<int>(points.size()));
          free_mh(forwards);
          out.converted = points;
        }
        free_lrw_req_next(list);
      },
      3, keldar_test::seconds(120));
  return out;
}

// The control points of a catalogue map document, (source, destination).
std::vector<std::pair<qz_point, qz_point>> document_points(const std::string& path) {
  std::string text = read_text(std::string(KELDAR_CATALOGUE) + path);
  static const std::regex point(
      R"(\(point-map "p\d+" \(quote \(([-\d.]+) ([-\d.]+)\)\) \(quote \(([-\d.]+) ([-\d.]+)\)\)\))");
  std::vector<std::pair<qz_point, qz_point>> out;
  for (std::sregex_iterator it(text.begin(), text.end(), point), end; it != end; ++it)
    out.push_back({{std::stof((*it)[1]), std::stof((*it)[2])}, {std::stof((*it)[3]), std::stof((*it)[4])}});
  return out;
}

// The outside transform of a catalogue map document: a, b, c, d, x0, y0.
std::vector<double> document_outside(const std::string& path) {
  std::string text = read_text(std::string(KELDAR_CATALOGUE) + path);
  static const std::regex affen(
      R"(\(horizontal-affen \(quote \(\(([-\d.]+) ([-\d.]+)\) \(([-\d.]+) ([-\d.]+)\)\)\) \(quote \(([-\d.]+) ([-\d.]+)\)\)\))");
  std::smatch m;
  std::vector<double> out;
  if (std::regex_search(text, m, affen))
    for (int i = 1; i <= 6; ++i) out.push_back(std::stod(m[i]));
  return out;
}

// The map documents the catalogue serves, evaluated by the client, build
// their maps whole: every control point, every triangle in both
// directions and the outside transform; control points convert onto their
// PROJ images, a point inside the triangles near its PROJ image and a
// point outside all of them by the document's outside transform.
TEST(ServerRun, TheCataloguesMapsBuildTheirControlPointsTrianglesAndOutsideTransform) {
  if (!have_server()) GTEST_SKIP() << "no data server built at " << KELDAR_DATASERVER;
  char dir_template[] = "/tmp/keldar-server-maps-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  server_process server;
  ASSERT_TRUE(server.start(dir));
  start_model(dir);
  struct case_row {
    const char* path;
    int points, triangles;
    // Metres, for the control points: the world map's float transforms
    // carry offsets of some 10^7 metres, whose last bit is a metre.
    double tolerance;
    qz_point inside;
    double inside_x, inside_y, inside_tolerance;  // cs2cs's image of `inside`, and how far the triangles may be
    qz_point outside;  // outside every triangle
  };
  // cs2cs +proj=longlat +ellps=GRS80 (or the site plane) +to the Japan
  // plane gives the inside images; a 4.5 by 4 degree cell interpolates
  // the world's curvature to within some kilometres, a 1 km cell of the
  // site plane to within centimetres.
  const case_row rows[] = {
      {"/maps/world_jp-tm.map", 25, 32, 2.0, {139.7671f, 35.6812f}, 250498.55337, -31839.466748, 5000.0,
       {120.0f, 25.0f}},
      {"/maps/site_jp-tm.map", 9, 8, 0.1, {250.0f, 750.0f}, 249755.397875, -32110.683780, 0.1, {3000.0f, -500.0f}},
  };
  for (const case_row& row : rows) {
    std::vector<std::pair<qz_point, qz_point>> control = document_points(row.path);
    EXPECT_EQ(static_cast<int>(control.size()), row.points) << row.path;
    std::vector<double> affen = document_outside(row.path);
    EXPECT_EQ(affen.size(), 6u) << row.path;
    affen.resize(6, std::nan(""));
    const double outside_x = affen[4] + affen[0] * row.outside.x + affen[1] * row.outside.y;
    const double outside_y = affen[5] + affen[2] * row.outside.x + affen[3] * row.outside.y;
    std::vector<qz_point> asked;
    for (const auto& [source, destination] : control) asked.push_back(source);
    asked.push_back(row.inside);
    asked.push_back(row.outside);
    map_run run = load_map(server.port, row.path, asked);
    ASSERT_EQ(run.state, kLrwDone) << row.path;
    EXPECT_EQ(run.points, row.points) << row.path;
    EXPECT_EQ(run.forward_kind, kMapTriangles) << row.path;
    EXPECT_EQ(run.reverse_kind, kMapTriangles) << row.path;
    EXPECT_EQ(run.forward_triangles, row.triangles) << row.path;
    EXPECT_EQ(run.reverse_triangles, row.triangles) << row.path;
    EXPECT_EQ(run.outside_mode, kOutsideGiven) << row.path;
    ASSERT_EQ(run.converted.size(), asked.size()) << row.path;
    double worst = 0;
    for (std::size_t i = 0; i < control.size(); ++i) {
      worst = std::max({worst, std::abs(run.converted[i].x - double{control[i].second.x}),
                        std::abs(run.converted[i].y - double{control[i].second.y})});
    }
    EXPECT_LE(worst, row.tolerance) << row.path;
    const qz_point inside = run.converted[control.size()], outside = run.converted[control.size() + 1];
    EXPECT_NEAR(inside.x, row.inside_x, row.inside_tolerance) << row.path;
    EXPECT_NEAR(inside.y, row.inside_y, row.inside_tolerance) << row.path;
    EXPECT_NEAR(outside.x, outside_x, 1.0) << row.path;
    EXPECT_NEAR(outside.y, outside_y, 1.0) << row.path;
    std::printf("%s: %d points, %d/%d triangles, outside mode %d; control points within %.3f m; (%g, %g) -> "
                "(%.3f, %.3f), PROJ (%.3f, %.3f); outside (%g, %g) -> (%.3f, %.3f)\n",
                row.path, run.points, run.forward_triangles, run.reverse_triangles, run.outside_mode, worst,
                double{row.inside.x}, double{row.inside.y}, double{inside.x}, double{inside.y}, row.inside_x,
                row.inside_y, double{row.outside.x}, double{row.outside.y}, double{outside.x}, double{outside.y});
  }
  server.stop();
}

// ---- Routing against the server ----

int count_in_log(const std::string& dir, const char* op, const char* also = nullptr) {
  std::istringstream log(read_text(dir + "/requests.log"));
  std::string line;
  int n = 0;
  while (std::getline(log, line))
    if (line.find(op) != std::string::npos && (also == nullptr || line.find(also) != std::string::npos)) ++n;
  return n;
}

std::uint32_t g_clock_offset = 0;
std::uint32_t offset_clock() { return rcache_now() + g_clock_offset; }
// A routing clock that stands still but for the offset: while the test
// steps a refused pair's age to just under and just over 120 s, the
// process's own 10-second tick may run (during the test's sleep), and on a
// moving clock it would find the pair already 120 s old at the 119 s step.
std::uint32_t g_frozen_now = 0;
std::uint32_t frozen_clock() { return g_frozen_now + g_clock_offset; }

struct route_run {
  std::string path;  // the route's URLs joined by spaces, "-1" or "null"
  double x = 0, y = 0, manual_x = 0, manual_y = 0;
};

// Resolves Japan plane -> world in mode 5 and converts Tokyo's grid point.
route_run resolve_japan(int port, int mode) {
  route_run out;
  const std::string base = std::string("qnp://127.0.0.1:").append(std::to_string(port));
  std::vector<l_char> world = decode(base + "/world/world.crd");
  std::vector<l_char> japan = decode(base + "/japan/jp-tm.crd");
  keldar_test::RuntimeHarness::get_real_clock().run_task(
      [&] {
        mpr* route = resolve_route(japan.data(), world.data(), mode);
        if (route == route_unavailable()) {
          out.path = "-1";
          return;
        }
        if (route == nullptr) {
          out.path = "null";
          return;
        }
        for (const auto& url : route->path) out.path += route_text(url) + " ";
        mh* chain = get_mh_from_route(0, world.data(), route);
        if (chain != nullptr && chain != mh_unavailable()) {
          qz_point p[1] = {{137.0f, 34.0f}};
          float r[1] = {1};
          map_from_flame(chain, p, r, 1);
          std::printf("chain: %d steps, kind %d, direction %d, parameters %d/%d, resolution after %g, map flags %x\n",
                      mh_length(chain), chain->kind, chain->direction, chain->map->map.forward.kind,
                      chain->map->map.reverse.kind, double{r[0]}, chain->map->flags);
          out.x = p[0].x;
          out.y = p[0].y;
          // The same step applied by hand: the map forwards (world to Japan).
          mh* manual = new_mh(chain->map, 0);
          qz_point q[1] = {{137.0f, 34.0f}};
          float rq[1] = {1};
          map_from_flame(manual, q, rq, 1);
          out.manual_x = q[0].x;
          out.manual_y = q[0].y;
          free_mh(manual);
          free_mh(chain);
        }
        flush_route(route);
        routing_cache_invoke();
      },
      3, keldar_test::seconds(120));
  return out;
}

TEST(ServerRun, RoutingBetweenTheJapanPlaneAndTheWorld) {
  if (!have_server()) GTEST_SKIP() << "no data server built at " << KELDAR_DATASERVER;
  char dir_template[] = "/tmp/keldar-server-route-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  server_process server;
  ASSERT_TRUE(server.start(dir));
  { std::ofstream(dir + "/port.saved") << server.port; }
  start_model(dir);
  route_run first = resolve_japan(server.port, 5);
  std::printf("route: %s\nTokyo grid point (137, 34) -> (%.3f, %.3f); by the map alone (%.3f, %.3f)\n",
              first.path.c_str(), first.x, first.y, first.manual_x, first.manual_y);
  const std::string base = std::string("qnp://127.0.0.1:").append(std::to_string(server.port));
  EXPECT_EQ(first.path, base + "/japan/jp-tm.crd " + base + "/maps/world_jp-tm.map " + base + "/world/world.crd ");
  EXPECT_EQ(count_in_log(dir, "op=MPRouting"), 1);
  EXPECT_EQ(first.x, first.manual_x);
  EXPECT_EQ(first.y, first.manual_y);
  EXPECT_NEAR(first.x, 0.0, 1.0);
  EXPECT_NEAR(first.y, -221859.04, 1.0);

  // A new process finds the route in the routing cache file: no query while
  // it is fresh; past its stability period it is asked again.
  EXPECT_EQ(run_child("ServerRun.RoutingChild", dir), 0);
  EXPECT_EQ(count_in_log(dir, "op=MPRouting"), 1);
  setenv("KELDAR_ROUTE_CLOCK_OFFSET", "61", 1);
  EXPECT_EQ(run_child("ServerRun.RoutingChild", dir), 0);
  unsetenv("KELDAR_ROUTE_CLOCK_OFFSET");
  EXPECT_EQ(count_in_log(dir, "op=MPRouting"), 2);

  // A pair the server cannot route: asked from both ends, the second time
  // with trigger="on", then refused without queries for two minutes.
  std::vector<l_char> nowhere = decode(base + "/nowhere/x.crd");
  std::vector<l_char> world = decode(base + "/world/world.crd");
  keldar_test::RuntimeHarness::get_real_clock().run_task(
      [&] {
        g_frozen_now = rcache_now();
        set_routing_clock(frozen_clock);
        EXPECT_EQ(resolve_route(world.data(), nowhere.data(), 3), route_unavailable());
        int asked = count_in_log(dir, "op=MPRouting");
        g_clock_offset = 119;
        err_route_tick_once();
        EXPECT_EQ(resolve_route(world.data(), nowhere.data(), 3), route_unavailable());
        sleep_sec(1);
        EXPECT_EQ(count_in_log(dir, "op=MPRouting"), asked);
        // Past 120 s the pair stays refused until the next 10-second tick
        // drops it: refused for 120 to 130 s.
        g_clock_offset = 121;
        EXPECT_TRUE(search_err_route(route_url(world.data()), route_url(nowhere.data())));
        err_route_tick_once();
        EXPECT_FALSE(search_err_route(route_url(world.data()), route_url(nowhere.data())));
        set_routing_clock(nullptr);
      },
      3, keldar_test::seconds(120));
  server.stop();
  EXPECT_EQ(count_in_log(dir, "op=MPRouting", "trigger=\"on\""), 1);
  EXPECT_EQ(count_in_log(dir, "op=MPRouting", "nowhere"), 2);
}

TEST(ServerRun, RoutingChild) {
  const char* dir = std::getenv("KELDAR_RUN_DIR");
  if (dir == nullptr) GTEST_SKIP() << "runs as the child of the routing run";
  if (const char* offset = std::getenv("KELDAR_ROUTE_CLOCK_OFFSET")) g_clock_offset = std::atoi(offset);
  start_model(dir);
  set_routing_clock(offset_clock);
  int port = std::atoi(read_text(std::string(dir) + "/port.saved").c_str());
  route_run run = resolve_japan(port, 5);
  EXPECT_NE(run.path.find("world_jp-tm.map"), std::string::npos) << run.path;
  // Let a background refresh reach the server before the process ends.
  keldar_test::RuntimeHarness::get_real_clock().run_task([] { sleep_sec(2); }, 3, keldar_test::seconds(10));
}

}  // namespace
