// Document-table patterns, request targets, escapes, queries, the Host
// rule and HTML escaping.
#include "host/httpd/doc_pattern.h"
#include "host/httpd/request_text.h"

#include <gtest/gtest.h>

namespace {

TEST(DocPattern, SegmentsKeepEmptyOnes) {
  using v = std::vector<std::string>;
  EXPECT_EQ(split_path_segments("/"), v{""});
  EXPECT_EQ(split_path_segments("/a/b/"), (v{"a", "b", ""}));
  EXPECT_EQ(split_path_segments("/a//b"), (v{"a", "", "b"}));
  EXPECT_FALSE(pattern_segments("/" + std::string(256, 'x')).has_value());
  std::string deep;
  for (int i = 0; i < 33; ++i) deep += "/s";
  EXPECT_FALSE(pattern_segments(deep).has_value());
  EXPECT_TRUE(pattern_segments(deep.substr(2)).has_value());
}

// The query is no part of the path's segments: a "/" in it cuts nothing.
TEST(DocPattern, RequestPathKeepsTheQueryOnItsLastSegment) {
  using v = std::vector<std::string>;
  EXPECT_EQ(request_path_segments("/p?a=x/y"), v{"p?a=x/y"});
  EXPECT_EQ(request_path_segments("/d/p?u=/a/b?c"), (v{"d", "p?u=/a/b?c"}));
  EXPECT_EQ(request_path_segments("/d/?q=/"), (v{"d", "?q=/"}));
  EXPECT_EQ(request_path_segments("/a/b"), (v{"a", "b"}));
  auto pattern = pattern_segments("/p*");
  EXPECT_TRUE(pattern_matches(*pattern, request_path_segments("/p?a=x/y")));
  EXPECT_FALSE(pattern_matches(*pattern, request_path_segments("/q?a=/p")));
}

TEST(DocPattern, StarsNeverMatchNothing) {
  struct row {
    const char* pattern;
    const char* path;
    bool matches;
  } rows[] = {
      {"/demo/**", "/demo/index.html", true},   {"/demo/**", "/demo/a/b/c.html", true},
      {"/demo/**", "/demo", false},             {"/demo/**", "/demo/", true},
      {"/v/**/index.html", "/v/x/y/index.html", true}, {"/v/**/index.html", "/v/index.html", false},
      {"/page*", "/page", false},               {"/page*", "/page2", true},
      {"/*.html", "/a.html", true},             {"/*.html", "/.html", false},
      {"/a*b*c", "/abbbc", true},               {"/a*b*c", "/abc", false},
      {"/a*b*c", "/axbyc", true},               {"/a*b", "/axbxc", false},
      {"/p", "/p/", false},                     {"/", "/", true},
      {"/exact.html", "/exact.html", true},     {"/exact.html", "/Exact.html", false},
  };
  for (const row& r : rows) {
    auto pattern = pattern_segments(r.pattern);
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(pattern_matches(*pattern, split_path_segments(r.path)), r.matches) << r.pattern << " " << r.path;
  }
}

TEST(RequestText, PercentEscapes) {
  EXPECT_EQ(percent_decode("a%41+b").value_or("?"), "aA b");
  EXPECT_EQ(percent_decode("%e3%81%82").value_or("?"), "\xe3\x81\x82");
  for (const char* bad : {"%", "%4", "%G1", "a%4g", "%%41"}) EXPECT_FALSE(percent_decode(bad).has_value()) << bad;
}

TEST(RequestText, TargetsOutsideTheTableAreRefused) {
  auto ok = parse_request_target("/p/a+b%20c.html?a=1&b=%41");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->path, "/p/a+b c.html");
  EXPECT_EQ(ok->query, "a=1&b=%41");
  for (const char* bad : {"", "p", "/../etc/passwd", "/a/%2e%2e/b", "/a/..", "/a%00b", "/a%zz", "/a\\..\\b"})
    EXPECT_FALSE(parse_request_target(bad).has_value()) << bad;
  EXPECT_FALSE(parse_request_target("/" + std::string(kMaxRequestTarget, 'a')).has_value());
}

TEST(RequestText, QueryPairs) {
  auto pairs = parse_query("a=1&b=%41;c&=v&&d=x%3Dy");
  ASSERT_TRUE(pairs.has_value());
  std::vector<std::pair<std::string, std::string>> want = {{"a", "1"}, {"b", "A"}, {"c", ""}, {"", "v"}, {"d", "x=y"}};
  EXPECT_EQ(*pairs, want);
  EXPECT_FALSE(parse_query("a=%4").has_value());
}

TEST(RequestText, HostMustBeThisServer) {
  EXPECT_TRUE(host_header_allowed("127.0.0.1:9100", 9100));
  EXPECT_TRUE(host_header_allowed("localhost:9100", 9100));
  for (const char* bad : {"evil.example:9100", "127.0.0.1:9101", "127.0.0.1", "localhost", "", "127.0.0.1:9100.evil"})
    EXPECT_FALSE(host_header_allowed(bad, 9100)) << bad;
}

TEST(RequestText, HtmlEscapes) {
  EXPECT_EQ(escape_html("<a href=\"x\">&</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;");
}

}  // namespace
