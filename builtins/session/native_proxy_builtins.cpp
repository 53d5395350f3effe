// GetNativeProxy and SetNativeProxy (the native proxy that relays qnp
// requests), IgnoreDelay (dropping or pairing delayed values) and
// SessionEnvironment (the form a session sends each agent connection
// once).
#include "builtins/registry/support.h"
#include "builtins/session/host_names.h"
#include "builtins/session/registrars.h"
#include "builtins/session/session_switch.h"
#include "host/session/native_proxy.h"
#include "lang/reader/read.h"
#include "runtime/url/url.h"

#include <string>

namespace {

// Each type has its own nonzero value, which leaves 0 free for type_named to report a missing or
// unknown type.
enum : int { kTypeNoProxy = 1, kTypeQNoHTTP = 2, kTypeHTTPProxy = 4, kTypeNativeProxy = 8 };

qn_sexp* native_error(qn_sexp* form, qn_sexp* detail) {
  return error_at(form, kErrSessionInvalid, "SetNativeProxy", detail);
}

// Answers 0 for a null name as well as for an unknown word, so SetNativeProxy needs only one test
// to refuse both before it reads other attributes.
int type_named(const l_char* name) {
  if (name == nullptr) return 0;
  if (text_is(name, "NoProxy")) return kTypeNoProxy;
  if (text_is(name, "HTTPProxy")) return kTypeHTTPProxy;
  if (text_is(name, "NativeProxy")) return kTypeNativeProxy;
  if (text_is(name, "QNoHTTP")) return kTypeQNoHTTP;
  return 0;
}

// Accepts one to five decimal digits worth 1 to 65535, and leaves *port unwritten otherwise. The
// length limit holds value to 99999 at most, so the int cannot overflow; "65536" passes the digit
// tests and is refused by the range test.
bool port_of(const l_char* text, int* port) {
  std::string digits = text != nullptr ? n_string(std_cm, text) : "";
  if (digits.empty() || digits.size() > 5) return false;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value <= 0 || value > 65535) return false;
  *port = value;
  return true;
}

}  // namespace

QN_NATIVE(qn_GetNativeProxy) { return get_native_proxyinfo(); }

QN_NATIVE(qn_SetNativeProxy) {
  qn_sexp* head = car(form);
  const l_char* type_text = get_symbol_field(head, LIT("type"));
  int type = type_named(type_text);
  if (type == 0) return native_error(form, n_get_string("invalid proxy type"));
  qn_sexp* wrong_type = List(n_get_string("invalid proxy type"), get_string(type_text), kListEnd);

  // A direct attribute decides the whole call: the hosts are added and the function returns, so
  // server and port are not read even when they are given.
  if (const l_char* direct = get_symbol_field(head, LIT("direct"))) {
    if (type != kTypeNoProxy && type != kTypeQNoHTTP) return native_error(form, wrong_type);
    std::vector<std::string> hosts = host_names(direct);
    if (hosts.empty()) return native_error(form, n_get_string("invalid direct parameter"));
    for (const std::string& host : hosts) set_native_proxy_direct_access(host);
    return nullptr;
  }
  if (type != kTypeNoProxy && type != kTypeNativeProxy) return native_error(form, wrong_type);
  const l_char* server = get_symbol_field(head, LIT("server"));
  // Without a server attribute null is passed on, whichever of the two remaining types was named.
  if (server == nullptr) {
    set_native_proxy(nullptr);
    return nullptr;
  }
  std::vector<std::string> names = host_names(server);
  if (names.empty()) return native_error(form, n_get_string("proxy server is required"));
  int port = 0;
  if (!port_of(get_symbol_field(head, LIT("port")), &port))
    return native_error(form, n_get_string("proxy server port is required"));
  url_t url{};
  std::string text = "qnp://" + names.front() + ":" + std::to_string(port) + "/";
  if (get_url2(&url, to_l_string(std_cm, text.c_str())) < 0) {
    // The url stays this function's to release, here on failure and again after set_native_proxy
    // has been called with it.
    free_url(&url);
    return native_error(form, List(n_get_string("invalid proxy server"), n_get_string(names.front().c_str()), kListEnd));
  }
  set_native_proxy(&url);
  free_url(&url);
  return nullptr;
}

// (IgnoreDelay e): e's value is dropped without waiting for it.
// (IgnoreDelay e1 e2): the pair of e1's value and e2's, waited for.
QN_NATIVE(qn_IgnoreDelay) {
  qn_sexp* first = eval_kept(env, item(form, 1));
  if (is_error(first)) return first;
  if (argument_count(form) == 1) return nullptr;
  // A nil first value ends the call here, so e2 is not evaluated at all.
  if (get_type(first) == SEXP_NULL) return nullptr;
  qn_sexp* second = eval_kept(env, item(form, 2));
  // Realizing comes before the error test, so an error that a delayed value delivers late is
  // returned instead of ending up inside the pair.
  second = realize_sexp(second);
  if (is_error(second)) return second;
  return cons(first, second);
}

// (SessionEnvironment session form): the form the session sends once to
// each agent connection before its requests (nil clears it). The session
// is one of OpenSession's; its qnp side is opened when it has none yet.
QN_NATIVE(qn_SessionEnvironment) {
  qn_sexp* id = item(form, 1);
  if (is_error(id)) return id;
  if (get_type(id) != SEXP_INTEGER)
    return error_at(form, kErrTypeMismatch, "SessionEnvironment", n_get_string("type missmatch"));
  qn_sexp* initial = item(form, 2);
  if (is_error(initial)) return initial;
  // qnp_session_of answers 0 for an unknown session id and for a qnp side that could not be
  // opened, so the test for a positive handle covers both before set_initial_sexp is tried.
  int qnp = qnp_session_of(static_cast<int>(as_integer(id)->value));
  if (qnp <= 0 || set_initial_sexp(qnp, env, initial) != 0)
    return error_at(form, 0x80040217, "SetAessionEnv", get_integer(-1, nullptr));
  return nullptr;
}

// Both proxy registrars call init_native_proxy, so it runs twice when both are used and has to
// tolerate the repeat.
void init_GetNativeProxy(qnisp_env* env) {
  init_native_proxy();
  register_native(env, "GetNativeProxy", &qn_GetNativeProxy, 1, nullptr, 1, 1);
}
void init_SetNativeProxy(qnisp_env* env) {
  init_native_proxy();
  register_native(env, "SetNativeProxy", &qn_SetNativeProxy, 1, nullptr, 1, 1);
}
// The limits count the head, so 2 to 3 means one or two arguments.
void init_IgnoreDelay(qnisp_env* env) { register_native(env, "IgnoreDelay", &qn_IgnoreDelay, 0, nullptr, 2, 3); }
void init_SessionEnvironment(qnisp_env* env) {
  register_native(env, "SessionEnvironment", &qn_SessionEnvironment, 1, nullptr, 3, 3);
}
