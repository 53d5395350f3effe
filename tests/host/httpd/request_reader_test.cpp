#include "host/httpd/request_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A source that hands the text out `chunk` bytes at a time.
request_reader reader_of(const std::string& text, std::size_t chunk) {
  auto at = std::make_shared<std::size_t>(0);
  return request_reader([text, chunk, at](char* buffer, std::int32_t length) -> std::int32_t {
    if (*at >= text.size()) return 0;
    std::size_t take = std::min({chunk, static_cast<std::size_t>(length), text.size() - *at});
    text.copy(buffer, take, *at);
    *at += take;
    return static_cast<std::int32_t>(take);
  });
}

struct request_case {
  const char* name;
  std::string text;
  request_kind kind;
  std::vector<std::string> tokens;
  const char* host;  // null: none
  std::string body;
  int error;
};

class ReadRequest : public testing::TestWithParam<request_case> {};

TEST_P(ReadRequest, ReadsWhatTheServerNeeds) {
  const request_case& c = GetParam();
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    request_reader reader = reader_of(c.text, chunk);
    http_request_head head = read_request(reader);
    EXPECT_EQ(head.kind, c.kind) << "chunk " << chunk;
    EXPECT_EQ(head.error_status, c.error) << head.error_reason;
    if (c.error == 0) {
      EXPECT_EQ(head.tokens, c.tokens);
    }
    if (c.host == nullptr)
      EXPECT_FALSE(head.host.has_value());
    else
      EXPECT_EQ(head.host.value_or("-"), c.host);
    EXPECT_EQ(head.body, c.body);
  }
}

const std::string kLong(kMaxRequestLine + 10, 'a');

INSTANTIATE_TEST_SUITE_P(
    Requests, ReadRequest,
    testing::Values(
        request_case{"get", "GET /p?a=1 HTTP/1.0\r\nHost: 127.0.0.1:9100\r\nAccept: */*\r\n\r\n", request_kind::get,
                     {"GET", "/p?a=1", "HTTP/1.0"}, "127.0.0.1:9100", "", 0},
        request_case{"header names ignore case", "GET / HTTP/1.1\nhost: localhost:1\n\n", request_kind::get,
                     {"GET", "/", "HTTP/1.1"}, "localhost:1", "", 0},
        request_case{"no version reads no header", "GET /x\r\nHost: a\r\n\r\n", request_kind::get, {"GET", "/x"},
                     nullptr, "", 0},
        request_case{"post body", "POST /p HTTP/1.0\r\nHost: h:1\r\nContent-Length: 3\r\n\r\nx=1tail",
                     request_kind::post, {"POST", "/p", "HTTP/1.0"}, "h:1", "x=1", 0},
        request_case{"post without length", "POST /p HTTP/1.0\r\n\r\nx=1", request_kind::post,
                     {"POST", "/p", "HTTP/1.0"}, nullptr, "", 0},
        request_case{"poll line", "*POLLING 3 /a.html\n", request_kind::poll, {"*POLLING", "3", "/a.html"}, nullptr,
                     "", 0},
        request_case{"stray lines skipped", "hello there\nGET /a HTTP/1.0\n\n", request_kind::get,
                     {"GET", "/a", "HTTP/1.0"}, nullptr, "", 0},
        request_case{"nothing", "", request_kind::none, {}, nullptr, "", 0},
        request_case{"empty line", "\r\n", request_kind::none, {}, nullptr, "", 0},
        request_case{"cut line", "GET /a HTT", request_kind::none, {}, nullptr, "", 0},
        request_case{"other method", "HEAD / HTTP/1.0\r\n\r\n", request_kind::get, {}, nullptr, "", 501},
        request_case{"short body", "POST /p HTTP/1.0\r\nContent-Length: 10\r\n\r\nx=1", request_kind::post, {},
                     nullptr, "x=1", 400},
        request_case{"bad length", "POST /p HTTP/1.0\r\nContent-Length: 1x\r\n\r\n", request_kind::post, {},
                     nullptr, "", 400},
        request_case{"length without value", "POST /p HTTP/1.0\r\nContent-Length:\r\n\r\n", request_kind::post, {},
                     nullptr, "", 400},
        request_case{"host without value", "GET / HTTP/1.0\r\nHost:\r\n\r\n", request_kind::get, {}, nullptr, "",
                     400},
        request_case{"huge body", "POST /p HTTP/1.0\r\nContent-Length: 99999999\r\n\r\n", request_kind::post, {},
                     nullptr, "", 413},
        request_case{"header cut", "GET / HTTP/1.0\r\nHost: a:1\r\n", request_kind::get, {}, "a:1", "", 400},
        request_case{"long request line", "GET /" + kLong + " HTTP/1.0\r\n\r\n", request_kind::get, {}, nullptr, "",
                     414},
        request_case{"long header", "GET / HTTP/1.0\r\nX: " + kLong + "\r\n\r\n", request_kind::get, {}, nullptr, "",
                     431},
        request_case{"two hosts", "GET / HTTP/1.0\r\nHost: evil:1\r\nHost: 127.0.0.1:9\r\n\r\n", request_kind::get, {},
                     "evil:1", "", 400},
        request_case{"two lengths", "POST /p HTTP/1.0\r\nContent-Length: 3\r\ncontent-length: 5\r\n\r\nx=1yy",
                     request_kind::post, {}, nullptr, "", 400},
        request_case{"two lengths on a get", "GET /p HTTP/1.0\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n",
                     request_kind::get, {}, nullptr, "", 400},
        request_case{"chunked body", "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nx=1\r\n0\r\n\r\n",
                     request_kind::post, {}, nullptr, "", 411},
        request_case{"blank in the target", "GET /p a HTTP/1.0\r\nHost: h:1\r\n\r\n", request_kind::get, {}, nullptr,
                     "", 400},
        request_case{"no version after the target", "GET /p a\r\n\r\n", request_kind::get, {}, nullptr, "", 400}),
    [](const testing::TestParamInfo<request_case>& info) {
      std::string name;
      for (const char* p = info.param.name; *p != 0; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST(ReadRequest, TooManyHeaderLinesAreRefused) {
  std::string text = "GET / HTTP/1.0\r\n";
  for (int i = 0; i <= kMaxHeaderLines + 1; ++i) text += "X-A: b\r\n";
  text += "\r\n";
  request_reader reader = reader_of(text, 4096);
  EXPECT_EQ(read_request(reader).error_status, 431);
}

}  // namespace
