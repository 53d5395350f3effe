// Meta fetches: what goes to the server, what the meta cache answers
// without a request, and what is never cached.
#include "tests/builtins/registry/library_start.h"
#include "tests/lang/eval/qn_eval_support.h"
#include "viewer/resource/meta/load_meta.h"
#include "viewer/resource/meta/meta_text.h"
#include "viewer/resource/registry/registry.h"

#include "lang/heap/gc.h"
#include "store/control/cache_folder.h"
#include "store/control/rcache.h"
#include "store/rcache/rs_cache.h"
#include "viewer/resource/serialise/rs_forms.h"
#include "runtime/url/url.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The fake server: every request's printed body and URL, and the reply
// text it answers (an error value when the text is empty).
struct FakeServer {
  std::vector<std::string> bodies;
  std::vector<std::string> urls;
  std::string reply = "((meta (category coordinate) (mr ((0 0) (1 1)))))";
};
FakeServer* server = nullptr;

qn_sexp* fake_remote(int, const url_t* url, qn_sexp* body, qn_sexp* where) {
  server->bodies.push_back(meta_form_text(body));
  l_char* text = get_url_str2(url);
  std::string url_text;
  for (; text != nullptr && *text != 0; ++text) url_text.push_back(static_cast<char>(*text));
  server->urls.push_back(url_text);
  if (server->reply.empty()) return error_msg_at(where, 0x80040A12, "remote_session", "no connection");
  return *meta_form_read(server->reply);
}

class LoadMeta : public ::testing::Test {
 protected:
  void SetUp() override {
    server = &fake;
    set_meta_remote(&fake_remote);
  }
  void TearDown() override {
    set_meta_remote(nullptr);
    server = nullptr;
  }
  // load_meta on a task, its result printed.
  std::string fetch(const char* kind, const char* url) {
    std::string printed;
    EXPECT_TRUE(eval_test::in_task([&] {
      init_resource_tables();
      GcScope scope("fetch");
      printed = meta_form_text(load_meta(1, kind, eval_test::LStr(url)));
    }));
    return printed;
  }
  FakeServer fake;
};

TEST_F(LoadMeta, AMetaIsAskedForOnceAndThenServedFromMemory) {
  const char* url = "qnp://server.example:7000/@std/world/globe.e2d";
  EXPECT_EQ(fetch("meta", url), "((meta (category coordinate) (mr ((0 0) (1 1)))))");
  ASSERT_EQ(fake.bodies.size(), 1u);
  EXPECT_EQ(fake.bodies[0], "(([Get mode=\"meta\"] \"/world/globe.e2d\"))");
  EXPECT_EQ(fake.urls[0], url);
  fake.reply = "((meta (mr ((2 2) (3 3)))))";
  EXPECT_EQ(fetch("meta", url), "((meta (category coordinate) (mr ((0 0) (1 1)))))");
  EXPECT_EQ(fake.bodies.size(), 1u);
  EXPECT_EQ(fetch("data", url), "((meta (mr ((2 2) (3 3)))))");  // data is its own slot
  EXPECT_EQ(fake.bodies.size(), 2u);
  EXPECT_EQ(fake.bodies[1], "(([Get mode=\"data\"] \"/world/globe.e2d\"))");
  EXPECT_EQ(fetch("data", url), "((meta (mr ((2 2) (3 3)))))");
  EXPECT_EQ(fake.bodies.size(), 2u);
}

TEST_F(LoadMeta, OtherKindsAreAskedForEveryTime) {
  const char* url = "qnp://server.example:7000/@std/lumps/index";
  fake.reply = "((lump 1))";
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(fetch("lump", url), "((lump 1))");
    EXPECT_EQ(fake.bodies.size(), static_cast<std::size_t>(i));
  }
  EXPECT_EQ(fake.bodies[2], "(([Get mode=\"lump\"] \"/lumps/index\"))");
}

TEST_F(LoadMeta, TheRequestPathCarriesQueryAndFragment) {
  fetch("lump", "qnp://server.example:7000/@std/a/b.e2d?x=1&y=2#part");
  ASSERT_EQ(fake.bodies.size(), 1u);
  // The printer writes & as &amp; in a string.
  EXPECT_EQ(fake.bodies[0], "(([Get mode=\"lump\"] \"/a/b.e2d?x=1&amp;y=2#part\"))");
}

TEST_F(LoadMeta, AServerErrorIsReturnedAndNothingIsCached) {
  const char* url = "qnp://server.example:7000/@std/failing.e2d";
  fake.reply = "";
  std::string first = fetch("meta", url);
  EXPECT_NE(first.find("no connection"), std::string::npos) << first;
  EXPECT_EQ(fake.bodies.size(), 1u);
  // The next call asks again, and this time the answer is kept.
  fake.reply = "((meta (mr ((0 0) (1 1)))))";
  EXPECT_EQ(fetch("meta", url), "((meta (mr ((0 0) (1 1)))))");
  EXPECT_EQ(fetch("meta", url), "((meta (mr ((0 0) (1 1)))))");
  EXPECT_EQ(fake.bodies.size(), 2u);
}

TEST_F(LoadMeta, ARegisteredResourceAnswersWithItsMetaWithoutARequest) {
  const char* url = "qnp://server.example:7000/@std/registered.e2d";
  EXPECT_TRUE(eval_test::in_task([&] {
    init_resource_tables();
    url_t parsed;
    ASSERT_EQ(get_url2(&parsed, eval_test::LStr(url)), 0);
    // The meta cache holds an older form; the entry's meta wins.
    new_meta_cache(&parsed, *meta_form_read("((meta (old)))"), 'm');
    resource_entry* entry = new_resource_entry(kResourceCoordinate, &parsed);
    ASSERT_NE(entry, nullptr);
    entry->meta = *meta_form_read("(meta (mr ((0 0) (5 5))))");
    free_url(&parsed);
  }));
  EXPECT_EQ(fetch("meta", url), "(RESOURCE (meta (mr ((0 0) (5 5)))))");
  EXPECT_TRUE(fake.bodies.empty());
}

TEST_F(LoadMeta, AURLWithoutASchemeIsRefusedWithoutARequest) {
  std::string printed = fetch("meta", "no-scheme/path");
  EXPECT_NE(printed.find("loadmeta"), std::string::npos) << printed;
  EXPECT_NE(printed.find("80040503"), std::string::npos) << printed;
  EXPECT_TRUE(fake.bodies.empty());
}

// With the resource cache on, a fetched form is also kept on disk in the
// cache's own form files: it is found there once the meta cache has let
// it go, and a form the cache's writer stored is read the same way.
TEST_F(LoadMeta, FormsAreKeptInTheResourceCacheToo) {
  builtins_test::start();
  char dir[] = "/tmp/keldar-meta-cache-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  ASSERT_TRUE(eval_test::in_task([&] {
    init_resource();
    set_rcache_dir_path(dir, "cache");
    enable_rcache(15);
  }));
  const char* url = "qnp://server.example:7000/@std/disk/globe.e2d";
  fake.reply = "((meta (mr ((0 0) (1 1))) (title \"\u65e5\u672c\")))";
  EXPECT_EQ(fetch("meta", url), fake.reply);
  ASSERT_EQ(fake.bodies.size(), 1u);
  ASSERT_TRUE(eval_test::in_task([&] {
    url_t parsed{};
    get_url2(&parsed, eval_test::LStr(url));
    delete_meta_cache(&parsed);
    free_url(&parsed);
  }));
  EXPECT_EQ(fetch("meta", url), fake.reply);
  EXPECT_EQ(fake.bodies.size(), 1u);

  const char* stored = "qnp://server.example:7000/@std/disk/units.bu";
  ASSERT_TRUE(eval_test::in_task([&] {
    GcScope scope("store");
    rs_cache_request request;
    for (const char* c = stored; *c != 0; ++c) request.url.push_back(static_cast<char32_t>(*c));
    request.data = rs_form_file_bytes(*meta_form_read("((UnitSystem ([System name=\"ri\" dim=\"l\"] 3927.27 1)))"));
    EXPECT_EQ(set_rs_resource_cache(&request), 0);
  }));
  EXPECT_EQ(fetch("data", stored), "((UnitSystem ([System name=\"ri\" dim=\"l\"] 3927.270000  1)))");
  EXPECT_EQ(fake.bodies.size(), 1u);
  ASSERT_TRUE(eval_test::in_task([] { disable_rcache(); }));
}

}  // namespace
