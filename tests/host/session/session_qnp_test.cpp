// qnp sessions against the test's own data server over loopback: the
// introduction once per agent connection, agents found by suffix, initial
// forms, forms in order, delayed answers, sending again after a broken
// connection, and closing with answers pending.
#include "builtins/session/session_switch.h"
#include "host/interp/interp.h"
#include "host/session/session_qnp.h"
#include "host/session/session_state.h"
#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "tests/host/interp/interp_support.h"
#include "tests/host/session/fake_server.h"

#include <gtest/gtest.h>

using interp_test::eval_text_value;
using interp_test::printed;

namespace {

// The body is a void lambda, so an ASSERT that fails in it leaves the lambda alone: the steps
// after it, such as close_session_qnp, are skipped, while the destructors of Server and Request
// still run.
bool in_task(const std::function<void()>& body, double limit = 120) {
  interp_test::start(true);
  return interp_test::in_task(body, limit);
}

// Parses QN text into the list of its forms.
qn_sexp* forms_of(const std::string& text) { return eval_text_value(Env0, "(quote (" + text + "))"); }

// A parsed URL together with the request that uses it. request.url points at the url member beside
// it, so the object has to stay where it was built. Without an agent name request.agent is null,
// and the agent is then looked for by the suffix of the file name.
struct Request {
  url_t url{};
  qnp_request request;
  Request(qnisp_env* env, const std::string& url_text, const std::string& forms, const char* agent = nullptr) {
    get_url2(&url, to_l_string(std_cm, url_text.c_str()));
    request.env = env;
    request.url = &url;
    request.agent = agent != nullptr ? to_l_string(std_cm, agent) : nullptr;
    request.method = LIT("Get");
    request.forms = forms_of(forms);
  }
  ~Request() { free_url(&url); }
};

// Goes through force, so the task waits here until a delayed answer has its value; a test that
// looks at the delay itself calls remote_session_qnp directly.
std::string answer_of(int session, Request& r) { return printed(force(remote_session_qnp(session, r.request))); }

// The message an error value's detail starts with.
std::string message_of(qn_sexp* error) {
  // A value of another kind comes back as text, so that the failed comparison shows what arrived
  // in place of the error.
  if (raw_type(error) != SEXP_ERROR) return "(not an error) " + printed(error);
  qn_sexp* first = get_el(as_error(error)->detail, 0);
  return raw_type(first) == SEXP_STRING ? text_of(as_string(first)->text) : printed(first);
}

// The data server of one test. The record outlives a test, so it is emptied before the port opens,
// and the notes and introductions counted afterwards are this test's own. Tests declare it first
// in the task, so that it is destroyed after their requests.
struct Server {
  int listener = 0;
  int port = -1;
  Server() {
    fake_server::record().clear();
    port = fake_server::open(&listener);
  }
  ~Server() {
    // The client lets go of every server, closing its agent connections,
    // so that no later test finds this one's connections.
    while (server_count() > 0) remove_server(server_list().front().get());
    close_interpreter(static_cast<std::uint32_t>(listener));
  }
};

// Three requests in one session with two agent names: the first two share the connection of
// "coord" and its one introduction, and the third adds a connection for "mapper".
TEST(QnpSession, IntroducesEachAgentConnectionOnceThenSendsTheForms) {
  ASSERT_TRUE(in_task([] {
    Server server;
    ASSERT_GT(server.port, 0);
    qnisp_env* env = new_env(Env1);
    // Set before the first connection, because the introduction carries this name. It is not tied
    // to a session, so the test empties it again at its end.
    set_setagent_msg("keldar-test");
    int id = open_session_qnp(1);
    Request first(env, fake_server::url(server.port, "/world/"), "(+ 1 2)", "coord");
    EXPECT_EQ(answer_of(id, first), "3");
    Request second(env, fake_server::url(server.port, "/world/"), "(Note \"a\") (Note \"b\") (list 4 5)", "coord");
    // The request's value is that of its last form, (list 4 5); the values of the two notes do not
    // come back. That last form alone is left to be awaited through the delay.
    qn_sexp* delayed = remote_session_qnp(id, second.request);
    EXPECT_EQ(raw_type(delayed), SEXP_DELAY);
    EXPECT_EQ(printed(force(delayed)), "(4 5)");
    // The earlier forms were answered before the last went out, in order.
    EXPECT_EQ(fake_server::record().notes, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(fake_server::record().introductions.size(), 1u);
    // A copy and not a reference, since the introduction of "mapper" further down makes the list
    // grow, which may move its elements.
    const fake_server::Introduction intro = fake_server::record().introductions[0];
    EXPECT_EQ(intro.client, "keldar-test");
    EXPECT_EQ(intro.agent, "coord");
    EXPECT_EQ(intro.user, "user");
    // A second agent has a connection (and introduction) of its own.
    Request other(env, fake_server::url(server.port, "/world/"), "(* 6 7)", "mapper");
    EXPECT_EQ(answer_of(id, other), "42");
    ASSERT_EQ(fake_server::record().introductions.size(), 2u);
    EXPECT_EQ(fake_server::record().introductions[1].agent, "mapper");
    EXPECT_NE(fake_server::record().introductions[1].connection, intro.connection);
    close_session_qnp(id);
    set_setagent_msg("");
  }));
}

// The URL's path is split after its last slash: "/world/japan/tokyo.crd" gives "/world/japan/" and
// "tokyo.crd". The second request names neither server nor port and relies on what the first left
// in the session, so their order matters.
TEST(QnpSession, SessionPathAndResourceAreBoundForTheRequest) {
  ASSERT_TRUE(in_task([] {
    Server server;
    qnisp_env* env = new_env(Env1);
    int id = open_session_qnp(1);
    Request r(env, fake_server::url(server.port, "/world/japan/tokyo.crd"), "1", "coord");
    EXPECT_EQ(answer_of(id, r), "1");
    // Evaluated in the env the request was given, for that is where the two names are bound.
    EXPECT_EQ(printed(eval_text_value(env, "(list SessionPath SessionResource)")), "(\"/world/japan/\" \"tokyo.crd\")");
    // A relative directory composes onto the session's path.
    Request relative(env, "sub/x.crd", "2", "coord");
    EXPECT_EQ(answer_of(id, relative), "2");
    EXPECT_EQ(printed(eval_text_value(env, "(list SessionPath)")), "(\"/world/japan/sub/\")");
    close_session_qnp(id);
  }));
}

// No agent is named here, so the server is asked for one. The name "a.b.crd" has two dots, and the
// question is ".crd", not ".b.crd"; the answer is seen in the agent introduced afterwards.
TEST(QnpSession, TheAgentIsFoundByTheLastSuffixOfTheFileName) {
  ASSERT_TRUE(in_task([] {
    Server server;
    qnisp_env* env = new_env(Env1);
    int id = open_session_qnp(1);
    Request r(env, fake_server::url(server.port, "/world/a.b.crd"), "(+ 2 2)");
    EXPECT_EQ(answer_of(id, r), "4");
    EXPECT_EQ(fake_server::record().prefix_questions, (std::vector<std::string>{".crd"}));
    ASSERT_EQ(fake_server::record().introductions.size(), 1u);
    EXPECT_EQ(fake_server::record().introductions[0].agent, "coord");
    // Known now: a second request asks nothing more.
    Request again(env, fake_server::url(server.port, "/world/b.crd"), "5");
    EXPECT_EQ(answer_of(id, again), "5");
    // The file names differ, "a.b.crd" and "b.crd", so it is the suffix that is remembered and not
    // the name.
    EXPECT_EQ(fake_server::record().prefix_questions.size(), 1u);
    close_session_qnp(id);
  }));
}

// The agent has to be known before a form can go to it, so these errors are the direct result of
// the call. That is why raw_type is looked at without force.
TEST(QnpSession, AgentSearchErrors) {
  ASSERT_TRUE(in_task([] {
    Server server;
    qnisp_env* env = new_env(Env1);
    int id = open_session_qnp(1);
    struct Case {
      const char* path;
      std::uint32_t code;
      const char* message;
    };
    // The messages are compared whole, so the space that ends the first one counts. Both cases
    // share one code, and the text tells a name without a suffix from a suffix the server does not
    // know.
    const Case cases[] = {
        {"/world/nosuffix", kErrAgentSearch, "GET AGENT: invalid prefix (there is no prifix) "},
        {"/world/x.unknown", kErrAgentSearch, "GET AGENT: invalid prefix"},
    };
    for (const Case& c : cases) {
      Request r(env, fake_server::url(server.port, c.path), "1");
      qn_sexp* answer = remote_session_qnp(id, r.request);
      ASSERT_EQ(raw_type(answer), SEXP_ERROR) << c.path << " " << printed(answer);
      EXPECT_EQ(as_error(answer)->code, c.code) << c.path;
      EXPECT_EQ(message_of(answer), c.message) << c.path;
    }
    // A server nobody listens on cannot be asked.
    Request dead(env, "qnp://127.0.0.1:1/world/x.crd", "1");
    // The server of this URL is a new one to the session, so the suffix cannot be looked up
    // without connecting first, and the failed connection is reported as a failed agent search.
    qn_sexp* answer = remote_session_qnp(id, dead.request);
    ASSERT_EQ(raw_type(answer), SEXP_ERROR);
    EXPECT_EQ(message_of(answer), "GET AGENT: cannot connect the server");
    close_session_qnp(id);
  }));
}

TEST(QnpSession, RequestErrors) {
  ASSERT_TRUE(in_task([] {
    Server server;
    qnisp_env* env = new_env(Env1);
    int id = open_session_qnp(1);
    struct Case {
      int session;
      const char* url;
      const char* message;
    };
    // The first case has a well formed URL but an id that was not opened. The second has a good
    // session but no host, and that session has made no earlier request that could supply one.
    const Case cases[] = {
        {id + 1000, "qnp://127.0.0.1:5/a/", "invalid session id"},
        {id, "/no/host/", "invalid URL path 1"},
    };
    for (const Case& c : cases) {
      Request r(env, c.url, "1", "coord");
      qn_sexp* answer = remote_session_qnp(c.session, r.request);
      ASSERT_EQ(raw_type(answer), SEXP_ERROR) << c.url;
      EXPECT_EQ(as_error(answer)->code, kErrSessionInvalid) << c.url;
      EXPECT_EQ(message_of(answer), c.message) << c.url;
    }
    // An error answered by an earlier form ends the request with it.
    Request failing(env, fake_server::url(server.port, "/w/"), "(car 1 2 3) (Note \"never\")", "coord");
    // The failing form is not the last, so its answer is awaited inside the call and the error
    // comes back without a delay. The empty notes show that the form after it was not evaluated.
    qn_sexp* answer = remote_session_qnp(id, failing.request);
    EXPECT_EQ(raw_type(answer), SEXP_ERROR) << printed(answer);
    EXPECT_TRUE(fake_server::record().notes.empty());
    close_session_qnp(id);
  }));
}

TEST(QnpSession, InitialFormGoesOncePerAgentConnectionAndAgainAfterReconnecting) {
  ASSERT_TRUE(in_task([] {
    Server server;
    qnisp_env* env = new_env(Env1);
    int id = open_session_qnp(1);
    // forms_of gives a list of forms, and car takes out the single one that is to be sent.
    qn_sexp* initial = car(forms_of("(Note \"init\")"));
    ASSERT_EQ(set_initial_sexp(id, env, initial), 0);
    // An unknown session is told by the return value -1, not by an error value as
    // remote_session_qnp does.
    EXPECT_EQ(set_initial_sexp(id + 1000, env, nullptr), -1);
    Request r(env, fake_server::url(server.port, "/w/"), "(Note \"one\")", "coord");
    EXPECT_EQ(answer_of(id, r), "^\"noted\"");
    Request r2(env, fake_server::url(server.port, "/w/"), "(Note \"two\")", "coord");
    EXPECT_EQ(answer_of(id, r2), "^\"noted\"");
    // Two requests but one "init", ahead of both: the initial form belongs to the agent connection
    // and goes out after its introduction, before the first request's own forms.
    EXPECT_EQ(fake_server::record().notes, (std::vector<std::string>{"init", "one", "two"}));
    ASSERT_EQ(fake_server::record().introductions.size(), 1u);

    // The server drops the agent's connection between requests: the next
    // request connects again, introduces itself and sends the initial
    // form again before its own.
    close_interpreter(static_cast<std::uint32_t>(fake_server::record().introductions[0].connection));
    // Leaves time for the close to reach the client, so that the next request starts with the
    // connection already gone. The tests below cover one that breaks while an answer is awaited.
    sleep_sec(1);
    Request r3(env, fake_server::url(server.port, "/w/"), "(Note \"three\")", "coord");
    EXPECT_EQ(answer_of(id, r3), "^\"noted\"");
    EXPECT_EQ(fake_server::record().introductions.size(), 2u);
    EXPECT_EQ(fake_server::record().notes, (std::vector<std::string>{"init", "one", "two", "init", "three"}));
    close_session_qnp(id);
  }));
}

// The first evaluation breaks the connection after the delay was handed out. force then connects
// again and sends the form again, which makes two evaluations and two introductions for one
// answer, 9.
TEST(QnpSession, DelayedAnswerSendsAgainWhenTheConnectionBrokeMeanwhile) {
  ASSERT_TRUE(in_task([] {
    Server server;
    qnisp_env* env = new_env(Env1);
    int id = open_session_qnp(1);
    Request r(env, fake_server::url(server.port, "/w/"), "(BreakOnce 9)", "coord");
    qn_sexp* delayed = remote_session_qnp(id, r.request);
    ASSERT_EQ(raw_type(delayed), SEXP_DELAY) << printed(delayed);
    EXPECT_EQ(printed(force(delayed)), "9");
    EXPECT_EQ(fake_server::record().break_calls, 2);
    EXPECT_EQ(fake_server::record().introductions.size(), 2u);
    // Sending again does not count as a further pending answer: one request was counted, and
    // taking its value brings the count back to 0.
    EXPECT_EQ(session_qnp_pending(id), 0);

    // With no retries left the broken connection is the answer.
    fake_server::record().break_calls = 0;
    // With the server's count back at 0 the same form breaks the connection again, and a retry
    // count of 0 allows no second sending.
    Request no_retry(env, fake_server::url(server.port, "/w/"), "(BreakOnce 9)", "coord");
    no_retry.request.retry = 0;
    qn_sexp* answer = force(remote_session_qnp(id, no_retry.request));
    ASSERT_EQ(raw_type(answer), SEXP_ERROR) << printed(answer);
    // Tells a broken connection from an error that the form itself raised, since both arrive as
    // error values.
    EXPECT_TRUE(connection_lost(answer));
    close_session_qnp(id);
  }));
}

// The budget of sending again: twice by default, else one less than the
// caller's retry count; a connection that breaks more often than that is
// the answer.
TEST(QnpSession, SendingAgainStopsWhenTheRetryBudgetIsSpent) {
  struct Case {
    int retry;   // the caller's retry count, -1 for none given
    int breaks;  // how often the server breaks the connection
    bool answered;
    int calls;  // the form's evaluations at the server
  };
  // A form may run as often as its retry count says, but at least once, and three times when none
  // is given. It is answered if breaks is smaller than that. So {3, 2} answers on its third run,
  // {2, 2} has used up both runs, and the counts 1 and 0 give the same single run.
  const Case cases[] = {
      {-1, 2, true, 3}, {-1, 3, false, 3}, {3, 2, true, 3}, {2, 1, true, 2},
      {2, 2, false, 2}, {1, 1, false, 1}, {0, 1, false, 1},
  };
  ASSERT_TRUE(in_task([&] {
    Server server;
    qnisp_env* env = new_env(Env1);
    int id = open_session_qnp(1);
    for (const Case& c : cases) {
      SCOPED_TRACE("retry " + std::to_string(c.retry) + ", breaks " + std::to_string(c.breaks));
      // The rows share one session and agent, so the server's count has to start afresh for each.
      // A row that ends with a lost connection also leaves the next one to connect again.
      fake_server::record().break_calls = 0;
      Request r(env, fake_server::url(server.port, "/w/"), "(BreakTimes " + std::to_string(c.breaks) + " 9)", "coord");
      // The table's -1 is not passed on: the field is left untouched, so that the request's own
      // default is what gets tested.
      if (c.retry >= 0) r.request.retry = c.retry;
      qn_sexp* answer = force(remote_session_qnp(id, r.request));
      if (c.answered) {
        EXPECT_EQ(printed(answer), "9");
      } else {
        ASSERT_EQ(raw_type(answer), SEXP_ERROR) << printed(answer);
        EXPECT_TRUE(connection_lost(answer));
      }
      EXPECT_EQ(fake_server::record().break_calls, c.calls);
      EXPECT_EQ(session_qnp_pending(id), 0);
    }
    close_session_qnp(id);
  }));
}

// close_session_qnp is called with one answer outstanding, so the session stays in place but takes
// no new requests. Taking that answer is what ends it; there is no second call to close.
TEST(QnpSession, ClosedSessionLivesUntilItsPendingAnswersAreTaken) {
  ASSERT_TRUE(in_task([] {
    Server server;
    qnisp_env* env = new_env(Env1);
    int id = open_session_qnp(1);
    Request r(env, fake_server::url(server.port, "/w/"), "(Slow 11)", "coord");
    qn_sexp* delayed = remote_session_qnp(id, r.request);
    ASSERT_EQ(raw_type(delayed), SEXP_DELAY);
    EXPECT_EQ(session_qnp_pending(id), 1);
    close_session_qnp(id);
    EXPECT_TRUE(session_qnp_exists(id));
    // A new request on the closing session is refused.
    Request later(env, fake_server::url(server.port, "/w/"), "1", "coord");
    qn_sexp* refused = remote_session_qnp(id, later.request);
    ASSERT_EQ(raw_type(refused), SEXP_ERROR);
    // The "(closed)" sets a session that still waits for answers apart from an id that is not
    // known, whose message in RequestErrors lacks it.
    EXPECT_EQ(message_of(refused), "invalid session id (closed)");
    EXPECT_EQ(printed(force(delayed)), "11");
    EXPECT_FALSE(session_qnp_exists(id));
  }));
}

// Both requests are made before either answer is taken. The single introduction shows that the
// agent connection belongs to the server and not to a session.
TEST(QnpSession, TwoSessionsToOneServerShareItsAgents) {
  ASSERT_TRUE(in_task([] {
    Server server;
    qnisp_env* env = new_env(Env1);
    int a = open_session_qnp(1);
    int b = open_session_qnp(1);
    Request ra(env, fake_server::url(server.port, "/w/"), "(Slow 1)", "coord");
    Request rb(env, fake_server::url(server.port, "/w/"), "(Slow 2)", "coord");
    qn_sexp* da = remote_session_qnp(a, ra.request);
    qn_sexp* db = remote_session_qnp(b, rb.request);
    // C++ leaves open which force runs first, so each delay has to yield its own answer in either
    // order.
    EXPECT_EQ(printed(list(force(da), force(db))), "(1 2)");
    EXPECT_EQ(fake_server::record().introductions.size(), 1u);
    close_session_qnp(a);
    close_session_qnp(b);
  }));
}

TEST(QnpSession, SwitchAndBuiltinReachTheServer) {
  ASSERT_TRUE(in_task([] {
    Server server;
    qnisp_env* env = new_env(Env1);
    // The port changes from run to run, so the URL is bound to a name that the QN text below can
    // use.
    set_env(env, LIT("where"), n_get_string(fake_server::url(server.port, "/world/x.crd").c_str()));
    // The value is that of the last form. ses stays defined in env, and the later evaluations go
    // on with the same session.
    qn_sexp* answer = eval_text_value(env, "(define ses (OpenSession)) (RemoteSession ses (URL where) (+ 1 2))");
    EXPECT_EQ(printed(answer), "3");
    // With the agent named and a command.
    answer = eval_text_value(env, "(RemoteSession ses (URL where) (Agent \"mapper\") (Command \"Put\") (list 7))");
    EXPECT_EQ(printed(answer), "(7)");
    EXPECT_EQ(fake_server::record().introductions.back().agent, "mapper");
    // force comes before the type is looked at, because RemoteSession can hand back a delay, which
    // raw_type would report in place of the error.
    answer = force(eval_text_value(env, "(RemoteSession ses (URL \"ftp://127.0.0.1/x\") 1)"));
    ASSERT_EQ(raw_type(answer), SEXP_ERROR);
    EXPECT_EQ(message_of(answer), "invalid session protocol");
    eval_text_value(env, "(CloseSession ses)");
  }));
}

}  // namespace

namespace {

// What only the session keeps must live through collections; a delayed
// answer nobody keeps is let go and uncounted.
TEST(QnpSession, CollectionsKeepInitialFormsAndLetDroppedAnswersGo) {
  ASSERT_TRUE(in_task([] {
    Server server;
    qnisp_env* env = new_env(Env1);
    int id = open_session_qnp(1);
    {
      // The scope ends the test's own hold on the form, so that during the collections below the
      // session is what has to keep it alive.
      GcScope inner("initial form");
      ASSERT_EQ(set_initial_sexp(id, env, car(forms_of("(Note \"kept through collections\")"))), 0);
    }
    gc_tick_notin_tick(nullptr, 0);
    // New strings take up blocks the first collection freed. Had the form been among them, its
    // text would be overwritten and the first note compared below would differ.
    for (int i = 0; i < 2000; ++i) n_get_string("garbage to reuse the freed blocks");
    gc_tick_notin_tick(nullptr, 0);
    Request r(env, fake_server::url(server.port, "/w/"), "(Note \"after\")", "coord");
    EXPECT_EQ(answer_of(id, r), "^\"noted\"");
    EXPECT_EQ(fake_server::record().notes, (std::vector<std::string>{"kept through collections", "after"}));

    {
      // The delay is dropped unforced when this scope ends, which leaves nobody to take the
      // answer.
      GcScope inner("dropped answer");
      Request slow(env, fake_server::url(server.port, "/w/"), "(Slow 1)", "coord");
      qn_sexp* delayed = remote_session_qnp(id, slow.request);
      EXPECT_EQ(raw_type(delayed), SEXP_DELAY);
    }
    // Dropping the value changes nothing by itself: it is still counted until a collection finds
    // it, and for that reason the close below leaves the session in place.
    EXPECT_EQ(session_qnp_pending(id), 1);
    close_session_qnp(id);
    EXPECT_TRUE(session_qnp_exists(id));
    gc_tick_notin_tick(nullptr, 0);
    EXPECT_EQ(session_qnp_pending(id), 0);
    // The count is 0 already, but the server takes a second over (Slow 1). Two seconds outlast
    // that, and the closed session must be gone by then.
    sleep_sec(2);
    EXPECT_FALSE(session_qnp_exists(id));
  }));
}

}  // namespace

namespace {

// RemoteSession answers at once; of the requests to one server waiting
// together the newest goes out first, and each value resolves when its
// reply is there.
TEST(QnpSession, RemoteSessionRequestsWaitingTogetherGoNewestFirst) {
  // Here the requests are made by the RemoteSession builtin, not by remote_session_qnp, and they
  // queue up until something waits for one of their values.
  ASSERT_TRUE(in_task([] {
    Server server;
    qnisp_env* env = new_env(Env1);
    set_env(env, LIT("where"), n_get_string(fake_server::url(server.port, "/w/").c_str()));
    eval_text_value(env, "(define ses (OpenSession))");
    qn_sexp* answers = eval_text_value(env,
                                       "(list (RemoteSession ses (URL where) (Agent \"coord\") (Note \"a\"))"
                                       "      (RemoteSession ses (URL where) (Agent \"coord\") (Note \"b\"))"
                                       "      (RemoteSession ses (URL where) (Agent \"coord\") (Note \"c\")))");
    ASSERT_EQ(list_length(answers), 3);
    // Looked at before anything waits: a call that blocks between the evaluation and the check of
    // the notes could let the requests go out early.
    EXPECT_EQ(raw_type(get_el(answers, 0)), SEXP_DELAY);
    EXPECT_TRUE(fake_server::record().notes.empty());
    // Printing waits for the delayed elements, so it has to come before the notes are compared.
    // The three values are alike and say nothing about order; the notes do, with "c" first though
    // its call was written last.
    EXPECT_EQ(printed(answers), "(\"noted\" \"noted\" \"noted\")");
    EXPECT_EQ(fake_server::record().notes, (std::vector<std::string>{"c", "b", "a"}));
    eval_text_value(env, "(CloseSession ses)");
  }));
}

}  // namespace
