// The key of a server's queued work, from a parsed URL, with the defaults
// for what the URL leaves out, charged to the caller's site.
#include "runtime/queues/server_key.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/url/url.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keldar_test {
namespace {

// Builds server keys from parsed or hand-filled URL records and compares their text, then checks
// that the key's memory is charged to the caller's site until it is released. The tests widen
// literals into zero-terminated l_char strings, ask for the key inside a harness task, and narrow
// the result again for comparison. The first test also reads the site's live bytes before and
// after d_f_ree, so each key has to be freed before the next case begins.
std::vector<l_char> codes(const char* text) {
  std::vector<l_char> out;
  for (const char* p = text; *p != 0; ++p) out.push_back(static_cast<unsigned char>(*p));
  out.push_back(0);
  return out;
}

std::string ascii(const l_char* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

// Walks the site list from its head, which a null argument asks for. A site that is not listed
// counts as 0, the same as one whose bytes were all freed.
std::int32_t live_bytes_at(const char* file, int line) {
  for (mem_site* site = get_mem_debug_list(nullptr); site != nullptr; site = get_mem_debug_list(site))
    if (site->line == line && std::string(site->file) == file) return site->live_bytes;
  return 0;
}

TEST(ServerKey, SchemeHostPortAndServerPartWithDefaults) {
  struct Case {
    const char* url;  // null: an empty record
    const char* extra;
    const char* key;
  } cases[] = {
      {"qnp://map.example.org:8400/@tiles/a/b.qn", nullptr, "qnp://map.example.org:8400/@tiles"},
      {"qnp://map.example.org:8400/@tiles/a/b.qn", "login", "qnp://map.example.org:8400/@tiles-login"},
      {"http://10.0.0.7:8080/doc/index.html", nullptr, "http://10.0.0.7:8080/@"},
      {"http://10.0.0.7:8080/doc/index.html", "", "http://10.0.0.7:8080/@-"},
      {nullptr, nullptr, "qnp://server:0/@"},
      {nullptr, "agent", "qnp://server:0/@-agent"},
  };
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.url != nullptr ? c.url : "(empty)");
      url_t url{};
      zero_url(&url);
      if (c.url != nullptr) {
        ASSERT_EQ(get_url2(&url, codes(c.url).data()), 0);
      }
      std::vector<l_char> extra = codes(c.extra != nullptr ? c.extra : "");
      const int line = __LINE__ + 1;
      // A null extra adds nothing after the server part, while an empty one still adds the dash,
      // so the two must stay distinct here.
      l_char* key = xx_get_server_key(&url, c.extra != nullptr ? extra.data() : nullptr, "server_key_test", line);
      EXPECT_EQ(ascii(key), c.key);
      const auto key_bytes = static_cast<std::int32_t>((std::string(c.key).size() + 1) * sizeof(l_char));
      EXPECT_GE(live_bytes_at("server_key_test", line), key_bytes);
      d_f_ree(key);
      EXPECT_EQ(live_bytes_at("server_key_test", line), 0);
      free_url(&url);
    }
  }));
}

TEST(ServerKey, AnExplicitHostAndServerWithoutSchemeTakeTheDefaultScheme) {
  ASSERT_TRUE(RuntimeHarness::get().run_task([] {
    std::vector<l_char> host = codes("tiles.local");
    std::vector<l_char> server = codes("raster");
    url_t url{};
    zero_url(&url);
    // Host and server point into the local vectors, which own the characters, so this record is
    // not passed to free_url.
    url.host = host.data();
    url.port = -1;
    url.server = server.data();
    l_char* key = get_server_key(&url, nullptr);
    EXPECT_EQ(ascii(key), "qnp://tiles.local:-1/@raster");
    d_f_ree(key);
  }));
}

}  // namespace
}  // namespace keldar_test
