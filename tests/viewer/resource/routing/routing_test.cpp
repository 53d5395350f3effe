// Routing against a fake server that counts its queries, on an injected
// clock: the route caches, every resolution mode, cut-out and joined
// routes, retries and error routes, the routing cache file and its
// freshness rule, and chains built from routes.
#include "viewer/resource/routing/routing.h"

#include "runtime/scheduler/task.h"
#include "store/control/cache_folder.h"
#include "store/control/rcache.h"
#include "store/routing/rt_cache.h"
#include "tests/runtime/scheduler/spawn.h"
#include "tests/store/support/store_files.h"
#include "tests/viewer/resource/resource_test_support.h"
#include "viewer/resource/chains/mh.h"
#include "viewer/resource/maps/map.h"
#include "viewer/resource/routing/route_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <tuple>

namespace keldar_test {
namespace {

// Both the cache clock and the routing clock read this value, so a test ages routes by moving it
// instead of waiting. It outlives a single test, so tests that move it put the old value back.
std::uint32_t g_now = 50000000;
std::uint32_t test_clock() { return g_now; }

// Widens char by char, so it fits ASCII text only: a byte above 127 would not become the character
// it stands for.
std::u32string u(const std::string& text) { return std::u32string(text.begin(), text.end()); }
std::string a(const std::u32string& text) { return route_text(text); }

std::vector<std::string> texts(const mp_path& path) {
  std::vector<std::string> out;
  for (const auto& p : path) out.push_back(a(p));
  return out;
}

// ---- The fake server ----

struct query {
  std::string primary, secondary;
  // False on a first query and true on the retry that goes out with the two ends swapped.
  bool trigger;
  // Lets a test compare the whole log at once, which checks the number and the order of queries as
  // well as their ends.
  bool operator==(const query&) const = default;
};

struct fake_server {
  // Answers by (primary, secondary); a pair without an answer gets an error.
  std::map<std::pair<std::string, std::string>, std::vector<route_answer>> answers;
  // Filled when a query is sent, not when it is answered, so a query whose reply is held back
  // still counts.
  std::vector<query> log;
};
fake_server g_server;

// While set, replies are held back: their answers wait until it is cleared.
bool g_hold = false;

// A reply with its own copy of the answer, so later changes to g_server do not reach a query
// already sent. While g_hold is set it reports not ready, and wait() sleeps in one-second steps,
// which leaves the other tasks free to run, among them the one that clears the flag.
class ready_reply : public route_pending {
 public:
  explicit ready_reply(route_answer answer) : answer_(std::move(answer)) {}
  bool ready() override { return !g_hold; }
  route_answer wait() override {
    while (g_hold) sleep_sec(1);
    return answer_;
  }

 private:
  route_answer answer_;
};

route_pending* fake_send(int, const std::u32string& primary, const std::u32string& secondary, bool trigger) {
  g_server.log.push_back({a(primary), a(secondary), trigger});
  // Indexing creates an empty list for an unknown pair, and the default route_answer then goes out
  // as the error.
  auto& list = g_server.answers[{a(primary), a(secondary)}];
  route_answer answer;
  if (!list.empty()) {
    answer = list.front();
    // The last answer stays in the list and repeats: a list of x, y answers x, y, y and so on.
    if (list.size() > 1) list.erase(list.begin());
  }
  return new ready_reply(answer);
}

// A successful answer with the URLs exactly as listed. Whether the asked end comes first in the
// list is up to the test, because routing accepts both forms.
route_answer urls(std::vector<std::string> path) {
  route_answer answer;
  answer.kind = route_answer::kUrls;
  for (const auto& p : path) answer.urls.push_back(u(p));
  return answer;
}
route_answer malformed() {
  route_answer answer;
  answer.kind = route_answer::kMalformed;
  return answer;
}

// ---- The fake loader ----

std::map<std::string, resource_entry*> g_maps;      // loadable maps by URL
// A URL without an entry here is answered with 0, the same as one set to 0.
std::map<std::string, int> g_states;               // check answers by URL
std::vector<std::string> g_requested;              // request_path's URLs

// The result runs parallel to maps, with null in the place of a map that is not in g_maps, so
// positions still match the route. The entries stay owned by the test that put them there.
std::vector<resource_entry*> fake_load(const std::vector<std::u32string>&, const std::vector<std::u32string>& maps) {
  std::vector<resource_entry*> out;
  for (const auto& m : maps) {
    auto it = g_maps.find(a(m));
    out.push_back(it == g_maps.end() ? nullptr : it->second);
  }
  return out;
}
// Coordinates are recorded before maps, whatever their order on the path; the expected lists in
// CheckMappathTable rely on that.
void fake_request(const std::vector<std::u32string>& coordinates, const std::vector<std::u32string>& maps) {
  for (const auto& c : coordinates) g_requested.push_back(a(c));
  for (const auto& m : maps) g_requested.push_back(a(m));
}
int fake_check(const std::u32string& url, int) {
  auto it = g_states.find(a(url));
  return it == g_states.end() ? 0 : it->second;
}

// Waits until no routing request is live, for at most about 60 one-second rounds. Tests call it
// before reading the log and before their task ends, so that a background query has been logged by
// then and does not run on into the next test.
void settle() {
  for (int i = 0; i < 60 && routing_requests_live() > 0; ++i) sleep_sec(1);
}

class Routing : public ::testing::Test {
 protected:
  // One folder serves the whole suite. mkdtemp replaces the X's in the string's own buffer, so
  // pattern holds the real name afterwards. Since routes saved by one test can still be in the
  // folder for the next, each test uses URLs of its own.
  static void SetUpTestSuite() {
    const std::string file = temp_store_path("routing");
    std::string pattern = file.substr(0, file.rfind('/')) + "/XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = new std::string(pattern);
  }
  void SetUp() override {
    // Also drops the map pointers a previous test left in g_maps, whose entries ended with that
    // test.
    g_server = fake_server{};
    g_maps.clear();
    g_states.clear();
    g_requested.clear();
    // Both clocks are the same function, so the times stored in the cache file and the ages
    // routing computes from them agree.
    set_rcache_clock(test_clock);
    set_routing_clock(test_clock);
    set_rcache_dir_path(folder_->c_str(), "");
    enable_rcache(0x3);
    ASSERT_TRUE(in_task([] {
      init_routing();
      routing_remote remote;
      // The connection number is a dummy: fake_send ignores it and close does nothing.
      remote.open = [] { return 1; };
      remote.close = [](int) {};
      remote.send = fake_send;
      set_routing_remote(remote);
      routing_resources resources;
      resources.load_path = fake_load;
      resources.request_path = fake_request;
      resources.check = fake_check;
      set_routing_resources(resources);
    }));
  }
  void TearDown() override {
    disable_rcache();
    set_rcache_dir_path(nullptr, nullptr);
  }
  static std::string* folder_;
};
std::string* Routing::folder_ = nullptr;

// Resolves and returns the path (empty for null), or {"-1"}.
std::vector<std::string> resolve(const std::string& from, const std::string& to, int mode) {
  mpr* route = resolve_route(LText(from.c_str()), LText(to.c_str()), mode);
  // The unavailable marker is a pointer that is not null, so it has to be told apart before the
  // route is read.
  if (route == route_unavailable()) return {"-1"};
  if (route == nullptr) return {};
  // A route handed out carries one lock, the caller's. The texts are copied before flush_route
  // gives the route back, because it must not be read after that.
  EXPECT_EQ(route->state, kRouteHandedOut);
  EXPECT_EQ(route->lock, 1);
  std::vector<std::string> path = texts(route->path);
  flush_route(route);
  return path;
}

// ---- The caches alone ----

TEST(RouteCache, LoopRemovalTable) {
  // A URL that comes back cuts out everything since its first place. In a m b n a k c the second a
  // drops m b n a, which leaves a k c; in a m b m c the second m drops the detour to b.
  // Neighbouring duplicates collapse by the same rule.
  struct row {
    std::vector<std::string> in, out;
  } rows[] = {
      {{"a", "m", "b"}, {"a", "m", "b"}},
      {{"a", "a", "m", "b"}, {"a", "m", "b"}},
      {{"a", "m", "b", "n", "a", "k", "c"}, {"a", "k", "c"}},
      {{"a", "m", "b", "m", "c"}, {"a", "m", "c"}},
      {{"a", "m", "b", "m", "b", "m", "c"}, {"a", "m", "c"}},
      {{"a"}, {"a"}},
  };
  for (const row& r : rows) {
    mp_path path;
    for (const auto& p : r.in) path.push_back(u(p));
    path_optimization(&path);
    EXPECT_EQ(texts(path), r.out);
  }
}

TEST(RouteCache, LeastRecentlyUsedUnheldRouteGivesItsSlot) {
  MP_CACHE cache;
  init_mp_cache(&cache, "test");
  std::vector<mpr*> routes;
  // One less than kRouteSlots, because slot 0 is the head of the list and holds no route.
  for (int i = 0; i < kRouteSlots - 1; ++i) {
    mpr* r = new_route2(&cache, u(std::string("lo").append(std::to_string(i))), u("hi"));
    ASSERT_NE(r, nullptr);
    r->state = kRouteResolved;
    routes.push_back(r);
  }
  EXPECT_EQ(mp_cache_count(&cache), kRouteSlots - 1);
  // The oldest is held, the second oldest used again: the third oldest goes.
  routes[0]->lock = 1;
  // A successful search counts as a use and moves the route away from the old end of the list.
  ASSERT_EQ(search_route_exact(&cache, u("lo1"), u("hi")), routes[1]);
  mpr* fresh = new_route2(&cache, u("new"), u("hi"));
  // lo0 is locked and lo1 was just used, so lo2 is the oldest free one. The same pointer comes
  // back with a new key, which is why a route may be kept across a call that makes routes only
  // while it is locked.
  ASSERT_EQ(fresh, routes[2]);
  // The count has not moved: a route was replaced, not added.
  EXPECT_EQ(mp_cache_count(&cache), kRouteSlots - 1);
  EXPECT_EQ(search_route_exact(&cache, u("lo2"), u("hi")), nullptr);
  EXPECT_NE(search_route_exact(&cache, u("lo0"), u("hi")), nullptr);
  EXPECT_NE(search_route_exact(&cache, u("lo1"), u("hi")), nullptr);
}

TEST(RouteCache, EveryRouteHeldGivesNoRouteInsteadOfStopping) {
  MP_CACHE cache;
  init_mp_cache(&cache, "test");
  // The lock is set straight on the result, so each of these calls has to find a free slot. After
  // the loop none is left that could be given up.
  for (int i = 0; i < kRouteSlots - 1; ++i) new_route2(&cache, u(std::string("x").append(std::to_string(i))), u("y"))->lock = 1;
  EXPECT_EQ(new_route2(&cache, u("one"), u("more")), nullptr);
  EXPECT_EQ(mp_cache_count(&cache), kRouteSlots - 1);
  // Letting one go makes room again.
  search_route_exact(&cache, u("x5"), u("y"))->lock = 0;
  EXPECT_NE(new_route2(&cache, u("one"), u("more")), nullptr);
}

TEST(RouteCache, CutOutRoutesRunBetweenTheAskedEnds) {
  MP_CACHE cache;
  init_mp_cache(&cache, "test");
  mpr* r = new_route(&cache);
  // Coordinates and maps alternate, with a coordinate at both ends, so a cut has to start and end
  // on a coordinate.
  r->path = {u("A.crd"), u("M1.map"), u("B.crd"), u("M2.map"), u("C.crd")};
  r->state = kRouteResolved;
  // Two different values, so a cut that lost the times or swapped them would show. A cut is as old
  // as the route it comes from.
  r->modify = 7;
  r->update = 9;
  struct row {
    std::string from, to;
    std::vector<std::string> path;
  } rows[] = {
      {"A.crd", "B.crd", {"A.crd", "M1.map", "B.crd"}},
      {"B.crd", "C.crd", {"B.crd", "M2.map", "C.crd"}},
      {"C.crd", "A.crd", {"C.crd", "M2.map", "B.crd", "M1.map", "A.crd"}},
  };
  for (const row& w : rows) {
    // search_route gives the path in the order asked, so C to A is the stored path reversed.
    // resolve_route differs here: it hands out the stored order whichever end was named first.
    mpr* cut = search_route(&cache, u(w.from), u(w.to));
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(texts(cut->path), w.path);
    EXPECT_EQ(cut->state, kRouteResolved);
    EXPECT_EQ(cut->modify, 7u);
    EXPECT_EQ(cut->update, 9u);
  }
  EXPECT_EQ(search_route(&cache, u("A.crd"), u("D.crd")), nullptr);
}

// ---- Resolution ----

TEST_F(Routing, EqualUrlsGiveAOneUrlCopyWithoutAQuery) {
  ASSERT_TRUE(in_task([] {
    // With both ends equal there is nothing to ask, so even the waiting mode 5 returns at once.
    // The one-URL route is handed out like any other and has to be flushed.
    mpr* route = resolve_route(LText("qnp://eq/x.crd"), LText("qnp://eq/x.crd"), 5);
    ASSERT_NE(route, nullptr);
    ASSERT_NE(route, route_unavailable());
    EXPECT_EQ(texts(route->path), std::vector<std::string>{"qnp://eq/x.crd"});
    EXPECT_EQ(route->state, kRouteHandedOut);
    flush_route(route);
    settle();
  }));
  EXPECT_TRUE(g_server.log.empty());
}

TEST_F(Routing, ModeFiveWaitsForTheServerAndPutsTheAskedEndFirst) {
  // The answer leaves out the asked end; routing puts A in front, which makes three URLs out of
  // two.
  g_server.answers[{"qnp://m5a/A.crd", "qnp://m5b/B.crd"}] = {urls({"qnp://m5a/M.map", "qnp://m5b/B.crd"})};
  ASSERT_TRUE(in_task([] {
    EXPECT_EQ(resolve("qnp://m5a/A.crd", "qnp://m5b/B.crd", 5),
              (std::vector<std::string>{"qnp://m5a/A.crd", "qnp://m5a/M.map", "qnp://m5b/B.crd"}));
    // Known now: no second query, in either direction.
    EXPECT_EQ(resolve("qnp://m5b/B.crd", "qnp://m5a/A.crd", 6),
              (std::vector<std::string>{"qnp://m5a/A.crd", "qnp://m5a/M.map", "qnp://m5b/B.crd"}));
    settle();
  }));
  EXPECT_EQ(g_server.log, (std::vector<query>{{"qnp://m5a/A.crd", "qnp://m5b/B.crd", false}}));
}

TEST_F(Routing, ModeSixAnswersAtOnceAndStartsTheQuery) {
  g_server.answers[{"qnp://m6/A.crd", "qnp://m6/B.crd"}] = {urls({"qnp://m6/A.crd", "qnp://m6/M.map", "qnp://m6/B.crd"})};
  ASSERT_TRUE(in_task([] {
    // The -1 means not known yet, not failed: the query it started goes on in the background, and
    // after settle() modes 6 and 4 both find the route without another query.
    EXPECT_EQ(resolve("qnp://m6/A.crd", "qnp://m6/B.crd", 6), std::vector<std::string>{"-1"});
    settle();
    EXPECT_EQ(resolve("qnp://m6/A.crd", "qnp://m6/B.crd", 6).size(), 3u);
    EXPECT_EQ(resolve("qnp://m6/A.crd", "qnp://m6/B.crd", 4).size(), 3u);
    settle();
  }));
  EXPECT_EQ(g_server.log.size(), 1u);
}

TEST_F(Routing, ModeFourSeesDirectRoutesOnly) {
  g_server.answers[{"qnp://m4/A.crd", "qnp://m4/B.crd"}] = {urls({"qnp://m4/M.map", "qnp://m4/B.crd"})};
  g_server.answers[{"qnp://m4/B.crd", "qnp://m4/C.crd"}] = {urls({"qnp://m4/N.map", "qnp://m4/C.crd"})};
  g_server.answers[{"qnp://m4/A.crd", "qnp://m4/C.crd"}] = {
      urls({"qnp://m4/M.map", "qnp://m4/B.crd", "qnp://m4/N.map", "qnp://m4/C.crd"})};
  ASSERT_TRUE(in_task([] {
    // Mode 3 waits for the answer, so both halves are in the cache when A to C is asked.
    resolve("qnp://m4/A.crd", "qnp://m4/B.crd", 3);
    resolve("qnp://m4/B.crd", "qnp://m4/C.crd", 3);
    // The joined route is not direct: mode 4 answers -1 (and asks).
    EXPECT_EQ(resolve("qnp://m4/A.crd", "qnp://m4/C.crd", 4), std::vector<std::string>{"-1"});
    settle();
    // Now it is a direct route of its own.
    EXPECT_EQ(resolve("qnp://m4/A.crd", "qnp://m4/C.crd", 4).size(), 5u);
    settle();
  }));
  // Two queries for the halves and one that mode 4 started for the whole, although the halves
  // could have been joined.
  ASSERT_EQ(g_server.log.size(), 3u);
  EXPECT_EQ(g_server.log[2], (query{"qnp://m4/A.crd", "qnp://m4/C.crd", false}));
}

TEST_F(Routing, KnownRoutesAreCutAndJoinedWithoutQueries) {
  // No answer is set for A to E or B to E, so the server would give an error for them and the
  // paths expected below can only come from the two known routes.
  g_server.answers[{"qnp://j/A.crd", "qnp://j/C.crd"}] = {
      urls({"qnp://j/M1.map", "qnp://j/B.crd", "qnp://j/M2.map", "qnp://j/C.crd"})};
  g_server.answers[{"qnp://j/C.crd", "qnp://j/E.crd"}] = {urls({"qnp://j/M3.map", "qnp://j/E.crd"})};
  ASSERT_TRUE(in_task([] {
    resolve("qnp://j/A.crd", "qnp://j/C.crd", 3);
    resolve("qnp://j/C.crd", "qnp://j/E.crd", 3);
    settle();
    std::size_t asked = g_server.log.size();
    // A piece cut from a direct route is good enough for mode 4, unlike a joined route.
    EXPECT_EQ(resolve("qnp://j/A.crd", "qnp://j/B.crd", 4),
              (std::vector<std::string>{"qnp://j/A.crd", "qnp://j/M1.map", "qnp://j/B.crd"}));
    EXPECT_EQ(resolve("qnp://j/C.crd", "qnp://j/B.crd", 6),
              (std::vector<std::string>{"qnp://j/B.crd", "qnp://j/M2.map", "qnp://j/C.crd"}));
    settle();
    // Compared after settle(), so a query started in the background would have been counted.
    EXPECT_EQ(g_server.log.size(), asked);
    // A to E: joined at C from the two direct routes.
    EXPECT_EQ(resolve("qnp://j/A.crd", "qnp://j/E.crd", 6),
              (std::vector<std::string>{"qnp://j/A.crd", "qnp://j/M1.map", "qnp://j/B.crd", "qnp://j/M2.map",
                                        "qnp://j/C.crd", "qnp://j/M3.map", "qnp://j/E.crd"}));
    // Needs both steps: B to C is cut out of A to C, then joined at C with the route to E.
    EXPECT_EQ(resolve("qnp://j/B.crd", "qnp://j/E.crd", 5),
              (std::vector<std::string>{"qnp://j/B.crd", "qnp://j/M2.map", "qnp://j/C.crd", "qnp://j/M3.map",
                                        "qnp://j/E.crd"}));
    settle();
  }));
}

// A reply listing the path either way round is stored from lo to hi; one
// that does not run between the two ends fails without a retry.
TEST_F(Routing, ReplyFormsTable) {
  struct row {
    const char* tag;
    route_answer answer;
    std::vector<std::string> path;  // {"-1"} for a failure
    std::size_t queries;
  };
  std::vector<row> rows = {
      {"a", urls({"M.map", "B.crd"}), {"A.crd", "M.map", "B.crd"}, 1},
      {"b", urls({"A.crd", "M.map", "B.crd"}), {"A.crd", "M.map", "B.crd"}, 1},
      // Asked from B's end: the reply runs from B to A and is turned round.
      {"c", urls({"B.crd", "M.map", "A.crd"}), {"A.crd", "M.map", "B.crd"}, 1},
      {"d", urls({"M.map", "C.crd"}), {"-1"}, 1},
      {"e", malformed(), {"-1"}, 1},
      {"f", urls({"M.map", "B.crd", "N.map", "A.crd", "K.map", "B.crd"}), {"A.crd", "K.map", "B.crd"}, 1},
  };
  // A remote server's route through the local machine is refused.
  g_server = fake_server{};
  g_server.answers[{"qnp://rl/A.crd", "qnp://rl/B.crd"}] = {urls({"qnp://127.0.0.1:7/M.map", "qnp://rl/B.crd"})};
  ASSERT_TRUE(in_task([] {
    EXPECT_EQ(resolve("qnp://rl/A.crd", "qnp://rl/B.crd", 3), std::vector<std::string>{"-1"});
    settle();
  }));
  EXPECT_EQ(g_server.log.size(), 1u);
  for (const row& r : rows) {
    std::string base = std::string("qnp://rf") + r.tag + "/";
    auto full = [&](const std::string& name) { return base + name; };
    route_answer answer = r.answer;
    for (auto& url : answer.urls) url = u(full(a(url)));
    g_server = fake_server{};
    // Row c asks from B: the request names B first and A's server is idle.
    std::string primary = r.tag == std::string("c") ? full("B.crd") : full("A.crd");
    std::string secondary = r.tag == std::string("c") ? full("A.crd") : full("B.crd");
    g_server.answers[{primary, secondary}] = {answer};
    std::vector<std::string> got;
    ASSERT_TRUE(in_task([&] {
      got = resolve(primary, secondary, 3);
      settle();
    }));
    std::vector<std::string> want;
    // The failure marker stays bare because resolve() returns it without a host.
    for (const auto& p : r.path) want.push_back(p == "-1" ? p : full(p));
    EXPECT_EQ(got, want) << r.tag;
    EXPECT_EQ(g_server.log.size(), r.queries) << r.tag;
    // A reply that cannot be used fails this one request but does not put the pair on the error
    // list, so it may be asked again at once.
    EXPECT_FALSE(search_err_route(u(primary), u(secondary))) << r.tag;
  }
}

TEST_F(Routing, TwoErrorsRetrySwappedThenRefuseThePairForTwoMinutes) {
  // No answer is set for either direction, so the first query and the swapped retry both get
  // errors.
  const std::string from = "qnp://ea/A.crd", to = "qnp://eb/B.crd";
  ASSERT_TRUE(in_task([&] {
    EXPECT_EQ(resolve(from, to, 3), std::vector<std::string>{"-1"});
    settle();
  }));
  EXPECT_EQ(g_server.log, (std::vector<query>{{from, to, false}, {to, from, true}}));
  // Looked up with the ends swapped: the error list does not care which end comes first.
  EXPECT_TRUE(search_err_route(u(to), u(from)));
  const std::uint32_t failed_at = g_now;
  ASSERT_TRUE(in_task([&] {
    // One second short of the limit. The tick is run by hand to show that it leaves the entry in
    // place.
    g_now = failed_at + 119;
    err_route_tick_once();
    EXPECT_EQ(resolve(from, to, 3), std::vector<std::string>{"-1"});
    EXPECT_EQ(resolve(from, to, 6), std::vector<std::string>{"-1"});
    settle();
    EXPECT_EQ(g_server.log.size(), 2u);  // refused without a query
    // The 10-second tick removes it once it is 120 seconds old.
    g_now = failed_at + 125;
    // The age is measured on the test clock, but the tick runs on the scheduler's time, so the
    // test moves one and then sleeps past a 10-second period of the other.
    sleep_sec(11);
    EXPECT_FALSE(search_err_route(u(from), u(to)));
    // Set only now, so the route can come only from a new query, the third in the log.
    g_server.answers[{from, to}] = {urls({"qnp://ea/M.map", to})};
    EXPECT_EQ(resolve(from, to, 5).size(), 3u);
    settle();
  }));
  EXPECT_EQ(g_server.log.size(), 3u);
  g_now = failed_at;
}

TEST_F(Routing, ARetryThatSucceedsResolvesFromTheOtherEnd) {
  const std::string from = "qnp://ra/A.crd", to = "qnp://rb/B.crd";
  // The answer stands under the swapped pair only, so the first query fails and the retry
  // succeeds. The reply runs from B to A and still comes out as A, M, B.
  g_server.answers[{to, from}] = {urls({"qnp://rb/M.map", from})};
  ASSERT_TRUE(in_task([&] {
    EXPECT_EQ(resolve(from, to, 5), (std::vector<std::string>{from, "qnp://rb/M.map", to}));
    settle();
  }));
  EXPECT_EQ(g_server.log, (std::vector<query>{{from, to, false}, {to, from, true}}));
  EXPECT_FALSE(search_err_route(u(from), u(to)));
}

TEST_F(Routing, TwoWaitersShareOneQuery) {
  const std::string from = "qnp://sh/A.crd", to = "qnp://sh/B.crd";
  g_server.answers[{from, to}] = {urls({"qnp://sh/M.map", to})};
  // The spawned tasks write to these by reference, so the body has to wait for both before the
  // test returns.
  std::vector<std::string> first, second;
  bool first_done = false, second_done = false;
  ASSERT_TRUE(in_task([&] {
    g_hold = true;
    spawn("first_waiter", 3, [&] {
      first = resolve(from, to, 3);
      first_done = true;
    });
    spawn("second_waiter", 3, [&] {
      // Asks from the other end, to show that a query under way is matched by its pair and not by
      // the order of the ends.
      second = resolve(to, from, 3);
      second_done = true;
    });
    // Time for both tasks to start and reach their wait while the reply is held back.
    sleep_sec(3);
    // Both wait on the one query under way.
    EXPECT_EQ(g_server.log.size(), 1u);
    EXPECT_FALSE(first_done);
    EXPECT_FALSE(second_done);
    g_hold = false;
    // Gives up after 30 rounds, so a waiter that is never woken fails the checks below instead of
    // hanging here.
    for (int i = 0; i < 30 && !(first_done && second_done); ++i) sleep_sec(1);
    settle();
  }));
  g_hold = false;
  EXPECT_EQ(first, (std::vector<std::string>{from, "qnp://sh/M.map", to}));
  EXPECT_EQ(second, first);
  EXPECT_EQ(g_server.log.size(), 1u);
}

// Requests for one pair queued before the first is served: the later
// ones wait for the answer the first asked for instead of asking again.
TEST_F(Routing, RequestsQueuedTogetherForOnePairSendOneQuery) {
  const std::string from = "qnp://tq/A.crd", to = "qnp://tq/B.crd";
  g_server.answers[{from, to}] = {urls({from, "qnp://tq/M.map", to})};
  std::vector<std::string> waited;
  bool done = false;
  ASSERT_TRUE(in_task([&] {
    g_hold = true;
    // Three background starts and a waiter, all queued before any worker
    // runs (no switch between them).
    EXPECT_EQ(resolve_route(LText(from.c_str()), LText(to.c_str()), 0), nullptr);
    EXPECT_EQ(resolve_route(LText(to.c_str()), LText(from.c_str()), 0), nullptr);
    EXPECT_EQ(resolve_route(LText(from.c_str()), LText(to.c_str()), 0), nullptr);
    spawn("waiter", 3, [&] {
      waited = resolve(from, to, 3);
      done = true;
    });
    sleep_sec(3);
    // Four requests are served and one query is out. The later ones have to look again when their
    // turn comes, because nothing was known when they were queued.
    EXPECT_EQ(g_server.log.size(), 1u);
    g_hold = false;
    for (int i = 0; i < 30 && !done; ++i) sleep_sec(1);
    settle();
  }));
  g_hold = false;
  EXPECT_EQ(waited, (std::vector<std::string>{from, "qnp://tq/M.map", to}));
  EXPECT_EQ(g_server.log.size(), 1u);
}

// ---- The routing cache file ----

TEST_F(Routing, RoutesAreSavedAndFoundInTheFileUntilTheyGoStale) {
  const std::string from = "qnp://fa/A.crd", to = "qnp://fa/B.crd";
  g_server.answers[{from, to}] = {urls({"qnp://fa/M.map", to})};
  ASSERT_TRUE(in_task([&] {
    resolve(from, to, 5);
    settle();
    // Writes the resolved routes to the cache file now, so that get_rt_cache below can read the
    // route back.
    routing_cache_invoke();
  }));
  ASSERT_EQ(g_server.log.size(), 1u);
  std::optional<rt_route> stored = get_rt_cache(u(from), u(to));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(texts(stored->path), (std::vector<std::string>{from, "qnp://fa/M.map", to}));

  // Routes only the file knows, stable for 100 s: found without a query
  // while fresh; once stale, the file's route still answers and the server
  // is asked again in the background.
  rt_route fresh, stale;
  fresh.path = {u("qnp://fb/C.crd"), u("qnp://fb/N.map"), u("qnp://fb/D.crd")};
  stale.path = {u("qnp://fc/C.crd"), u("qnp://fc/N.map"), u("qnp://fc/D.crd")};
  // A route is trusted for as long as it had been unchanged when it was last confirmed. With
  // modify 100 seconds before update it is fresh 99 seconds later and stale after 101.
  fresh.modify = stale.modify = g_now - 100;
  ASSERT_EQ(set_rt_cache(&fresh), 0);  // update = now
  ASSERT_EQ(set_rt_cache(&stale), 0);
  // Written out before the log is reset, so the routes under test are in the file when they are
  // asked for.
  flush_rt_cache();
  g_server = fake_server{};
  g_server.answers[{"qnp://fc/C.crd", "qnp://fc/D.crd"}] = {urls({"qnp://fc/N.map", "qnp://fc/D.crd"})};
  const std::uint32_t saved = g_now;
  ASSERT_TRUE(in_task([] {
    g_now += 99;
    EXPECT_EQ(resolve("qnp://fb/D.crd", "qnp://fb/C.crd", 5),
              (std::vector<std::string>{"qnp://fb/C.crd", "qnp://fb/N.map", "qnp://fb/D.crd"}));
    settle();
    EXPECT_TRUE(g_server.log.empty());
    // 101 seconds after the save in all, just past the 100 the route was stable.
    g_now += 2;
    EXPECT_EQ(resolve("qnp://fc/D.crd", "qnp://fc/C.crd", 5),
              (std::vector<std::string>{"qnp://fc/C.crd", "qnp://fc/N.map", "qnp://fc/D.crd"}));
    settle();
  }));
  // The pair was asked as D to C, but the background query goes out from C to D, the order in
  // which the route is stored.
  EXPECT_EQ(g_server.log, (std::vector<query>{{"qnp://fc/C.crd", "qnp://fc/D.crd", false}}));
  // Later tests share the clock.
  g_now = saved;
}

// ---- Chains ----

TEST_F(Routing, ChainOfARouteConvertsFromTheStartAndStaleMapsArePurged) {
  ASSERT_TRUE(in_task([] {
    TestEntry m1(kResourceMap, "qnp://ch/M1.map"), m2(kResourceMap, "qnp://ch/M2.map");
    // Three points fix each map. M1 takes (x, y) to (10 + 2x, 2y), and M2 takes (x, y) to (3x, 5 +
    // 3y).
    add_point(m1.get(), "1", {0, 0}, {10, 0});
    add_point(m1.get(), "2", {1, 0}, {12, 0});
    add_point(m1.get(), "3", {0, 1}, {10, 2});
    add_point(m2.get(), "1", {0, 0}, {0, 5});
    add_point(m2.get(), "2", {1, 0}, {3, 5});
    add_point(m2.get(), "3", {0, 1}, {0, 8});
    // M1 maps A to B; M2 maps C to B.
    get_url2(&m1->map.source_url, LText("qnp://ch/A.crd"));
    get_url2(&m1->map.destination_url, LText("qnp://ch/B.crd"));
    get_url2(&m2->map.source_url, LText("qnp://ch/C.crd"));
    get_url2(&m2->map.destination_url, LText("qnp://ch/B.crd"));
    g_maps["qnp://ch/M1.map"] = m1.get();
    g_maps["qnp://ch/M2.map"] = m2.get();
    mpr route;
    route.path = {u("qnp://ch/A.crd"), u("qnp://ch/M1.map"), u("qnp://ch/B.crd"), u("qnp://ch/M2.map"),
                  u("qnp://ch/C.crd")};
    // From A: A -> B by M1, B -> C by M2 backwards.
    mh* chain = get_mh_from_route(0, LText("qnp://ch/A.crd"), &route);
    ASSERT_NE(chain, mh_unavailable());
    ASSERT_EQ(mh_length(chain), 2);
    // The same chain made by hand: direction 0 uses a map from source to destination, 1 the other
    // way. M2 runs from C to B, so going from B to C needs 1.
    mh* manual = cons_mh(m1.get(), 0, new_mh(m2.get(), 1));
    qz_point p[2] = {{0.25f, 0.5f}, {3, -1}}, q[2] = {{0.25f, 0.5f}, {3, -1}};
    float rp[2] = {1, 1}, rq[2] = {1, 1};
    map_from_flame(chain, p, rp, 2);
    map_from_flame(manual, q, rq, 2);
    for (int i = 0; i < 2; ++i) {
      // Exact equality is right here, since both chains do the same arithmetic on the same maps;
      // the check against worked numbers below allows a tolerance.
      EXPECT_EQ(p[i].x, q[i].x);
      EXPECT_EQ(p[i].y, q[i].y);
    }
    // A -> B by M1 moves (0.25, 0.5) to (10.5, 1); then back through M2.
    qz_point one[1] = {{0.25f, 0.5f}};
    float r1[1] = {1};
    mh* first_step = new_mh(m1.get(), 0);
    map_from_flame(first_step, one, r1, 1);
    EXPECT_NEAR(one[0].x, 10.5f, 1e-4);
    EXPECT_NEAR(one[0].y, 1.0f, 1e-4);
    free_mh(first_step);
    free_mh(manual);
    free_mh(chain);
    // From C the chain is the reverse.
    mh* back = get_mh_from_route(0, LText("qnp://ch/C.crd"), &route);
    ASSERT_NE(back, mh_unavailable());
    // Starting at C, M2 comes first and is used forwards, from its source C to its destination B.
    EXPECT_EQ(back->map, m2.get());
    EXPECT_EQ(back->direction, 0);
    free_mh(back);
    // A map whose ends do not match the path: no chain, and it is purged.
    get_url2(&m2->map.destination_url, LText("qnp://ch/X.crd"));
    EXPECT_EQ(get_mh_from_route(0, LText("qnp://ch/A.crd"), &route), mh_unavailable());
    std::u32string purged;
    bool any = false;
    std::u32string url;
    // Empties the queue and keeps the last URL, so the check also holds if more than one was
    // queued.
    while (delete_purge_url(&url)) {
      purged = url;
      any = true;
    }
    EXPECT_TRUE(any);
    EXPECT_EQ(a(purged), "qnp://ch/M2.map");
    // A path of the wrong shape.
    route.path = {u("qnp://ch/A.crd"), u("qnp://ch/B.crd")};
    EXPECT_EQ(get_mh_from_route(0, LText("qnp://ch/A.crd"), &route), mh_unavailable());
  }));
}

TEST_F(Routing, CheckMappathTable) {
  const std::string from = "qnp://ck/A.crd", to = "qnp://ck/B.crd";
  g_server.answers[{from, to}] = {urls({"qnp://ck/M.map", to})};
  ASSERT_TRUE(in_task([&] {
    // No route is known yet, which gives 0; the mode 5 call then makes one known for the table.
    EXPECT_EQ(check_mappath(LText(from.c_str()), LText(to.c_str()), 0), 0);
    resolve(from, to, 5);
    struct row {
      int coordinate, map, load, want;
    } rows[] = {
        {4, 4, 0, 4}, {4, 1, 0, 3}, {4, 5, 0, 5}, {4, 0, 0, 2}, {4, 0, 1, 2}, {0, 4, 1, 2},
    };
    for (const row& r : rows) {
      g_states[from] = r.coordinate;
      g_states["qnp://ck/M.map"] = r.map;
      g_requested.clear();
      EXPECT_EQ(check_mappath(LText(from.c_str()), LText(to.c_str()), r.load), r.want);
      std::vector<std::string> wanted;
      if (r.load != 0 && r.coordinate == 0) wanted.push_back(from);
      if (r.load != 0 && r.map == 0) wanted.push_back("qnp://ck/M.map");
      EXPECT_EQ(g_requested, wanted);
    }
    settle();
  }));
}

// Every slot of the direct cache held: the resolution gets no route (and
// the dump goes to the log) instead of stopping the program.
TEST_F(Routing, ResolutionWithEveryRouteHeldFailsInsteadOfStopping) {
  g_server.answers[{"qnp://full/A.crd", "qnp://full/B.crd"}] = {urls({"qnp://full/M.map", "qnp://full/B.crd"})};
  std::vector<mpr*> held;
  ASSERT_TRUE(in_task([&] {
    // Fill every free slot with held routes, and hold the routes already there.
    for (mpr* r = direct.slots[0].next; r != &direct.slots[0]; r = r->next) {
      // Added to the lock rather than set, so that the release below takes every route back to the
      // count it had.
      ++r->lock;
      held.push_back(r);
    }
    // held.size() grows with each route, which gives each a different key; the loop ends when
    // new_route2 finds no slot left to give.
    while (mpr* r = new_route2(&direct, u(std::string("qnp://full/x").append(std::to_string(held.size()))), u("qnp://full/y"))) {
      r->lock = 1;
      r->state = kRouteResolved;
      held.push_back(r);
    }
    EXPECT_EQ(static_cast<int>(held.size()), kRouteSlots - 1);
    EXPECT_EQ(resolve("qnp://full/A.crd", "qnp://full/B.crd", 3), std::vector<std::string>{"-1"});
    settle();
    for (mpr* r : held) --r->lock;
    // With room again the pair resolves.
    EXPECT_EQ(resolve("qnp://full/A.crd", "qnp://full/B.crd", 3).size(), 3u);
    settle();
  }));
  // The first attempt never reached the server.
  EXPECT_EQ(g_server.log.size(), 1u);
}

}  // namespace
}  // namespace keldar_test
