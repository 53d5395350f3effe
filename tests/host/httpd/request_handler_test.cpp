// Requests answered on in-memory streams: the request environment, the
// look-up, the answers by document type, the refusals and the poll.
#include "builtins/httpd/registrars.h"
#include "host/httpd/doc_table.h"
#include "host/httpd/page_change.h"
#include "host/httpd/request_handler.h"
#include "host/stream.h"
#include "runtime/charcode/code_manager.h"
#include "tests/host/interp/interp_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int kPort = 9555;

std::string answer_of(const std::string& text, std::int32_t* polling_count = nullptr) {
  std::string out;
  EXPECT_TRUE(interp_test::in_task([&] {
    std::size_t at = 0;
    request_reader reader([&](char* buffer, std::int32_t length) -> std::int32_t {
      std::size_t take = std::min(static_cast<std::size_t>(length), text.size() - at);
      text.copy(buffer, take, at);
      at += take;
      return static_cast<std::int32_t>(take);
    });
    http_request_head head = read_request(reader);
    http_request request;
    request.port = kPort;
    if (polling_count != nullptr) request.polling_count = *polling_count;
    request.s = s_open_string_write(&utf8_cm);
    s_set_cm(request.s, &utf8_cm);
    http_get(&request, head);
    const char* written = s_get_string(request.s);
    out.assign(written != nullptr ? written : "", static_cast<std::size_t>(s_get_string_length(request.s)));
    s_close(request.s);
    if (polling_count != nullptr) *polling_count = request.polling_count;
  }));
  return out;
}

std::string get(const std::string& target, const std::string& host = "127.0.0.1:9555") {
  return answer_of("GET " + target + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n");
}

void define_pages(const std::string& text) {
  ASSERT_TRUE(interp_test::in_task([&] {
    qn_sexp* value = interp_test::eval_text_value(Env1, text);
    EXPECT_NE(get_type(value), SEXP_ERROR) << interp_test::printed(value);
  }));
}

class RequestHandler : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(interp_test::in_task([] {
      init_polling_class(Env0);
      init_html_db();
    }));
    define_pages(
        "(HTMLdb"
        " ([HTML url=\"/p*\"] (BODY (P ($ (+ \"a=\" a \", b=\" b)))))"
        " ([HTML url=\"/env*\"] (P ($ (+ QUERY_STRING \"|\" Host-name \"|\" Host-port \"|\" (+ \"\" polling-count)))))"
        " ([HTML url=\"/builtin*\"] (P ($ (+ \"length \" (StringLength \"abc\") \"|\" GET))))"
        " ([Raw url=\"/raw.txt\"] (List \"text:\" (Parse \"1\")))"
        " ([Raw url=\"/markup.html\"] (List (+ \"<b>\" (StringLength \"ab\") \"</b> &amp; \\\"q\\\"\")))"
        " ([HTML url=\"/fails*\"] (P ($ (+ \"x\" (car 1)))))"
        " ([Raw url=\"/fails.raw\"] (car 1))"
        " ([Raw url=\"/poll.html\"] PollingClass)"
        " ([HTML url=\"/count.html\"] (P ($ (Define polling-count 7)))))");
  }
};

TEST_F(RequestHandler, QueryVariablesReachThePage) {
  std::string reply = get("/p?a=1&b=%41");
  EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\nContent-Type: text/html", 0), 0u) << reply;
  EXPECT_NE(reply.find("a=1, b=A"), std::string::npos) << reply;
}

// What a query brings into a page is text: it never opens markup.
TEST_F(RequestHandler, QueryValuesArePrintedAsEscapedText) {
  std::string reply = get("/p?a=%3Cimg%20src=x%20onerror=alert(1)%3E&b=%22%26%3C/P%3E");
  EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("a=&lt;img src=x onerror=alert(1)&gt;, b=&quot;&amp;&lt;/P&gt;"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("<img"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("</P>", reply.find("b=")), reply.rfind("</P>")) << reply;
}

// A "/" in the query is no part of the path the table is searched with.
TEST_F(RequestHandler, QueryHoldingASlashFindsThePage) {
  std::string reply = get("/p?a=x/y&b=/z/");
  EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("a=x/y, b=/z/"), std::string::npos) << reply;
}

// Raw documents are bytes of their own: nothing is escaped in them.
TEST_F(RequestHandler, RawDocumentsStayByteForByte) {
  std::string reply = get("/markup.html");
  EXPECT_NE(reply.find("\r\n\r\n<b>2</b> & \"q\""), std::string::npos) << reply;
}

// A page whose evaluation fails answers 500 with the message, escaped,
// and nothing of the page's source (file or line).
TEST_F(RequestHandler, FailingPageAnswers500WithoutItsSource) {
  for (const char* target : {"/fails?z=%3Cscript%3E", "/fails.raw"}) {
    std::string reply = get(target);
    EXPECT_EQ(reply.rfind("HTTP/1.0 500 Internal Server Error\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("the page failed: car"), std::string::npos) << reply;
    EXPECT_NE(reply.find("(0x8"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("<script>"), std::string::npos) << reply;
    EXPECT_EQ(reply.find(".qn"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("%E"), std::string::npos) << reply;
  }
}

TEST_F(RequestHandler, RequestEnvironmentHoldsQueryHostAndCount) {
  std::string reply = get("/env?x=%20y", "localhost:9555");
  EXPECT_NE(reply.find("x=%20y|localhost|9555|0"), std::string::npos) << reply;
}

TEST_F(RequestHandler, QueryVariableNamedLikeABoundNameChangesNothing) {
  std::string reply = get("/builtin?StringLength=1&GET=evil&QUERY_STRING=z");
  EXPECT_NE(reply.find("length 3|/builtin?StringLength=1&amp;GET=evil&amp;QUERY_STRING=z"), std::string::npos)
      << reply;
}

TEST_F(RequestHandler, NotFoundPageCarriesAStatusAndEscapesThePath) {
  std::string reply = get("/nothing%3Cb%3E?<script>");
  EXPECT_EQ(reply.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("<TITLE>404 Not Found</TITLE>"), std::string::npos);
  EXPECT_NE(reply.find("The requested URL /nothing%3Cb%3E?&lt;script&gt; was not found."), std::string::npos) << reply;
  EXPECT_EQ(reply.find("<script>"), std::string::npos);
  EXPECT_NE(reply.find("at 127.0.0.1 Port 9555"), std::string::npos);
}

TEST_F(RequestHandler, RawDocumentsWriteTheirBytes) {
  std::string reply = get("/raw.txt");
  EXPECT_EQ(reply, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\ntext:") << reply;
  std::string poller = get("/poll.html");
  EXPECT_NE(poller.find("Content-Type: text/html"), std::string::npos);
  EXPECT_NE(poller.find("/_polling?count="), std::string::npos);
}

TEST_F(RequestHandler, PageSetsTheNextPollCount) {
  std::int32_t count = 0;
  answer_of("GET /count.html HTTP/1.0\r\nHost: 127.0.0.1:9555\r\n\r\n", &count);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(answer_of("*POLLING 0 /count.html\n", &count), "0\n");
  EXPECT_EQ(answer_of("*POLLING 7 /count.html\n", &count), "1\n");
  EXPECT_EQ(answer_of("GET /_polling?count=7&page=/count.html HTTP/1.0\r\nHost: 127.0.0.1:9555\r\n\r\n", &count),
            "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\n\r\n1\n");
}

TEST_F(RequestHandler, PostBodyGivesTheVariables) {
  std::string reply =
      answer_of("POST /post HTTP/1.0\r\nHost: 127.0.0.1:9555\r\nContent-Length: 7\r\n\r\na=x&b=y");
  EXPECT_NE(reply.find("a=x, b=y"), std::string::npos) << reply;
}

struct refusal {
  const char* name;
  std::string request;
  const char* status_line;
};

class Refusals : public RequestHandler, public testing::WithParamInterface<refusal> {};

TEST_P(Refusals, AnswerWithAClearStatus) {
  std::string reply = answer_of(GetParam().request);
  EXPECT_EQ(reply.rfind(GetParam().status_line, 0), 0u) << reply;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Refusals,
    testing::Values(
        refusal{"other_site", "GET /p HTTP/1.0\r\nHost: evil.example:9555\r\n\r\n", "HTTP/1.0 403 Forbidden\r\n"},
        refusal{"other_port", "GET /p HTTP/1.0\r\nHost: 127.0.0.1:80\r\n\r\n", "HTTP/1.0 403 Forbidden\r\n"},
        refusal{"no_host", "GET /p HTTP/1.0\r\n\r\n", "HTTP/1.0 403 Forbidden\r\n"},
        refusal{"dot_dot", "GET /a/../p HTTP/1.0\r\nHost: 127.0.0.1:9555\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n"},
        refusal{"encoded_dots", "GET /a/%2e%2E/p HTTP/1.0\r\nHost: 127.0.0.1:9555\r\n\r\n",
                "HTTP/1.0 400 Bad Request\r\n"},
        refusal{"bad_escape", "GET /p%4 HTTP/1.0\r\nHost: 127.0.0.1:9555\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n"},
        refusal{"bad_query_escape", "GET /p?a=%zz HTTP/1.0\r\nHost: 127.0.0.1:9555\r\n\r\n",
                "HTTP/1.0 400 Bad Request\r\n"},
        refusal{"nul_in_query", "GET /p?a=%00 HTTP/1.0\r\nHost: 127.0.0.1:9555\r\n\r\n",
                "HTTP/1.0 400 Bad Request\r\n"},
        refusal{"head", "HEAD /p HTTP/1.0\r\nHost: 127.0.0.1:9555\r\n\r\n", "HTTP/1.0 501 Not Implemented\r\n"},
        refusal{"short_body", "POST /p HTTP/1.0\r\nHost: 127.0.0.1:9555\r\nContent-Length: 9\r\n\r\na=1",
                "HTTP/1.0 400 Bad Request\r\n"},
        refusal{"long_target", "GET /" + std::string(5000, 'a') + " HTTP/1.0\r\nHost: 127.0.0.1:9555\r\n\r\n",
                "HTTP/1.0 414 URI Too Long\r\n"}),
    [](const testing::TestParamInfo<refusal>& info) { return std::string(info.param.name); });

TEST_F(RequestHandler, NoRequestGetsNoAnswer) {
  EXPECT_EQ(answer_of(""), "");
  EXPECT_EQ(answer_of("\r\n"), "");
}

}  // namespace
