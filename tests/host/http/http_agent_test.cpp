// The HTTP agent: path decoding, the transport's paths, and the 404
// answer with its page, which shows the request path escaped.
#include "host/http/http_agent.h"
#include "host/http/scan_http.h"
#include "host/stream.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/system/report.h"
#include "tests/host/streams/stream_test_env.h"

#include <gtest/gtest.h>

#include <string>

using keldar_test::run_stream_task;

namespace {

TEST(HttpAgent, PercentDecoding) {
  const std::pair<const char*, const char*> cases[] = {
      {"%2Fa", "/a"},        {"/a%20b", "/a b"}, {"/a+b", "/a+b"}, {"/a%4", "/a\x04"},
      {"/end%", "/end"},     {"/a%zz", "/a"},    {"/%00x", "/"},   {"%3cscript%3E", "<script>"},
  };
  for (auto [text, decoded] : cases) EXPECT_EQ(convert_percent(text), decoded) << text;
}

TEST(HttpAgent, AbsoluteTargetsLoseSchemeAndAuthority) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h:8080/cgi-bin/qnsv.cgi", "/cgi-bin/qnsv.cgi"},
      {"http://h/cgi-bin/download.cgi?x", "/cgi-bin/download.cgi?x"},
      {"http://h:1", "/"},
      {"/plain/path", "/plain/path"},
      {"/a?u=http://x/y", "/a?u=http://x/y"},
  };
  for (auto [target, path] : cases) EXPECT_EQ(request_path(target), path) << target;
}

TEST(HttpAgent, EscapesMarkup) {
  EXPECT_EQ(html_escape("<script>alert('x&y')</script>\""),
            "&lt;script&gt;alert(&#39;x&amp;y&#39;)&lt;/script&gt;&quot;");
}

TEST(HttpAgent, DateIsTheGivenTime) {
  EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(http_date(1798243200), "Sat, 26 Dec 2026 00:00:00 GMT");
}

// exec_url on a request head; the answer written, and the result.
std::string offer(const std::string& target, int* result) {
  std::string written;
  run_stream_task([&] {
    HTTP_info info;
    info.method = "GET";
    info.target = target;
    info.major = 1;
    info.minor = 1;
    stream* s = s_open_string_write(&utf8_cm);
    *result = exec_url(info, s);
    written = keldar_test::written_text(s);
    s_close(s);
  });
  return written;
}

TEST(HttpAgent, TransportPathsAreHandedBack) {
  for (const char* target : {"/cgi-bin/qnsv.cgi", "/cgi-bin/qnsv12.cgi", "/cgi-bin/download.cgi",
                             "/cgi-bin/upload.cgi", "http://127.0.0.1:9/cgi-bin/qnsv.cgi", "/cgi-bin/qnsv%2ecgi"}) {
    int result = 9;
    EXPECT_EQ(offer(target, &result), "") << target;
    EXPECT_EQ(result, kAgentTransport) << target;
  }
  int result = 9;
  offer("", &result);
  EXPECT_EQ(result, kAgentNoPath);
}

TEST(HttpAgent, OtherPathsGet404WithTheirPathEscaped) {
  int result = 9;
  std::string answer = offer("/<script>alert(1)</script>", &result);
  EXPECT_EQ(result, kAgentAnswered);
  EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\nDate: ", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n"), std::string::npos);
  EXPECT_EQ(answer.find("Content-Length"), std::string::npos);
  EXPECT_EQ(answer.find("Fri, 20 Sep 2002"), std::string::npos);
  EXPECT_NE(answer.find("HTTP Status: 404 Not Found\n\r"), std::string::npos);
  EXPECT_NE(answer.find("Message: /&lt;script&gt;alert(1)&lt;/script&gt;<BR>\n\r"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("<script>"), std::string::npos);
}

std::string g_logged;

TEST(HttpAgent, DecodedLineBreaksCannotForgeLogLines) {
  g_logged.clear();
  set_log_sink([](int, int, const char* text) { g_logged += text; });
  int result = 9;
  offer("/a%0D%0ADIR = /forged", &result);
  set_log_sink(nullptr);
  EXPECT_EQ(result, kAgentAnswered);
  EXPECT_EQ(g_logged, "DIR = /a??DIR = /forged\n");
}

}  // namespace
