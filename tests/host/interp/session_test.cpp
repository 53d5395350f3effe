// The line protocol of a session, on the virtual clock, with the test as
// the peer at the other end of a pipe: replies by request line, control
// forms, the delay queue, code-set framing, the end of the evaluator, and
// what a peer's forms may not do.
#include "builtins/registry/support.h"
#include "host/interp/interp_internal.h"
#include "host/interp/peer/peer_env.h"
#include "host/stream.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/scheduler/sleep_wake.h"
#include "tests/host/interp/interp_support.h"
#include "tests/runtime/scheduler/spawn.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using interp_test::in_task;
using interp_test::open_session;
using interp_test::Peer;

namespace {

// (later-value n): a delayed value that another task sets to n after 3 s.
d_sexp* g_later = nullptr;
QN_NATIVE(test_later_value) {
  d_sexp* record = nullptr;
  qn_sexp* delayed = new_d_sexp(&record);
  g_later = record;
  qn_sexp* value = item(form, 1);
  gc_set(record, &gc_d_sexp);
  keldar_test::spawn("later", 3, [record, value] {
    sleep_sec(3);
    set_d_sexp(record, value);
  });
  return delayed;
}

// (stop-error): an error of group 0x14, which ends the evaluator.
QN_NATIVE(test_stop_error) { return error_at(form, 0x80011407, "stop-error", nullptr); }

void add_test_builtins(qnisp_env* env) {
  register_native(env, "later-value", &test_later_value, 1, nullptr, 2, 2);
  register_native(env, "stop-error", &test_stop_error, 1, nullptr, 1, 1);
}

std::string next_line(Peer& peer, int wait = 30) {
  std::string line;
  if (!peer.read_line(&line, wait)) return "<none>";
  return line;
}

// One whole reply: printed error values span several lines.
std::string next_reply(Peer& peer, int wait = 30) {
  std::string reply;
  std::string line;
  while (peer.read_line(&line, wait)) {
    reply += reply.empty() ? line : "\n" + line;
    if (line.find("</Result>") != std::string::npos) return reply;
  }
  return reply.empty() ? "<none>" : reply;
}

TEST(Session, RepliesCarryTheRequestLine) {
  ASSERT_TRUE(in_task([] {
    Peer peer;
    ASSERT_GT(open_session(peer), 0);
    // Line 1 is blank; the request on line 2 is answered with 2.
    peer.write("\n(+ 1 2)\n(list\n 4\n 5)\n");
    EXPECT_EQ(next_line(peer), "<Result> 2 3</Result>");
    EXPECT_EQ(next_line(peer), "<Result> 3 (4 5)</Result>");
  }));
}

TEST(Session, CancelWhileIdleIsDropped) {
  ASSERT_TRUE(in_task([] {
    Peer peer;
    ASSERT_GT(open_session(peer), 0);
    peer.write("<Cancel/>\n");
    sleep_sec(1);
    peer.write("(+ 2 2)\n");
    EXPECT_EQ(next_line(peer), "<Result> 2 4</Result>");
  }));
}

TEST(Session, DelayedResultIsRepliedLaterWithItsOwnLine) {
  ASSERT_TRUE(in_task([] {
    Peer peer;
    qnisp_env* env = nullptr;
    ASSERT_GT(open_session(peer, &env), 0);
    add_test_builtins(env);
    peer.write("(later-value 7)\n(+ 1 1)\n");
    // The second request is answered first; the first when its value came.
    EXPECT_EQ(next_line(peer), "<Result> 2 2</Result>");
    EXPECT_EQ(next_line(peer), "<Result> 1 7</Result>");
  }));
}

TEST(Session, StopErrorEndsTheEvaluator) {
  ASSERT_TRUE(in_task([] {
    Peer peer;
    qnisp_env* env = nullptr;
    int id = open_session(peer, &env);
    ASSERT_GT(id, 0);
    add_test_builtins(env);
    peer.write("(stop-error)\n(+ 1 1)\n");
    std::string reply = next_line(peer);
    EXPECT_EQ(reply.rfind("<Result> 1 ", 0), 0u) << reply;
    // No value follows a stop: the line ends right after the number.
    EXPECT_EQ(reply, "<Result> 1 </Result>");
    EXPECT_EQ(next_line(peer, 10), "<none>");
    for (int i = 0; i < 10 && search_qni_id(static_cast<std::uint32_t>(id)) != nullptr; ++i) sleep_sec(1);
    EXPECT_EQ(search_qni_id(static_cast<std::uint32_t>(id)), nullptr);
  }));
}

TEST(Session, ReplyInAnotherCodeSetIsFramedBySwitches) {
  ASSERT_TRUE(in_task([] {
    Peer peer;
    int id = open_session(peer);
    ASSERT_GT(id, 0);
    qn_interpreter* qni = search_qni_id(static_cast<std::uint32_t>(id));
    ASSERT_NE(qni, nullptr);
    s_set_cm(qni->output, &ascii_cm);
    // A text with the euro sign, which ASCII cannot carry.
    peer.write("(list \"&#8364;5\")\n");
    char before[32];
    std::snprintf(before, sizeof before, "&cx%x;", static_cast<unsigned>(utf8_cm.lccode));
    char after[32];
    std::snprintf(after, sizeof after, "&cx%x;", static_cast<unsigned>(ascii_cm.lccode));
    EXPECT_EQ(next_line(peer), before);
    EXPECT_EQ(next_line(peer), "<Result> 1 (\"\xe2\x82\xac" "5\")</Result>");
    EXPECT_EQ(next_line(peer), after);
    EXPECT_EQ(s_get_cm(qni->output), &ascii_cm);
    // A plain reply needs no switch.
    peer.write("(+ 1 1)\n");
    EXPECT_EQ(next_line(peer), "<Result> 2 2</Result>");
  }));
}

TEST(Session, GarbageAndHalfFormsGetErrorsAndHarmNothingElse) {
  ASSERT_TRUE(in_task([] {
    Peer bad;
    Peer good;
    int bad_id = open_session(bad);
    ASSERT_GT(open_session(good), 0);
    bad.write("</nothing>\n(+ 1\n");
    std::string reply = next_reply(bad);
    EXPECT_EQ(reply.rfind("<Result> 1 ", 0), 0u) << reply;
    EXPECT_NE(reply.find("not correspond"), std::string::npos) << reply;
    bad.close();
    good.write("(+ 20 22)\n");
    EXPECT_EQ(next_line(good), "<Result> 1 42</Result>");
    for (int i = 0; i < 15 && search_qni_id(static_cast<std::uint32_t>(bad_id)) != nullptr; ++i) sleep_sec(1);
    EXPECT_EQ(search_qni_id(static_cast<std::uint32_t>(bad_id)), nullptr);
  }));
}

// A peer's line is bounded by bytes, apart from the longest token: a
// line under the bound is served, a longer one (many small tokens, so no
// token limit is reached) is answered "line too long" and ends that
// session alone.
TEST(Session, PeerLineOverItsBoundEndsOnlyThatSession) {
  ASSERT_TRUE(in_task([] {
    const std::int64_t saved = peer_line_limit();
    set_peer_line_limit(64 * 1024);
    Peer bad;
    Peer good;
    int bad_id = open_session(bad);
    ASSERT_GT(open_session(good), 0);
    std::string fits = "(ListLength (list";
    while (fits.size() < 60 * 1024) fits += " 1";
    bad.write(fits + "))\n");
    EXPECT_EQ(next_line(bad), "<Result> 1 " + std::to_string((fits.size() - 17) / 2) + "</Result>");
    std::string long_line = "(list";
    while (long_line.size() < 1024 * 1024) long_line += " 1";
    bad.write(long_line);
    std::string reply = next_reply(bad);
    EXPECT_NE(reply.find("line too long"), std::string::npos) << reply.substr(0, 200);
    for (int i = 0; i < 15 && search_qni_id(static_cast<std::uint32_t>(bad_id)) != nullptr; ++i) sleep_sec(1);
    EXPECT_EQ(search_qni_id(static_cast<std::uint32_t>(bad_id)), nullptr);
    good.write("(+ 20 22)\n");
    EXPECT_EQ(next_line(good), "<Result> 1 42</Result>");
    set_peer_line_limit(saved);
  }));
}

// What a peer sends runs over the peer environment: the builtins that
// touch files, processes, interpreters or the program's life answer an
// error and change nothing; arithmetic works.
TEST(Session, PeerFormsCannotReachDangerousBuiltins) {
  ASSERT_TRUE(in_task([] {
    char path[] = "/tmp/interp-peer-save-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ::unlink(path);
    Peer peer;
    ASSERT_GT(open_session(peer), 0);
    int before = open_interpreter_count();
    std::string save = std::string("(save \"") + path + "\" 1 2 3 4)\n";
    peer.write(save);
    peer.write("(OpenInterpreter \"accept\" () (Port 9444))\n(Exit)\n(+ 1 2)\n");
    std::string lines[4];
    for (std::string& line : lines) line = next_reply(peer);
    for (int i = 0; i < 3; ++i) EXPECT_NE(lines[i].find("not allowed for a peer"), std::string::npos) << lines[i];
    EXPECT_NE(lines[0].find("save"), std::string::npos);
    EXPECT_NE(lines[1].find("OpenInterpreter"), std::string::npos);
    EXPECT_NE(lines[2].find("Exit"), std::string::npos);
    EXPECT_EQ(lines[3], "<Result> 4 3</Result>");
    EXPECT_NE(access(path, F_OK), 0) << "the peer's save wrote a file";
    EXPECT_EQ(open_interpreter_count(), before);
  }));
}

TEST(Session, PeerCannotEscapeThroughAnEnvironmentValue) {
  ASSERT_TRUE(in_task([] {
    Peer peer;
    qnisp_env* env = nullptr;
    ASSERT_GT(open_session(peer, &env), 0);
    // The local script keeps an environment value where the peer sees it.
    set_env(env, LIT("here"), get_env(Env1));
    peer.write("(here (Exit))\n");
    std::string reply = next_reply(peer);
    EXPECT_NE(reply.find("not allowed for a peer"), std::string::npos) << reply;
  }));
}

// Remote queries through a session: line ranges, early results and the
// peer's LocalEval of the caller's variable.
TEST(Remote, MultiLineRequestOwnsItsLines) {
  ASSERT_TRUE(in_task([] {
    open_self_interpreter(Env1);
    Peer peer;
    int id = open_session(peer);
    ASSERT_GT(id, 0);
    interp_test::LStr text("(list\n1\n2)");
    qn_sexp* delayed = remote_query(static_cast<std::uint32_t>(id), Env1, text, nullptr);
    gc_set(delayed, &gc_qz_sexp);
    remote_delay* q = remote_delay_of(delayed);
    ASSERT_NE(q, nullptr);
    int start = q->start_line;
    EXPECT_EQ(q->end_line, start + 3);
    EXPECT_EQ(next_line(peer), "(list");
    next_line(peer);
    next_line(peer);
    // start+3 lies outside the request; start+2 answers it.
    peer.write("<Result> " + std::to_string(start + 3) + " 1</Result>\n");
    sleep_sec(1);
    EXPECT_EQ(check_delay(delayed, nullptr), 1);
    peer.write("<Result> " + std::to_string(start + 2) + " (1 2)</Result>\n");
    sleep_sec(1);
    // The answer came before anybody evaluated the delay: it is kept.
    EXPECT_EQ(check_delay(delayed, nullptr), 2);
    EXPECT_EQ(interp_test::printed(delayed), "(1 2)");
    close_self_interpreter();
  }));
}

TEST(Remote, TwoRequestsInFlightResolveIndependently) {
  ASSERT_TRUE(in_task([] {
    open_self_interpreter(Env1);
    Peer peer;
    int id = open_session(peer);
    qn_sexp* first = remote_query(static_cast<std::uint32_t>(id), Env1, nullptr, n_get_symbol("a"));
    gc_set(first, &gc_qz_sexp);
    qn_sexp* second = remote_query(static_cast<std::uint32_t>(id), Env1, nullptr, n_get_symbol("b"));
    gc_set(second, &gc_qz_sexp);
    int line_a = remote_delay_of(first)->start_line;
    int line_b = remote_delay_of(second)->start_line;
    peer.write("<Result> " + std::to_string(line_b) + " 20</Result>\n<Result> " + std::to_string(line_a) +
               " 10</Result>\n");
    EXPECT_EQ(interp_test::printed(first), "10");
    EXPECT_EQ(interp_test::printed(second), "20");
    close_self_interpreter();
  }));
}

TEST(Remote, BrokenConnectionFailsPendingQueries) {
  ASSERT_TRUE(in_task([] {
    open_self_interpreter(Env1);
    Peer peer;
    int id = open_session(peer);
    qn_sexp* a = remote_query(static_cast<std::uint32_t>(id), Env1, nullptr, n_get_symbol("a"));
    gc_set(a, &gc_qz_sexp);
    qn_sexp* b = remote_query(static_cast<std::uint32_t>(id), Env1, nullptr, n_get_symbol("b"));
    gc_set(b, &gc_qz_sexp);
    peer.close();
    for (qn_sexp* answer : {a, b}) {
      ASSERT_EQ(get_type(answer), SEXP_ERROR);
      EXPECT_EQ(as_error(answer)->code, kErrStreamAccess);
    }
    close_self_interpreter();
  }));
}

TEST(Remote, PeerLocalEvalSeesTheCallersVariable) {
  ASSERT_TRUE(in_task([] {
    open_self_interpreter(Env1);
    qnisp_env* caller_env = new_env(Env1);
    set_env(caller_env, LIT("secret"), get_integer(42, nullptr));
    Peer peer;
    int id = open_session(peer);
    qn_sexp* delayed = remote_query(static_cast<std::uint32_t>(id), caller_env, nullptr, n_get_symbol("ask"));
    gc_set(delayed, &gc_qz_sexp);
    int line = remote_delay_of(delayed)->start_line;
    EXPECT_EQ(next_line(peer), "^ask");
    std::string n = std::to_string(line);
    peer.write("(LocalEval " + n + " secret)\n(LocalEval " + n + " (save \"/tmp/x\" 1 2 3 4))\n(LocalEval 999 1)\n");
    // Our answers to the peer's call-backs carry the lines they came on.
    EXPECT_EQ(next_line(peer), "<Result> 1 42</Result>");
    std::string refused = next_reply(peer);
    EXPECT_NE(refused.find("not allowed for a peer"), std::string::npos) << refused;
    std::string missing = next_reply(peer);
    EXPECT_NE(missing.find("local evaluation error"), std::string::npos) << missing;
    peer.write("<Result> " + n + " 77</Result>\n");
    EXPECT_EQ(interp_test::printed(delayed), "77");
    close_self_interpreter();
  }));
}

}  // namespace

namespace {

// Text written to a chain stream reaches the target interpreter as
// PrintChain queries, each answered before the next goes.
TEST(Chain, WritesArriveAsPrintChainQueries) {
  ASSERT_TRUE(in_task([] {
    Peer peer;
    int id = open_session(peer);
    ASSERT_GT(id, 0);
    bool flushed = false;
    keldar_test::spawn("chain writer", 3, [id, &flushed] {
      stream* chain = s_open_chain(id, 'o');
      s_printf(chain, "hello");
      s_flush(chain);
      flushed = true;
      s_close(chain);
    });
    std::string request = next_line(peer);
    EXPECT_EQ(request.rfind("(^PrintChain", 0) == 0 || request.rfind("(PrintChain", 0) == 0, true) << request;
    EXPECT_NE(request.find("o"), std::string::npos) << request;
    EXPECT_FALSE(flushed) << "the flush waits for the reply";
    peer.write("<Result> 2 ()</Result>\n");
    for (int i = 0; i < 10 && !flushed; ++i) sleep_sec(1);
    EXPECT_TRUE(flushed);
  }));
}

}  // namespace

namespace {

// The result queue holds its queries weakly: a collection drops a query
// nobody refers to any more, and keeps one somebody holds.
TEST(Remote, CollectionDropsQueriesNobodyHolds) {
  ASSERT_TRUE(in_task([] {
    open_self_interpreter(Env1);
    Peer peer;
    int id = open_session(peer);
    qn_interpreter* qni = search_qni_id(static_cast<std::uint32_t>(id));
    qn_sexp* kept = remote_query(static_cast<std::uint32_t>(id), Env1, nullptr, n_get_symbol("kept"));
    gc_set(kept, &gc_qz_sexp);
    int kept_line = remote_delay_of(kept)->start_line;
    int dropped_line = 0;
    {
      GcScope inner("forgotten query");
      qn_sexp* forgotten = remote_query(static_cast<std::uint32_t>(id), Env1, nullptr, n_get_symbol("gone"));
      dropped_line = remote_delay_of(forgotten)->start_line;
    }
    gc_tick_notin_tick(nullptr, 0);
    int pending = 0;
    for (remote_delay* q = qni->result_queue; q != nullptr; q = q->next_result) ++pending;
    EXPECT_EQ(pending, 1);
    peer.write("<Result> " + std::to_string(dropped_line) + " 1</Result>\n<Result> " + std::to_string(kept_line) +
               " 2</Result>\n");
    EXPECT_EQ(interp_test::printed(kept), "2");
    close_self_interpreter();
  }));
}

}  // namespace

namespace {

// While the evaluator waits for the answer to its own call-back, the
// peer's further requests are served on the waiting task.
TEST(Remote, RequestsAreRelayedWhileACallBackIsAwaited) {
  ASSERT_TRUE(in_task([] {
    Peer peer;
    ASSERT_GT(open_session(peer), 0);
    peer.write("(+ 0 (Local y))\n");
    std::string callback = next_line(peer);
    EXPECT_EQ(callback.rfind("(LocalEval 1 ", 0), 0u) << callback;
    peer.write("(+ 1 1)\n");
    EXPECT_EQ(next_line(peer), "<Result> 2 2</Result>");
    // Our call-back went out on our line 2 (line 1 was the opening).
    peer.write("<Result> 2 5</Result>\n");
    EXPECT_EQ(next_line(peer), "<Result> 1 5</Result>");
  }));
}

}  // namespace
