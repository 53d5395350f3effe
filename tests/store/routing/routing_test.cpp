/*
 * Runs the routing cache against a real file in a fresh folder and checks both what look-ups
 * return and what lands on disk. The fixture's store and find wrap set_rt_cache and get_rt_cache
 * for plain strings, while on_disk and expect_sound flush first so that the file shows the latest
 * state. The cache takes its time from g_now, which the tests move to make one route newer than
 * another. Clock, folder, limit and enable bits outlive a single test, so SetUp sets them each
 * time.
 */
#include "store/check/store_check.h"
#include "store/common/byte_order.h"
#include "store/control/cache_folder.h"
#include "store/control/rcache.h"
#include "store/rcache/rs_cache.h"
#include "store/routing/rt_cache.h"
#include "store/tree/favt_types.h"
#include "tests/store/support/store_files.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace keldar_test {
namespace {

std::uint32_t g_now = 7000000;
std::uint32_t test_clock() { return g_now; }

// prefix followed by the number (appended, which keeps the compiler's
// overlap warning about string concatenation quiet).
std::string numbered(const char* prefix, int n) { return std::string(prefix).append(std::to_string(n)); }

// Widens char by char, which is right only for ASCII text such as the names used here.
std::u32string u(const std::string& text) { return std::u32string(text.begin(), text.end()); }

class RoutingTest : public ::testing::Test {
 protected:
  // Clock and folder are in place before enable_rcache, so the cache does not start with the old
  // ones. Setting the limit to 100000 undoes the 3 that the over-the-limit test leaves behind.
  void SetUp() override {
    favt_check_victims = true;
    const std::string file = temp_store_path("routing");
    std::string pattern = file.substr(0, file.rfind('/')) + "/XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    set_rcache_clock(test_clock);
    set_rcache_dir_path(pattern.c_str(), "");
    path_ = pattern + "/routing.rch";
    g_now = 7000000;
    set_max_rt_cache_counter(100000);
    enable_rcache(0x3);
  }
  void TearDown() override {
    disable_rcache();
    set_rcache_clock(nullptr);
    set_rcache_dir_path(nullptr, nullptr);
  }
  int store(std::vector<std::string> path, std::uint32_t modify = 1) {
    rt_route route;
    route.modify = modify;
    for (const std::string& p : path) route.path.push_back(u(p));
    return set_rt_cache(&route);
  }
  // No route gives an empty vector, which cannot be mistaken for a route because a path of fewer
  // than two URLs is refused on storing.
  std::vector<std::string> find(const std::string& a, const std::string& b) {
    std::vector<std::string> path;
    const std::optional<rt_route> route = get_rt_cache(u(a), u(b));
    if (route)
      for (const std::u32string& p : route->path) path.emplace_back(p.begin(), p.end());
    return path;
  }
  rt_header on_disk() {
    flush_rt_cache();
    const std::vector<unsigned char> bytes = file_bytes(path_);
    rt_header header;
    EXPECT_GE(bytes.size(), 68u);
    // The routing record starts at 40 with a 4-byte header, so its version text is at 44 and its
    // four words are at 52, 56, 60 and 64.
    header.url_root = get_be32(bytes.data() + 52);
    header.timer_root = get_be32(bytes.data() + 56);
    header.routes = get_be32(bytes.data() + 60);
    header.flags = get_be32(bytes.data() + 64);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 44)), "0.2");
    return header;
  }
  void expect_sound() {
    flush_rt_cache();
    const store_check_result check = check_store_file(path_.c_str(), rs_check_keys());
    EXPECT_TRUE(check.ok) << describe(check);
  }
  std::string path_;
};

TEST_F(RoutingTest, NewFileIs92Bytes) {
  // The look-up finds nothing but creates the file. The routing record fills bytes 40 to 67, and
  // the two empty roots take 12 bytes each, at 68 and 80, which ends at 92.
  EXPECT_TRUE(find("A", "B").empty());
  const rt_header header = on_disk();
  EXPECT_EQ(file_length(path_), 92u);
  EXPECT_EQ(header.url_root, 68u);
  EXPECT_EQ(header.timer_root, 80u);
  EXPECT_EQ(header.routes, 0u);
  EXPECT_EQ(header.flags, 0u);
}

TEST_F(RoutingTest, AnyTwoUrlsOfAPathFindIt) {
  ASSERT_EQ(store({"A", "M", "B"}), 0);
  const std::vector<std::string> amb{"A", "M", "B"};
  // Neighbours and ends both work, and asking for B before A still gives the path in its stored
  // order.
  for (auto [a, b] : {std::pair{"A", "B"}, {"A", "M"}, {"M", "B"}, {"B", "A"}}) EXPECT_EQ(find(a, b), amb) << a << b;
  EXPECT_TRUE(find("A", "X").empty());
  const std::optional<rt_route> copy = get_rt_cache(u("A"), u("B"));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->state, kRouteCopy);
  EXPECT_EQ(copy->update, g_now);
  EXPECT_EQ(copy->modify, 1u);
  EXPECT_EQ(on_disk().routes, 1u);
  expect_sound();
}

TEST_F(RoutingTest, SameEndsReplaceAndTheNewestWins) {
  ASSERT_EQ(store({"A", "M", "B"}), 0);
  g_now += 10;
  ASSERT_EQ(store({"A", "N", "B"}), 0);  // same ends: replaces
  EXPECT_EQ(find("A", "B"), (std::vector<std::string>{"A", "N", "B"}));
  // M belonged to the replaced route alone, so its entry must be gone along with that route.
  EXPECT_TRUE(find("A", "M").empty());
  EXPECT_EQ(on_disk().routes, 1u);
  g_now += 10;
  // A and B now lie on two routes, and the later update time decides which one is returned.
  ASSERT_EQ(store({"X", "A", "B", "Y"}), 0);  // other ends, newer
  EXPECT_EQ(find("A", "B"), (std::vector<std::string>{"X", "A", "B", "Y"}));
  EXPECT_EQ(on_disk().routes, 2u);
  expect_sound();
}

TEST_F(RoutingTest, PurgeDropsEveryRouteThroughTheUrl) {
  ASSERT_EQ(store({"A", "M", "B"}), 0);
  ASSERT_EQ(store({"C", "M"}), 0);
  ASSERT_EQ(store({"A", "D"}), 0);
  purge_rcache(u("M"));
  EXPECT_TRUE(find("A", "B").empty());
  EXPECT_TRUE(find("C", "M").empty());
  EXPECT_EQ(find("A", "D"), (std::vector<std::string>{"A", "D"}));
  EXPECT_EQ(on_disk().routes, 1u);
  get_rt_cache(u("A"), u("D"));  // opens the file again
  EXPECT_FALSE(rt_list_shape(u("B")));  // B's node went with its last route
  expect_sound();
}

TEST_F(RoutingTest, LongListsSplitIntoRecordsOf2500) {
  for (int n = 0; n < 2501; ++n) ASSERT_EQ(store({"HUB", numbered("end", n)}), 0) << n;
  get_rt_cache(u("HUB"), u("end0"));
  // The pair is records and elements: 2501 elements are one too many for a single record.
  EXPECT_EQ(rt_list_shape(u("HUB")), std::make_pair(2, 2501));
  EXPECT_EQ(find("HUB", "end2500"), (std::vector<std::string>{"HUB", "end2500"}));
  expect_sound();
}

TEST_F(RoutingTest, OverTheLimitTheOldestGoes) {
  set_max_rt_cache_counter(3);
  for (int n = 0; n < 5; ++n) {
    g_now = 7000000 + n;
    ASSERT_EQ(store({numbered("S", n), "T"}), 0);
  }
  // Five routes against a limit of 3 drop two, S0 and S1, which carry the earliest times.
  for (int n = 0; n < 5; ++n) EXPECT_EQ(find(numbered("S", n), "T").empty(), n < 2) << n;
  EXPECT_EQ(on_disk().routes, 3u);
}

TEST_F(RoutingTest, MarkedOrDamagedFileIsRemadeEmpty) {
  ASSERT_EQ(store({"A", "B"}), 0);
  flush_rt_cache();
  // 40 + 24 = 64 is the flags word. The flush before it puts the route on disk, so the empty
  // result is due to the mark.
  patch_file(path_, 40 + 24, be32(1));
  EXPECT_TRUE(find("A", "B").empty());
  EXPECT_EQ(on_disk().routes, 0u);
  ASSERT_EQ(store({"A", "B"}), 0);
  flush_rt_cache();
  patch_file(path_, 68, be16(258));  // the URL root is no root any more
  EXPECT_TRUE(find("A", "B").empty());
  ASSERT_EQ(store({"A", "B"}), 0);
  EXPECT_EQ(find("A", "B"), (std::vector<std::string>{"A", "B"}));
  expect_sound();
}

TEST_F(RoutingTest, ReadBitAndPathRules) {
  // With 0x1 alone a store succeeds but look-ups find nothing; once 0x2 is added, the route stored
  // before is found.
  enable_rcache(0x1);
  EXPECT_EQ(store({"A", "B"}), 0);
  EXPECT_TRUE(find("A", "B").empty());
  enable_rcache(0x3);
  EXPECT_FALSE(find("A", "B").empty());
  EXPECT_EQ(store({"A"}), -1);
  EXPECT_EQ(store({"A", ""}), -1);
  EXPECT_EQ(store({"A", "M", "A"}), 0);  // a URL twice keeps one element
  EXPECT_EQ(find("A", "M"), (std::vector<std::string>{"A", "M", "A"}));
  expect_sound();
}

}  // namespace
}  // namespace keldar_test
