// Printing URL records and request paths, and that a printed URL parses
// back to the record it came from.
#include "runtime/memory/d_alloc.h"
#include "runtime/url/url.h"
#include "tests/runtime/url/url_test_util.h"

#include <gtest/gtest.h>

namespace keldar_test {
namespace {

l_string own(const char* ascii) { return ascii == nullptr ? nullptr : ll_copy_str(ltext(ascii)); }

struct print_case {
  const char* scheme;
  const char* host;
  std::int32_t port;
  const char* server;
  const char* directory;
  const char* file;
  const char* query;
  const char* fragment;
  const char* url;       // get_url_str2, or null
  const char* filepath;  // get_url_filepath
};

const print_case kPrintCases[] = {
    {"qnp", "h", 0, nullptr, "/d/", "f", nullptr, nullptr, "qnp://h/d/f", "/d/f"},
    {"http", "h", 80, nullptr, "/", nullptr, nullptr, nullptr, "http://h/", "/"},
    {"http", "h", 8080, nullptr, "/", nullptr, nullptr, nullptr, "http://h:8080/", "/"},
    {"qnp", "h", 80, nullptr, nullptr, nullptr, nullptr, nullptr, "qnp://h:80/", "/"},
    {"qnp", "h", 9, "s", "/a/", "b", "x#y", nullptr, "qnp://h:9/@s/a/b?x#y", "/a/b?x#y"},
    {"qnp", "h", 0, "s", nullptr, nullptr, nullptr, nullptr, "qnp://h/@s/", "/"},
    // A directory without its leading "/" gets one, once, also after a
    // server segment.
    {"qnp", "h", 0, "s", "a/", "b", nullptr, nullptr, "qnp://h/@s/a/b", "/a/b"},
    {"qnp", "h", 0, nullptr, "d", "f", nullptr, "top", "qnp://h/d/f#top", "/d/f#top"},
    // A scheme outside the table names no port when it has none.
    {"ftp", "h", 0, nullptr, "/", "x", nullptr, nullptr, "ftp://h/x", "/x"},
    {"ftp", "h", 21, nullptr, "/", "x", nullptr, nullptr, "ftp://h:21/x", "/x"},
    {"http", nullptr, 80, nullptr, "/d/", nullptr, "", nullptr, "http:///d/?", "/d/?"},
    {nullptr, "h", 0, nullptr, "/d/", "f", "q", nullptr, nullptr, "/d/f?q"},
    {nullptr, nullptr, 0, nullptr, nullptr, "f", nullptr, nullptr, nullptr, "/f"},
};

TEST(UrlPrint, RecordsPrintAsUrlsAndRequestPaths) {
  in_task([] {
    for (const print_case& c : kPrintCases) {
      url_t url{own(c.scheme), own(c.host), c.port, own(c.server), own(c.directory), own(c.file),
                own(c.query),  own(c.fragment), nullptr, nullptr};
      const l_char* printed = get_url_str2(&url);
      if (c.url == nullptr) {
        EXPECT_EQ(printed, nullptr) << describe(url);
      } else {
        EXPECT_EQ(text_of(printed), c.url) << describe(url);
      }
      l_char* filepath = get_url_filepath(&url);
      EXPECT_EQ(text_of(filepath), c.filepath) << describe(url);
      d_f_ree(filepath);
      free_url(&url);
    }
  });
}

TEST(UrlPrint, PrintedTextsLiveInTheReleaseRingAndAreSizedToFit) {
  in_task([] {
    url_t url;
    ASSERT_EQ(get_url2(&url, ltext("qnp://h/d/f")), 0);
    get_url_str2(&url);  // the task's ring exists from here on
    const std::int64_t before = get_d_used_memory();
    const l_char* printed = get_url_str2(&url);
    ASSERT_NE(printed, nullptr);
    EXPECT_EQ(text_of(printed), "qnp://h/d/f");
    // One block of exactly the text's size (the allocator adds 16 bytes of
    // bookkeeping to every block), not the bound it was built in.
    EXPECT_EQ(get_d_used_memory() - before, 12 * 4 + 16);
    // The next 49 hand-ins of this task keep it; it is not the caller's to free.
    for (int i = 0; i < 49; ++i) get_url_str2(&url);
    EXPECT_EQ(text_of(printed), "qnp://h/d/f");
    free_url(&url);
  });
}

// URLs as they occur: servers, agents, pages, queries, odd but well-formed
// corners.
const char* const kRoundTripCorpus[] = {
    "qnp://h/d/f",
    "qnp://map.example.org:9000/@velmor/tiles/z12/x3/y7.qn",
    "qnp://h:8080/@s/a/b?x#y",
    "http://www.example.com/",
    "http://www.example.com",
    "http://www.example.com:80/index.html",
    "http://127.0.0.1:9091/sys/error.html",
    "http://h/cgi/find?name=a&kind=b#result",
    "http://h/page#sec?tion",
    "http://h/p?",
    "http://h/p#",
    "qnp://h/@agent/",
    "qnp://h/@agent",
    "qnp://h/@/x",
    "qnp://h/@s/@t/x",
    "qnp://h//double//slash",
    "qnp:///no/host",
    "http:///no/host",
    "://h/empty-scheme",
    "ftp://h/x",
    "ftp://h:21/x",
    "qnp://h:0/",
    "qnp://h:0080/",
    "qnp://user@h/x",
    "a:/://h/odd-scheme",
    "qnp://h/a://b/c",
    "qnp://h?only-query",
    "qnp://h:2147483647/max-port",
};

void expect_round_trip(const std::string& text) {
  url_t first;
  ASSERT_EQ(get_url2(&first, ltext(text)), 0) << text;
  const l_char* printed = get_url_str2(&first);
  ASSERT_NE(printed, nullptr) << text;
  url_t second;
  EXPECT_EQ(get_url2(&second, printed), 0) << text;
  EXPECT_TRUE(same_record(first, second))
      << text << "\n printed " << text_of(printed) << "\n first   " << describe(first) << "\n second  "
      << describe(second);
  free_url(&first);
  free_url(&second);
}

TEST(UrlPrint, APrintedUrlParsesBackToTheSameRecord) {
  in_task([] {
    for (const char* text : kRoundTripCorpus) {
      expect_round_trip(text);
    }
  });
}

TEST(UrlPrint, RoundTripHoldsForArbitraryWellFormedText) {
  in_task([] {
    const char alphabet[] = ":/?#@.08ahq";
    std::uint32_t seed = 777;
    int checked = 0;
    for (int round = 0; round < 20000; ++round) {
      std::string text = round % 2 == 0 ? "qnp://" : "http://";
      seed = seed * 1103515245u + 12345u;
      const int length = static_cast<int>(seed >> 16) % 12;
      for (int i = 0; i < length; ++i) {
        seed = seed * 1103515245u + 12345u;
        text += alphabet[(seed >> 16) % (sizeof alphabet - 1)];
      }
      url_t url;
      const bool has_scheme = get_url2(&url, ltext(text)) == 0 && url.scheme != nullptr;
      free_url(&url);
      if (!has_scheme) continue;
      expect_round_trip(text);
      ++checked;
    }
    EXPECT_GT(checked, 5000);
  });
}

}  // namespace
}  // namespace keldar_test
