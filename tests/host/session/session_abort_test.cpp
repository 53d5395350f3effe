// Aborting a qnp request whose answer is still awaited: the agent's
// connection is closed, the waiting answer fails with the stream error
// and is not sent again, and the session reaches the server afresh for
// its next request.
#include "host/interp/interp.h"
#include "host/session/session_qnp.h"
#include "host/session/session_state.h"
#include "lang/builtin/support.h"
#include "tests/host/interp/interp_support.h"
#include "tests/host/session/fake_server.h"

#include <gtest/gtest.h>

using interp_test::eval_text_value;
using interp_test::printed;

namespace {

constexpr std::uint32_t kStreamError = 0x80040a12;

bool in_task(const std::function<void()>& body, double limit = 60) {
  interp_test::start(true);
  return interp_test::in_task(body, limit);
}

struct Request {
  url_t url{};
  qnp_request request;
  Request(qnisp_env* env, const std::string& url_text, const std::string& forms) {
    get_url2(&url, to_l_string(std_cm, url_text.c_str()));
    request.env = env;
    request.url = &url;
    request.agent = LIT("coord");
    request.method = LIT("Get");
    request.forms = eval_text_value(Env0, "(quote (" + forms + "))");
  }
  ~Request() { free_url(&url); }
};

TEST(QnpAbort, APendingRequestFailsWithoutBeingSentAgainAndTheSessionGoesOn) {
  ASSERT_TRUE(in_task([] {
    fake_server::record().clear();
    int listener = 0;
    int port = fake_server::open(&listener);
    ASSERT_GT(port, 0);
    qnisp_env* env = new_env(Env1);
    int id = open_session_qnp(1);
    // The server takes a second over (Slow n): the answer is still awaited
    // when the request is aborted.
    Request slow(env, fake_server::url(port, "/world/"), "(Slow 1)");
    qn_sexp* answer = remote_session_qnp(id, slow.request);
    ASSERT_EQ(raw_type(answer), SEXP_DELAY);
    gc_set_nl(answer, &gc_qz_sexp);
    ASSERT_EQ(fake_server::record().introductions.size(), 1u);
    int connection = fake_server::record().introductions[0].connection;
    EXPECT_EQ(aboat_session(answer), 0);
    qn_sexp* failed = force(answer);
    ASSERT_EQ(raw_type(failed), SEXP_ERROR) << printed(failed);
    EXPECT_EQ(as_error(failed)->code, kStreamError);
    // Not sent again: a resend would have made a new connection, with an
    // introduction of its own, and answered 1.
    EXPECT_EQ(fake_server::record().introductions.size(), 1u);
    // The session reaches the server on a new connection for its next
    // request.
    Request next(env, fake_server::url(port, "/world/"), "(+ 2 3)");
    EXPECT_EQ(printed(force(remote_session_qnp(id, next.request))), "5");
    ASSERT_EQ(fake_server::record().introductions.size(), 2u);
    EXPECT_NE(fake_server::record().introductions[1].connection, connection);
    close_session_qnp(id);
    while (server_count() > 0) remove_server(server_list().front().get());
    close_interpreter(static_cast<std::uint32_t>(listener));
  }));
}

TEST(QnpAbort, OnlyAnAwaitedSessionAnswerCanBeAborted) {
  ASSERT_TRUE(in_task([] {
    fake_server::record().clear();
    int listener = 0;
    int port = fake_server::open(&listener);
    ASSERT_GT(port, 0);
    qnisp_env* env = new_env(Env1);
    int id = open_session_qnp(1);
    Request quick(env, fake_server::url(port, "/world/"), "(+ 1 1)");
    qn_sexp* answered = remote_session_qnp(id, quick.request);
    gc_set_nl(answered, &gc_qz_sexp);
    EXPECT_EQ(printed(force(answered)), "2");
    struct Case {
      const char* name;
      qn_sexp* value;
    };
    const Case cases[] = {
        {"no value", nullptr},
        {"an integer", eval_text_value(Env0, "7")},
        {"an answer already taken", answered},
    };
    for (const Case& c : cases) EXPECT_EQ(aboat_session(c.value), -1) << c.name;
    // Nothing was closed: the same connection answers on.
    Request again(env, fake_server::url(port, "/world/"), "(+ 1 2)");
    EXPECT_EQ(printed(force(remote_session_qnp(id, again.request))), "3");
    EXPECT_EQ(fake_server::record().introductions.size(), 1u);
    close_session_qnp(id);
    while (server_count() > 0) remove_server(server_list().front().get());
    close_interpreter(static_cast<std::uint32_t>(listener));
  }));
}

}  // namespace
