// Closing every interpreter at once (Exit) while a RemoteSession request
// is still on its way waits for the request's answer, which arrives,
// before the connections close.
#include "builtins/session/remote_session_queue.h"
#include "builtins/session/session_switch.h"
#include "host/interp/interp.h"
#include "host/interp/remote.h"
#include "host/session/session_state.h"
#include "lang/builtin/support.h"
#include "tests/host/interp/interp_support.h"
#include "tests/host/session/fake_server.h"

#include <gtest/gtest.h>

using interp_test::eval_text_value;
using interp_test::printed;

namespace {

TEST(CloseAll, WaitsForPendingRemoteSessionRequestsThenClosesEverything) {
  interp_test::start(true);
  ASSERT_TRUE(interp_test::in_task([] {
    int listener = 0;
    int port = fake_server::open(&listener);
    ASSERT_GT(port, 0);
    qnisp_env* env = new_env(Env1);
    int session = open_session(1);
    url_t url{};
    get_url2(&url, to_l_string(std_cm, fake_server::url(port, "/world/").c_str()));
    // The server takes a second over each (Slow n).
    qn_sexp* forms = eval_text_value(Env0, "(quote ((Slow 7)))");
    qn_sexp* answer = queue_remote_session(env, session, &url, LIT("coord"), nullptr, LIT("Get"), forms, nullptr);
    gc_set_nl(answer, &gc_qz_sexp);
    free_url(&url);
    ASSERT_EQ(remote_session_requests_pending(), 1);
    close_all_interpreter();
    // The request was answered before anything closed ...
    EXPECT_EQ(remote_session_requests_pending(), 0);
    d_sexp* record = search_d_sexp(answer);
    ASSERT_NE(record, nullptr);
    EXPECT_NE(record->ready, 0u);
    EXPECT_EQ(printed(force(answer)), "7");
    // ... and then everything was: the listener is gone.
    wait_stop_interpreter(static_cast<std::uint32_t>(listener));
    qn_interpreter* closed = search_qni_id(static_cast<std::uint32_t>(listener));
    EXPECT_TRUE(closed == nullptr || closed->state == kStateClosed);
    close_session(session);
    // Later tests of this process need a main interpreter again.
    reset_main_interpreter_for_tests();
    interp_test::install_main_interpreter();
  }));
}

}  // namespace
