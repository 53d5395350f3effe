// Message heads: request and status lines, the headers that count, and
// the bounds that keep a peer from growing the reader without end.
#include "host/http/scan_http.h"
#include "host/stream.h"
#include "runtime/charcode/code_manager.h"
#include "tests/host/streams/stream_test_env.h"

#include <gtest/gtest.h>

#include <string>

using keldar_test::run_stream_task;

namespace {

// Scans `text` and answers the result; the record goes to *info.
int scan(const std::string& text, HTTP_info* info, int request_mode) {
  // Differs from both 0 and -1, so a task that never reached the scan is not mistaken for a
  // result.
  int result = -2;
  run_stream_task([&] {
    stream* s = s_open_string_read(text.data(), &utf8_cm, static_cast<std::int32_t>(text.size()), 1);
    result = scan_HTTP(info, s, request_mode);
    s_close(s);
  });
  return result;
}

TEST(ScanHttpLine, TokensSplitAtRunsOfBlanksAndCrIsDropped) {
  run_stream_task([] {
    // Leading blanks make no empty token, and a run of tabs or spaces counts as one separator. The
    // second line has a CR but no line feed, which is what makes the second call fail.
    const char text[] = "  GET\t\t/a  b\r\nx\r";
    // The minus one leaves out the terminating NUL, which would otherwise be part of the input.
    stream* s = s_open_string_read(text, &utf8_cm, sizeof text - 1, 1);
    std::vector<std::string> tokens;
    ASSERT_EQ(scan_HTTP_one_line(&tokens, s), 0);
    EXPECT_EQ(tokens, (std::vector<std::string>{"GET", "/a", "b"}));
    EXPECT_EQ(scan_HTTP_one_line(&tokens, s), -1);  // ends before its line feed
    s_close(s);
  });
}

TEST(ScanHttp, RequestLineVersions) {
  struct Case {
    const char* line;
    const char* method;
    const char* target;
    int major, minor;
  };
  // A version without a minor number gets minor 0, so HTTP/2 reads as 2.0. No version at all, or
  // HTTP without a number, counts as 0.9, and a missing target comes back empty rather than as an
  // error.
  const Case cases[] = {
      {"POST http://h:1/cgi-bin/qnsv.cgi HTTP/1.0", "POST", "http://h:1/cgi-bin/qnsv.cgi", 1, 0},
      {"GET /x HTTP/1.1", "GET", "/x", 1, 1},
      {"GET /x HTTP/2", "GET", "/x", 2, 0},
      {"GET /x", "GET", "/x", 0, 9},
      {"GET", "GET", "", 0, 9},
      {"GET /x HTTP", "GET", "/x", 0, 9},
  };
  for (const Case& c : cases) {
    HTTP_info info;
    // The first CR LF ends the request line, the second is the empty line that ends the head.
    ASSERT_EQ(scan(std::string(c.line) + "\r\n\r\n", &info, 1), 0) << c.line;
    EXPECT_EQ(info.method, c.method) << c.line;
    EXPECT_EQ(info.target, c.target) << c.line;
    EXPECT_EQ(info.major, c.major) << c.line;
    EXPECT_EQ(info.minor, c.minor) << c.line;
  }
}

TEST(ScanHttp, ReplyHeaders) {
  HTTP_info info;
  // Header names and the values keep-alive and chunked match in any case. The second, empty
  // Content-Type must not wipe out the type and charset taken from the first.
  ASSERT_EQ(scan("HTTP/1.1 404 Not Found\r\n"
                 "content-length: 57\r\n"
                 "Connection: KEEP-ALIVE\r\n"
                 "Transfer-Encoding: Chunked\r\n"
                 "Content-Type: text/html; charset=EUC-JP\r\n"
                 "X-Other: ignored\r\n"
                 "Content-Type:\r\n"
                 "\r\nbody",
                 &info, 0),
            0);
  EXPECT_EQ(info.status, 404);
  EXPECT_EQ(info.major, 1);
  EXPECT_EQ(info.minor, 1);
  EXPECT_EQ(info.content_length, 57);
  // Both headers set their own bit in the same flags field, so neither may overwrite the other.
  EXPECT_EQ(info.flags, kHttpKeepAlive | kHttpChunked);
  EXPECT_EQ(info.content_type, "text/html");
  EXPECT_EQ(info.charset, "EUC-JP");
}

TEST(ScanHttp, ContentTypeForms) {
  struct Case {
    const char* line;
    const char* type;
    const char* charset;
  };
  // The blank after the semicolon is optional, and a parameter without "charset=" is itself taken
  // as the charset, as in "text/plain; EUC-JP". The charset keeps its spelling.
  const Case cases[] = {
      {"Content-Type: text/xml", "text/xml", ""},
      {"Content-Type: text/xml; charset=utf-8", "text/xml", "utf-8"},
      {"Content-Type: text/xml;charset=Shift_JIS", "text/xml", "Shift_JIS"},
      {"Content-Type: text/plain; EUC-JP", "text/plain", "EUC-JP"},
      {"Proxy-Connection: keep-alive", "", ""},
  };
  for (const Case& c : cases) {
    HTTP_info info;
    ASSERT_EQ(scan(std::string(c.line) + "\r\n\r\n", &info, 0), 0) << c.line;
    EXPECT_EQ(info.content_type, c.type) << c.line;
    EXPECT_EQ(info.charset, c.charset) << c.line;
  }
}

TEST(ScanHttp, DefaultsWithoutStatusOrLength) {
  HTTP_info info;
  // In reply mode the status line may be absent: the first line is then read as a header and the
  // status stays 200.
  ASSERT_EQ(scan("Pragma: no-cache\r\n\r\n", &info, 0), 0);
  EXPECT_EQ(info.status, 200);
  // -1 means that no length was given, which has to stay distinct from a stated length of 0.
  EXPECT_EQ(info.content_length, -1);
  EXPECT_EQ(info.flags, 0u);
}

TEST(ScanHttp, MalformedHeadsAreErrors) {
  const std::string long_line(kHttpLineLimit + 10, 'a');
  std::string many_lines;
  // The <= gives one header line more than the limit.
  for (int i = 0; i <= kHttpHeaderLineLimit; ++i) many_lines += "X-A: b\r\n";
  struct Case {
    std::string text;
    int request_mode;
  };
  // A head must reach its empty line: "Content-Length: 12" has a complete number but no line feed,
  // so it fails. In the reply cases without a status line the header itself is at fault, for
  // instance 99999999999, which is above 2147483647.
  const Case cases[] = {
      {"", 1},                                    // no request line
      {"\r\n\r\n", 1},                            // empty request line
      {"GET / HTTP/1.0\r\nHost: x\r\n", 1},       // ends before the empty line
      {"HTTP/1.0 200 OK\r\nContent-Length: 12", 0},
      {"Content-Length: -5\r\n\r\n", 0},          // no negative body length
      {"Content-Length: 12x\r\n\r\n", 0},
      {"Content-Length: 99999999999\r\n\r\n", 0}, // beyond 32 bits
      {"X-Long: " + long_line + "\r\n\r\n", 0},   // a line without end in sight
      {many_lines + "\r\n", 0},                   // a head without end in sight
  };
  for (const Case& c : cases) {
    HTTP_info info;
    // Only the first 40 characters go into the message, as two of the heads are very long.
    EXPECT_EQ(scan(c.text, &info, c.request_mode), -1) << c.text.substr(0, 40);
  }
}

TEST(ScanHttp, LengthLimitsAreInclusive) {
  HTTP_info info;
  // 2147483647 is the largest signed 32-bit value and must still be accepted.
  ASSERT_EQ(scan("Content-Length: 2147483647\r\n\r\n", &info, 0), 0);
  EXPECT_EQ(info.content_length, 2147483647);
  // Scans into the same record, so the 0 has to replace the earlier length.
  ASSERT_EQ(scan("Content-Length: 0\r\n\r\n", &info, 0), 0);
  EXPECT_EQ(info.content_length, 0);
}

}  // namespace
