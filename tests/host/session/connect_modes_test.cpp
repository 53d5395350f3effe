// A script's own connect interpreter reaches its host as the proxy
// setting says: over the QNoHTTP transport in the version the server is
// known to speak, or by a plain connection, and carries forms and a 10 MB
// raw value either way; a connect mode that names no way of connecting is
// refused as a set-up failure.
#include "host/interp/interp.h"
#include "host/interp/remote.h"
#include "host/proxy.h"
#include "host/qnohttp/client_v2.h"
#include "host/qnohttp/server.h"
#include "host/session/session_state.h"
#include "lang/builtin/support.h"
#include "runtime/scheduler/task.h"
#include "tests/host/interp/interp_support.h"
#include "tests/host/session/fake_server.h"

#include <gtest/gtest.h>

using interp_test::eval_text_value;
using interp_test::printed;

namespace {

bool in_task(const std::function<void()>& body, double limit = 60) {
  interp_test::start(true);
  return interp_test::in_task(body, limit);
}

// "127.1" is a loopback address the proxy setting is not bypassed for.
constexpr const char* kHost = "127.1";

struct Counts {
  int v1 = QoH_entry_count();
  int v2 = QoH_entry2_count();
};

TEST(ConnectModes, AConnectInterpreterGoesTheWayTheProxySettingSays) {
  struct Case {
    const char* name;
    std::int32_t proxy_mode;
    int known_version;  // what the client knows of the server beforehand (0: to be probed)
    int v1_sessions, v2_sessions;  // transport sessions the connection opens
  };
  const Case cases[] = {
      {"transport, server probed", kQNoHTTP, 0, 0, 1},
      {"transport, version 1 server", kQNoHTTP, 1, 1, 0},
      {"direct", kNoProxy, 0, 0, 0},
  };
  std::string bytes(10 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  ASSERT_TRUE(in_task([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      int listener = 0;
      int port = fake_server::open(&listener);
      ASSERT_GT(port, 0);
      if (c.known_version != 0) set_QNoHTTP_server_version(kHost, static_cast<std::uint16_t>(port), c.known_version);
      ASSERT_EQ(set_proxy(c.proxy_mode, nullptr, 0), 0);
      Counts before;
      qnisp_env* env = new_env(Env1);
      qn_sexp* id = eval_text_value(env, "(OpenInterpreter \"connect\" () (HostName \"" + std::string(kHost) +
                                             "\") (Port " + std::to_string(port) + "))");
      ASSERT_EQ(get_type(id), SEXP_INTEGER) << printed(id);
      std::string remote = "(Remote " + printed(id) + " ";
      EXPECT_EQ(printed(force(eval_text_value(env, remote + "(+ 1 2))"))), "3");
      EXPECT_EQ(printed(force(eval_text_value(env, remote + "(list 4 (* 5 6)))"))), "(4 30)");
      // A 10 MB raw value goes and comes back byte for byte.
      qn_sexp* raw = get_raw(bytes.data(), static_cast<std::int32_t>(bytes.size()));
      qn_sexp* back = force(remote_query(static_cast<std::uint32_t>(as_integer(id)->value), env, nullptr,
                                         List(n_get_symbol("quote"), raw, kListEnd)));
      ASSERT_EQ(get_type(back), SEXP_RAW) << printed(back).substr(0, 200);
      ASSERT_EQ(as_raw(back)->length, static_cast<std::int32_t>(bytes.size()));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(as_raw(back)->data), bytes.size()), bytes);
      EXPECT_EQ(QoH_entry_count() - before.v1, c.v1_sessions);
      EXPECT_EQ(QoH_entry2_count() - before.v2, c.v2_sessions);
      close_interpreter(static_cast<std::uint32_t>(as_integer(id)->value));
      // A version 2 session ends with its connection (a version 1 one
      // when the server's housekeeping finds it idle).
      for (int i = 0; i < 20 && QoH_entry2_count() > before.v2; ++i) sleep_sec(1);
      EXPECT_EQ(QoH_entry2_count(), before.v2);
      close_interpreter(static_cast<std::uint32_t>(listener));
    }
    set_proxy(kNoProxy, nullptr, 0);
  }));
}

TEST(ConnectModes, ModesWithoutAWayToConnectAreRefused) {
  struct Case {
    const char* name;
    std::uint8_t mode;
    int answer;
  };
  const Case cases[] = {
      {"through a proxy the setting does not name", kConnectProxy, kSetupNoPermission},
      {"a mode of no connection", kConnectUnsupported, kSetupInvalid},
      {"no mode at all", 0, kSetupInvalid},
  };
  ASSERT_TRUE(in_task([&] {
    int listener = 0;
    int port = fake_server::open(&listener);
    ASSERT_GT(port, 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      qn_interpreter* qni = new_qn_interpreter();
      qni->kind = kKindConnect;
      qni->env = Env0;
      qni->host_name = kHost;
      qni->port = port;
      qni->connect_mode = c.mode;
      EXPECT_EQ(setup_i(qni), c.answer);
    }
    close_interpreter(static_cast<std::uint32_t>(listener));
  }));
}

}  // namespace
