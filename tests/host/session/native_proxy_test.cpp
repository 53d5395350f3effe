// The native proxy: requests to hosts not listed for direct access go to
// the proxy's "qnproxy" agent as RemoteSession forms of the client
// session's rs name, which a Define sets up first, and again after the
// proxy connection was made anew; listed hosts are reached directly.
#include "host/interp/interp.h"
#include "host/session/native_proxy.h"
#include "host/session/session_qnp.h"
#include "host/session/session_state.h"
#include "lang/builtin/support.h"
#include "tests/host/interp/interp_support.h"
#include "tests/host/session/fake_server.h"
#include "tests/host/session/scripted_peer.h"

#include <gtest/gtest.h>

using interp_test::eval_text_value;
using interp_test::printed;

namespace {

bool in_task(const std::function<void()>& body, double limit = 120) {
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
    request.method = LIT("Get");
    request.forms = eval_text_value(Env0, "(quote (" + forms + "))");
  }
  ~Request() { free_url(&url); }
};

// The lines that are not the connection's own set-up questions.
std::vector<std::string> requests_of(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines)
    if (line.rfind("(GetQNIinfo", 0) != 0) out.push_back(line);
  return out;
}

TEST(NativeProxy, RelaysThroughQnproxyAndSetsTheClientUpAgainAfterReconnecting) {
  ASSERT_TRUE(in_task([] {
    ScriptedPeer proxy;
    int listener = 0;
    fake_server::record().clear();
    int direct_port = fake_server::open(&listener);
    ASSERT_GT(direct_port, 0);
    url_t proxy_url{};
    std::string proxy_text = "qnp://127.0.0.1:" + std::to_string(proxy.port()) + "/";
    get_url2(&proxy_url, to_l_string(std_cm, proxy_text.c_str()));
    ASSERT_EQ(set_native_proxy(&proxy_url), 0);
    free_url(&proxy_url);
    EXPECT_EQ(set_native_proxy_direct_access("localhost"), 0);
    EXPECT_EQ(set_native_proxy_direct_access("localhost"), -1);

    qnisp_env* env = new_env(Env1);
    int k = open_session_qnp(1);
    std::string rs = "rs" + std::to_string(k);
    Request first(env, "qnp://10.9.8.7:7000/world/x.crd", "(+ 1 2)");
    EXPECT_EQ(printed(force(remote_session_qnp(k, first.request))), "1");
    std::vector<std::string> expected = {
        "(SetAgent \"qnproxy\" \"user\")",
        "(Define " + rs + " ([OpenSession type=\"optimize\"]))",
        "(RemoteSession " + rs + " (URL \"qnp://10.9.8.7:7000/world/x.crd\") (Command \"Get\") (+ 1 2))",
    };
    EXPECT_EQ(requests_of(proxy.lines()), expected);

    // Set up already: only the relayed request goes out.
    Request second(env, "qnp://10.9.8.7:7000/world/y.crd", "(list 5)");
    EXPECT_EQ(printed(force(remote_session_qnp(k, second.request))), "1");
    expected.push_back("(RemoteSession " + rs + " (URL \"qnp://10.9.8.7:7000/world/y.crd\") (Command \"Get\") (list 5))");
    EXPECT_EQ(requests_of(proxy.lines()), expected);

    // A second client session on the same proxy connection is set up by
    // its own Define before its first relayed request.
    int k2 = open_session_qnp(1);
    std::string rs2 = "rs" + std::to_string(k2);
    Request other(env, "qnp://10.9.8.7:7000/world/w.crd", "(list 8)");
    EXPECT_EQ(printed(force(remote_session_qnp(k2, other.request))), "1");
    expected.push_back("(Define " + rs2 + " ([OpenSession type=\"optimize\"]))");
    expected.push_back("(RemoteSession " + rs2 + " (URL \"qnp://10.9.8.7:7000/world/w.crd\") (Command \"Get\") (list 8))");
    EXPECT_EQ(requests_of(proxy.lines()), expected);
    close_session_qnp(k2);

    // A listed host is reached directly.
    Request direct(env, "qnp://localhost:" + std::to_string(direct_port) + "/w/", "(* 2 21)");
    direct.request.agent = LIT("coord");
    EXPECT_EQ(printed(force(remote_session_qnp(k, direct.request))), "42");
    EXPECT_EQ(fake_server::record().introductions.size(), 1u);
    EXPECT_EQ(requests_of(proxy.lines()).size(), expected.size());

    // The proxy drops the connection: the next request makes a new one,
    // introduces itself and sets the client session up again first.
    proxy.drop();
    sleep_sec(1);
    Request third(env, "qnp://10.9.8.7:7000/world/z.crd", "(list 6)");
    EXPECT_EQ(printed(force(remote_session_qnp(k, third.request))), "1");
    EXPECT_EQ(proxy.connections(), 2);
    expected.push_back("(SetAgent \"qnproxy\" \"user\")");
    expected.push_back("(Define " + rs + " ([OpenSession type=\"optimize\"]))");
    expected.push_back("(RemoteSession " + rs + " (URL \"qnp://10.9.8.7:7000/world/z.crd\") (Command \"Get\") (list 6))");
    EXPECT_EQ(requests_of(proxy.lines()), expected);

    set_native_proxy(nullptr);
    EXPECT_EQ(native_proxy_session(), 0);
    close_session_qnp(k);
    while (server_count() > 0) remove_server(server_list().front().get());
    close_interpreter(static_cast<std::uint32_t>(listener));
  }));
}

}  // namespace
