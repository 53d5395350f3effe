// The HTTP agent: path decoding, the transport's paths, the 404 answer
// with its page (the request path escaped), the request form, agents that
// answer locally and on a remote interpreter over loopback, the reply
// mapping by content type, the 500 and 503 statuses, the hold on an agent
// and the tick that connects agents.
#include "host/http/http_agent.h"
#include "host/http/http_agent_list.h"
#include "host/http/scan_http.h"
#include "host/interp/interp_internal.h"
#include "host/stream.h"
#include "lang/heap/gc.h"
#include "platform/clock.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/scheduler/lthread.h"
#include "runtime/system/report.h"
#include "tests/host/interp/interp_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using interp_test::eval_text_value;
using interp_test::open_on_free_port;
using interp_test::printed;

namespace {

// Drives the HTTP agent code from small text helpers up to whole requests, on tasks of a running
// interpreter. A request head goes through exec_url, which writes its answer to a string stream
// and reports through its result whether it answered, handed the path back or found none. Agents
// registered for a path evaluate the request in their own environment or on a remote interpreter
// behind a loopback listener. The agent list is shared by the process, so a test that adds agents
// removes them before it ends.
bool in_task(const std::function<void()>& body, double limit = 120) {
  interp_test::start(true);
  return interp_test::in_task(body, limit);
}

TEST(HttpAgent, PercentDecoding) {
  // One hex digit is enough for a value ("%4" gives character 4), and a plus sign stays a plus. A
  // percent sign without hex digits ends the text just as "%00" does: "/a%zz" gives "/a" and
  // "/%00x" gives "/".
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
  // Each character is escaped once: the & in x&y becomes &amp; but the & of the entities produced
  // here is not escaped again.
  EXPECT_EQ(html_escape("<script>alert('x&y')</script>\""),
            "&lt;script&gt;alert(&#39;x&amp;y&#39;)&lt;/script&gt;&quot;");
}

TEST(HttpAgent, DateIsTheGivenTime) {
  EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  // The argument is in seconds since the 1970 epoch. 1798243200 is 20813 full days of 86400
  // seconds, and 20813 leaves 2 when divided by 7, so the weekday moves from Thursday to Saturday.
  EXPECT_EQ(http_date(1798243200), "Sat, 26 Dec 2026 00:00:00 GMT");
}

// Sets the request line only. The other fields keep the defaults of HTTP_info, which show up in a
// request form as empty strings and a content length of -1.
HTTP_info request(const std::string& method, const std::string& target) {
  HTTP_info info;
  info.method = method;
  info.target = target;
  info.major = 1;
  info.minor = 1;
  return info;
}

// exec_url on a request head, on the calling task; the answer written.
std::string offer_here(const HTTP_info& info, int* result) {
  stream* s = s_open_string_write(&utf8_cm);
  *result = exec_url(info, s);
  // The text is copied into a std::string before the stream is closed, and a null pointer counts
  // as nothing written.
  const char* text = s_get_string(s);
  std::string written = text != nullptr ? text : "";
  s_close(s);
  return written;
}

// For tests that are not yet on a task. Code already inside in_task calls offer_here directly.
std::string offer(const std::string& target, int* result) {
  std::string written;
  EXPECT_TRUE(in_task([&] { written = offer_here(request("GET", target), result); }));
  return written;
}

TEST(HttpAgent, TransportPathsAreHandedBack) {
  for (const char* target : {"/cgi-bin/qnsv.cgi", "/cgi-bin/qnsv12.cgi", "/cgi-bin/download.cgi",
                             "/cgi-bin/upload.cgi", "http://127.0.0.1:9/cgi-bin/qnsv.cgi", "/cgi-bin/qnsv%2ecgi"}) {
    // Starts from a filler value, so the check below depends on what exec_url stores.
    int result = 9;
    // The path is recognised after the scheme is stripped and the percent codes are decoded, so
    // "qnsv%2ecgi" counts as well. Nothing may be written here, because the caller still has to
    // serve the request on the same stream.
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
  // rfind with position 0 can match only at the very start, so this is a prefix test; the later
  // tests check their status lines the same way.
  EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\nDate: ", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n"), std::string::npos);
  // Without a length the client finds the end of the page when the connection closes, which is
  // what the Connection header above announces.
  EXPECT_EQ(answer.find("Content-Length"), std::string::npos);
  EXPECT_EQ(answer.find("Fri, 20 Sep 2002"), std::string::npos);
  EXPECT_NE(answer.find("HTTP Status: 404 Not Found\n\r"), std::string::npos);
  EXPECT_NE(answer.find("Message: /&lt;script&gt;alert(1)&lt;/script&gt;<BR>\n\r"), std::string::npos) << answer;
  // Looks through the whole answer, so an unescaped copy of the path outside the message line
  // would fail too.
  EXPECT_EQ(answer.find("<script>"), std::string::npos);
}

// Global because the log sink is a lambda without captures and cannot reach a local string.
std::string g_logged;

TEST(HttpAgent, DecodedLineBreaksCannotForgeLogLines) {
  g_logged.clear();
  set_log_sink([](int, int, const char* text) { g_logged += text; });
  int result = 9;
  offer("/a%0D%0ADIR = /forged", &result);
  // Taken out before the checks, so that later log output is not added to the text compared here.
  set_log_sink(nullptr);
  EXPECT_EQ(result, kAgentAnswered);
  EXPECT_EQ(g_logged, "DIR = /a??DIR = /forged\n");
}

TEST(HttpAgent, RequestFormCarriesTheHeadInOrder) {
  ASSERT_TRUE(in_task([] {
    HTTP_info info = request("POST", "/x%41");
    info.major = 1;
    info.minor = 0;
    info.content_type = "text/plain";
    info.content_length = 12;
    info.charset = "utf-8";
    GcScope scope("request form");
    // The dir attribute comes from the second argument, not from info.target: the caller passes
    // the decoded path, here "/xA" for "/x%41".
    qn_sexp* form = http_request_form(info, "/xA");
    EXPECT_EQ(printed(form),
              "([POST http_ver=\"1\" http_rev=\"0\" dir=\"/xA\" Content-Type=\"text/plain\" Content-Length=\"12\" "
              "Accept-Charset=\"utf-8\"])");
    HTTP_info bare = request("GET", "/");
    EXPECT_EQ(printed(http_request_form(bare, "/")),
              "([GET http_ver=\"1\" http_rev=\"1\" dir=\"/\" Content-Type=\"\" Content-Length=\"-1\" "
              "Accept-Charset=\"\"])");
  }));
}

// A local agent whose environment answers each method by the path's last
// segment; each row: method, target, what the answer must hold, and what
// it must not.
struct AgentCase {
  const char* method;
  const char* target;
  const char* status_line;
  const char* holds;
  // Must not be empty: find("") matches at position 0, so the row would fail whatever the answer
  // is. An empty holds would pass just as blindly.
  const char* lacks;
};

// The methods take no arguments; they read dir, http_ver and Content-Length as variables, which
// the attributes of the request form supply. dir still carries the query, so "/agent?q=1" equals
// none of the listed paths and falls to the last case, "root". (car ()) is there to make an
// evaluation fail.
constexpr const char* kLocalAgentScript =
    "(Define hits 1)"
    "(Define BUMP () (Arguments) (Sequence () (set hits 2) (List (quote text/html) \"bumped\")))"
    "(Define GET () (Arguments) (Switch"
    " (Case (= dir \"/agent/html\") (List (quote text/html) \"<b>hello</b>\"))"
    " (Case (= dir \"/agent/list\") (List (quote text/html) (quote ((p \"one\") (p \"two\")))))"
    " (Case (= dir \"/agent/xml\") (List (quote text/xml) (quote ((doc (item \"x\"))))))"
    " (Case (= dir \"/agent/private\") (List (quote [text/html Cache-Control=\"private\"]) \"secret\"))"
    " (Case (= dir \"/agent/number\") 5)"
    " (Case (= dir \"/agent/nohead\") (List 5 \"x\"))"
    " (Case (= dir \"/agent/gif\") (List (quote image/gif) \"not raw\"))"
    " (Case (= dir \"/agent/other\") (List (quote text/plain) \"x\"))"
    " (Case (= dir \"/agent/fail\") (car ()))"
    " (Case (= dir \"/agent/args\") (List (quote text/html) (List dir http_ver Content-Length)))"
    " (Case 1 (List (quote text/html) \"root\"))))";

TEST(HttpAgent, LocalAgentRepliesMapByContentType) {
  // A reply of the wrong shape gives 500, while an evaluation that fails or is refused gives 503:
  // "/agent/number" returns 5 and is told so in the page, "/agent/fail" never returns a value.
  const AgentCase rows[] = {
      {"GET", "/agent/html", "HTTP/1.1 200 OK\r\n", "Content-Type: text/html\r\n\r\n<b>hello</b>", "Content-Length"},
      {"GET", "/agent/list", "HTTP/1.1 200 OK\r\n", "\r\n\r\n<p>", "no-cache"},
      {"GET", "/agent/xml", "HTTP/1.1 200 OK\r\n", "Content-Type: text/xml\r\n\r\n<doc>", "<HTML>"},
      {"GET", "/agent/private", "HTTP/1.1 200 OK\r\n",
       "Expires: -1\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n\r\nsecret", "Connection: keep-alive"},
      {"GET", "/agent/number", "HTTP/1.1 500 Internal Server Error\r\n", "Message: /agent/number<BR>\n\rQN Code:5",
       "HTTP/1.1 200"},
      {"GET", "/agent/nohead", "HTTP/1.1 500 Internal Server Error\r\n", "Message: symbol required<BR>", "200 OK"},
      {"GET", "/agent/gif", "HTTP/1.1 500 Internal Server Error\r\n", "Message: QNT_RAW is required<BR>", "200 OK"},
      {"GET", "/agent/fail", "HTTP/1.1 503 Service Unavailable\r\n", "HTTP Status: 503 Service Unavailable", "200 OK"},
      {"GET", "/agent/args", "HTTP/1.1 200 OK\r\n", "/agent/args", "404"},
      {"GET", "/agent?q=1", "HTTP/1.1 200 OK\r\n", "\r\n\r\nroot", "404"},
      {"GET", "/agent%2Fhtml", "HTTP/1.1 200 OK\r\n", "<b>hello</b>", "404"},
      {"GET", "/agentx", "HTTP/1.1 404 Not Found\r\n", "Message: /agentx<BR>", "root"},
      // The method comes from the peer and names the form's head: one the
      // environment does not bind fails, one of the refused builtins is
      // refused, and the process goes on.
      {"PUT", "/agent", "HTTP/1.1 503 Service Unavailable\r\n", "QN Code:", "200 OK"},
      {"Exit", "/agent", "HTTP/1.1 503 Service Unavailable\r\n", "not allowed for a peer", "200 OK"},
      {"Shell", "/agent", "HTTP/1.1 503 Service Unavailable\r\n", "not allowed for a peer", "200 OK"},
      // A method the agent binds runs for the peer: its write into the
      // agent's own table is refused.
      {"BUMP", "/agent", "HTTP/1.1 503 Service Unavailable\r\n", "not allowed for a peer", "bumped"},
  };
  ASSERT_TRUE(in_task([&rows] {
    qnisp_env* env = new_env(Env1);
    // Paired with the gc_pop at the end, which names the same environment and comes after the last
    // agent using it is gone.
    gc_push(env, &gc_qzlisp_env, "agent env");
    eval_text_value(env, kLocalAgentScript);
    // An empty URL makes a local agent. It needs no connection, so its id is 0 at once, whereas a
    // remote agent starts below 0.
    http_agent* agent = add_http_agent("/agent", env, "", nullptr);
    http_agent* deeper = add_http_agent("/agent/html", env, "", nullptr);
    EXPECT_EQ(agent->id, 0);
    // These agents share the one environment, so the GET rows run the same function and differ
    // only in the path it sees.
    for (const char* path : {"/agent/list", "/agent/xml", "/agent/private", "/agent/number", "/agent/nohead",
                             "/agent/gif", "/agent/other", "/agent/fail", "/agent/args"})
      add_http_agent(path, env, "", nullptr);
    for (const AgentCase& row : rows) {
      int result = 9;
      std::string answer = offer_here(request(row.method, row.target), &result);
      EXPECT_EQ(result, kAgentAnswered) << row.target;
      EXPECT_EQ(answer.rfind(row.status_line, 0), 0u) << row.method << " " << row.target << ": " << answer;
      EXPECT_NE(answer.find(row.holds), std::string::npos) << row.method << " " << row.target << ": " << answer;
      EXPECT_EQ(answer.find(row.lacks), std::string::npos) << row.method << " " << row.target << ": " << answer;
    }
    // Read back from the environment because the 503 answer to BUMP does not by itself show that
    // the write was stopped.
    qn_sexp* hits = eval_text_value(env, "^hits");
    ASSERT_EQ(get_type(hits), SEXP_INTEGER);
    EXPECT_EQ(as_integer(hits)->value, 1) << "a peer's request changed the agent's table";
    int result = 9;
    // The result is still kAgentAnswered for a text/plain reply, so the empty stream is the only
    // sign that nothing was sent.
    EXPECT_EQ(offer_here(request("GET", "/agent/other"), &result), "") << "another content type is not answered";
    EXPECT_EQ(result, kAgentAnswered);
    // The longer path finds its own agent and not the one for "/agent". A query is ignored in the
    // search, and a path that merely begins an agent's path finds nothing.
    EXPECT_EQ(search_http_agent_list("/agent/html"), deeper);
    EXPECT_EQ(search_http_agent_list("/agent?x"), agent);
    EXPECT_EQ(search_http_agent_list("/agen"), nullptr);
    while (ha_root != nullptr) remove_http_agent(ha_root);
    gc_pop(env, &gc_qzlisp_env);
  }));
}

TEST(HttpAgent, AHeldAgentIsRefusedToATryAndWaitedForOtherwise) {
  ASSERT_TRUE(in_task([] {
    http_agent* agent = add_http_agent("/held", Env1, "", nullptr);
    // The second argument chooses between trying and waiting: true returns -1 at once when the
    // agent is held, false blocks until it is free. 0 means the hold was taken and has to be given
    // back with unlock_ha_access.
    ASSERT_EQ(lock_ha_access(agent, false), 0);
    struct probe {
      http_agent* agent;
      int tried = 9;
      bool waited = false;
      bool done = false;
    } p{agent};
    create_task(
        [](void* argument) {
          auto* q = static_cast<probe*>(argument);
          q->tried = lock_ha_access(q->agent, true);
          lock_ha_access(q->agent, false);
          q->waited = true;
          unlock_ha_access(q->agent);
          q->done = true;
        },
        &p, 3, "ha probe");
    // Lets the probe run as far as its waiting call; without this pause tried could still be 9 and
    // waited would prove nothing.
    get_tid()->Sleep(50);
    EXPECT_EQ(p.tried, -1);
    EXPECT_FALSE(p.waited) << "the hold was taken while another task had it";
    unlock_ha_access(agent);
    // Bounded at 100 rounds, so a waiter that is not woken shows up as a failed check instead of a
    // hang. The probe works on p, a local of this task, and on the agent removed below, so both
    // have to last until it is done.
    for (int i = 0; i < 100 && !p.done; ++i) get_tid()->Sleep(10);
    EXPECT_TRUE(p.done);
    remove_http_agent(agent);
  }));
}

// A listener on loopback whose environment binds SetAgent and HTTP: the
// agent's remote interpreter connects to it and has its requests
// evaluated there.
int open_agent_server(qnisp_env* env, int* listener) {
  // HTTP gets the value of the request form, which GET makes. SetAgent
  // admits only the server the URL names ("maps"): any other name fails
  // and the connection is closed. (A peer's call cannot keep the name in
  // the server's table: its writes reach only its connection's own.)
  eval_text_value(env,
                  "(Define SetAgent () (Arguments server user) (If (= server \"maps\") (Then 1) (Else (car ()))))"
                  "(Define GET () (Arguments) (List (quote text/html) (List \"remote\" \"maps\" dir)))"
                  "(Define HTTP () (Arguments reply) reply)");
  // Filled in by open_on_free_port and read only when the port is positive. On failure *listener
  // is left alone, and the caller has to check the returned port first.
  qn_sexp* id = nullptr;
  int port = open_on_free_port(
      env,
      [](int p) {
        return "(OpenInterpreter \"accept\" (CurrentEnvironment) (Port " + std::to_string(p) +
               ") (Permission (list \"local\") (Allow \"ip\" \"127.0.0.1\" \"255.255.255.255\")))";
      },
      &id);
  if (port > 0) *listener = static_cast<int>(as_integer(id)->value);
  return port;
}

TEST(HttpAgent, RemoteAgentConnectsAsksAndReconnectsAfterALostInterpreter) {
  ASSERT_TRUE(in_task([] {
    qnisp_env* server_env = new_env(Env1);
    gc_push(server_env, &gc_qzlisp_env, "server env");
    int listener = 0;
    int port = open_agent_server(server_env, &listener);
    ASSERT_GT(port, 0);
    // The name after the @ is what SetAgent receives as its server, so it has to be "maps" for the
    // connection to be kept.
    std::string url = "qnp://127.0.0.1:" + std::to_string(port) + "/@maps/";
    http_agent* agent = add_http_agent("/remote", Env1, url, nullptr);
    // Registering does not connect: a negative id means unconnected, and the first request opens
    // the connection.
    EXPECT_LT(agent->id, 0);

    int result = 9;
    std::string answer = offer_here(request("GET", "/remote?a=1"), &result);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("remote"), std::string::npos) << answer;
    EXPECT_NE(answer.find("maps"), std::string::npos) << answer;
    // The remote side sees dir with the query still attached, although the query plays no part in
    // finding the agent.
    EXPECT_NE(answer.find("/remote?a=1"), std::string::npos) << answer;
    // Once connected, the id is the number of the agent's interpreter, which is why it can be
    // passed to close_interpreter below.
    int first = agent->id;
    ASSERT_GT(first, 0);

    // The interpreter goes away: the next request connects again.
    close_interpreter(static_cast<std::uint32_t>(first));
    answer = offer_here(request("GET", "/remote"), &result);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_GT(agent->id, 0);
    // A positive id alone could be the stale one; a different number shows that a new interpreter
    // was opened.
    EXPECT_NE(agent->id, first);

    // Lost under the tick: it marks the agent unconnected and connects it.
    int second = agent->id;
    close_interpreter(static_cast<std::uint32_t>(second));
    // No request is made here, so the new id can come only from the tick.
    tick_http_agent(0);
    EXPECT_GT(agent->id, 0);
    EXPECT_NE(agent->id, second);

    // The agent goes first, then the listener it talks to, and last the environment in which that
    // listener evaluates.
    remove_http_agent(agent);
    close_interpreter(static_cast<std::uint32_t>(listener));
    gc_pop(server_env, &gc_qzlisp_env);
  }));
}

TEST(HttpAgent, AnUnreachableServerGives503AndLeavesTheAgentUnconnected) {
  ASSERT_TRUE(in_task([] {
    int port = interp_test::free_port();
    ASSERT_GT(port, 0);
    http_agent* agent = add_http_agent("/gone", Env1, "qnp://127.0.0.1:" + std::to_string(port) + "/", nullptr);
    int result = 9;
    std::string answer = offer_here(request("GET", "/gone"), &result);
    EXPECT_EQ(answer.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << answer;
    // The id stays negative after the failed attempt, so the agent still counts as unconnected and
    // not as a local one, whose id is 0.
    EXPECT_LT(agent->id, 0);
    remove_http_agent(agent);
  }, 300));
}

TEST(HttpAgent, ASetAgentRefusalClosesTheConnection) {
  ASSERT_TRUE(in_task([] {
    qnisp_env* server_env = new_env(Env1);
    gc_push(server_env, &gc_qzlisp_env, "server env");
    int listener = 0;
    int port = open_agent_server(server_env, &listener);
    ASSERT_GT(port, 0);
    // Replaces the SetAgent that accepts "maps". The listener is already open but evaluates in
    // this same environment, so the new definition applies to the connection made next.
    eval_text_value(server_env, "(Define SetAgent () (Arguments server user) (car ()))");
    http_agent* agent = add_http_agent("/refused", Env1, "qnp://127.0.0.1:" + std::to_string(port) + "/", nullptr);
    // Connects directly, without an HTTP request. The listener accepts the connection, so the
    // negative id below comes from the failing SetAgent and not from an unreachable server.
    initialize_remote(agent);
    EXPECT_LT(agent->id, 0);
    remove_http_agent(agent);
    close_interpreter(static_cast<std::uint32_t>(listener));
    gc_pop(server_env, &gc_qzlisp_env);
  }));
}

}  // namespace
