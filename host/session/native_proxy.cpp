/*
 * Relays the requests of client sessions through one session of its own to the "qnproxy" agent of
 * a configured proxy. init_native_proxy installs relay as the hook; relay gives null when the
 * proxy does not apply, and otherwise wraps the request's forms in a RemoteSession form. On the
 * proxy, client session k goes by the name rs followed by k, which has to be defined there before
 * it is used. A flag on each client session records that, and pre_proxy_func clears the flags when
 * a new proxy connection has to be introduced.
 */
#include "host/session/native_proxy.h"

#include "host/session/session_state.h"
#include "lang/builtin/support.h"
#include "runtime/memory/d_alloc.h"

#include <algorithm>
#include <vector>

namespace {

// Zero means that no proxy is set; relay and get_native_proxyinfo go by this, not by the URL.
int g_proxy_session = 0;
url_t g_proxy_url{};
// Built at first use, so it does not depend on the order in which static objects of different
// files are initialised.
std::vector<std::string>& direct_hosts() {
  static std::vector<std::string> hosts;
  return hosts;
}

qn_sexp* rs_symbol(int k) { return n_get_symbol(("rs" + std::to_string(k)).c_str()); }

// The forms that set client session k up on the proxy, null when that is
// done, or the error for an unknown session.
qn_sexp* setup_session_proxy(int k, qn_sexp* where) {
  con_session* client = find_session(k);
  if (client == nullptr)
    return error_at(where, kErrSessionInvalid, "RemoteSession",
                    List(n_get_string("invalid session id"), get_integer(k, nullptr), kListEnd));
  if ((client->flags & kSessionProxySetUp) != 0) return nullptr;
  // Set as soon as the forms are built, so the caller has to send what it receives: the next call
  // for this session gives null.
  client->flags |= kSessionProxySetUp;
  qn_sexp* proxy_form = client->hooks.proxy != nullptr ? client->hooks.proxy(client, client->hooks.data) : nullptr;
  // For k = 7 the result is the list of (Define rs7 (OpenSession)), with a type attribute on
  // OpenSession, and the client's own proxy form, which is null without a hook.
  qn_sexp* open = List(replace_attribute(n_get_symbol("OpenSession"), LIT("type"), LIT("optimize")), kListEnd);
  qn_sexp* define = List(n_get_symbol("Define"), rs_symbol(k), open, kListEnd);
  return List(define, proxy_form, kListEnd);
}

// The proxy session's initial forms: a new connection to the proxy's
// agent knows no client session, so every client is set up again, the
// one asking first.
qn_sexp* pre_proxy_func(con_session*, con_agent*, void*, int k) {
  // The asking client's flag must go too: with it still set, setup_session_proxy would return null
  // and the new connection would not learn its name.
  for (auto& s : session_list()) s->flags &= ~kSessionProxySetUp;
  qn_sexp* forms = setup_session_proxy(k, nullptr);
  return raw_type(forms) == SEXP_ERROR ? nullptr : forms;
}

// Address, agent and user are those of the proxy. The request's own values travel inside the form
// that relay builds; only where and retry are carried over from it here.
qnp_request proxy_request(const qnp_request& request, qnisp_env* env, qn_sexp* forms) {
  qnp_request relayed;
  relayed.env = env;
  relayed.url = &g_proxy_url;
  relayed.agent = LIT("qnproxy");
  relayed.user = LIT("user");
  relayed.forms = forms;
  relayed.where = request.where;
  relayed.retry = request.retry;
  return relayed;
}

// True when the proxy's agent connection has had the proxy session's
// initial forms; otherwise the next request's connection sets the client
// up by those forms itself.
bool proxy_connection_introduced() {
  // The first server with the proxy's host and port decides. No such server, no agent on it or no
  // running connection all count as not introduced.
  for (auto& server : server_list()) {
    if (_cmp(server->url.host, g_proxy_url.host) != 0 || server->url.port != g_proxy_url.port) continue;
    con_agent* agent = find_agent(server.get(), "qnproxy");
    if (agent == nullptr || !connection_running(agent->connection)) return false;
    return std::find(agent->introduced.begin(), agent->introduced.end(), g_proxy_session) != agent->introduced.end();
  }
  return false;
}

qn_sexp* option(const char* name, const l_char* text) {
  return text != nullptr ? List(n_get_symbol(name), get_string(text), kListEnd) : nullptr;
}

qn_sexp* relay(int k, const qnp_request& request) {
  if (g_proxy_session == 0 || request.url == nullptr || request.url->host == nullptr) return nullptr;
  // Hosts listed for direct access bypass the proxy, whichever session asks.
  if (search_direct_server(text_of(request.url->host))) return nullptr;
  GcScope scope("native proxy");
  if (find_session(k) == nullptr)
    return scope.keep(error_at(request.where, kErrSessionInvalid, "RemoteSession",
                               List(n_get_string("invalid session id"), get_integer(k, nullptr), kListEnd)));
  qn_sexp* setup = proxy_connection_introduced() ? setup_session_proxy(k, request.where) : nullptr;
  if (raw_type(setup) == SEXP_ERROR) return scope.keep(setup);
  if (setup != nullptr) {
    // Forced before the request proper goes out, so that the client's name is defined on the proxy
    // by then. An error here ends the relay and is returned as the answer.
    qn_sexp* answer = force(run_request(g_proxy_session, proxy_request(request, Env0, setup), false, k));
    if (raw_type(answer) == SEXP_ERROR) return scope.keep(answer);
  }
  l_char* url_text = get_url_str2(request.url);
  qn_sexp* head[] = {
      n_get_symbol("RemoteSession"),
      rs_symbol(k),
      List(n_get_symbol("URL"), url_text != nullptr ? get_string(url_text) : n_get_string(""), kListEnd),
  };
  // For k = 7 with only a method "GET" set, this grows into (RemoteSession rs7 (URL "...")
  // (Command "GET") ...), with the request's forms at the end. Options whose text is null are left
  // out.
  qn_sexp* form = list_of(head, 3);
  qn_sexp* options[] = {option("Agent", request.agent), option("LoginMode", request.user),
                        option("Command", request.method)};
  for (qn_sexp* o : options)
    if (o != nullptr) form = append(form, list(o));
  form = append(form, request.forms);
  return scope.keep(run_request(g_proxy_session, proxy_request(request, request.env, list(form)), false, k));
}

}  // namespace

// A URL with a host sets or changes the proxy; null or an empty host turns it off. Changing the
// address keeps an existing proxy session and replaces only the URL.
int set_native_proxy(const url_t* url) {
  if (url != nullptr && url->host != nullptr && url->host[0] != 0) {
    if (g_proxy_session == 0 || !session_qnp_exists(g_proxy_session)) {
      g_proxy_session = open_session_qnp(1);
      con_session* session = find_session(g_proxy_session);
      session->hooks = initial_form_hooks{};
      session->hooks.initial = &pre_proxy_func;
    }
    free_url(&g_proxy_url);
    url_t key{};
    // key only borrows its strings, two of them literals, so it must not be given to free_url.
    key.scheme = const_cast<l_char*>(LIT("qnp"));
    key.host = url->host;
    key.port = url->port;
    key.directory = const_cast<l_char*>(LIT("/"));
    copy_url(&g_proxy_url, &key);
    return 0;
  }
  // The direct hosts are not cleared, so they apply again when a proxy is set later.
  if (g_proxy_session != 0) close_session_qnp(g_proxy_session);
  g_proxy_session = 0;
  free_url(&g_proxy_url);
  return 0;
}

// Gives -1 when the host is already listed. Hosts are compared byte for byte, so another spelling
// or letter case is a separate entry.
int set_native_proxy_direct_access(const std::string& host) {
  if (search_direct_server(host)) return -1;
  direct_hosts().push_back(host);
  return 0;
}

bool search_direct_server(const std::string& host) {
  auto& hosts = direct_hosts();
  return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

int native_proxy_session() { return g_proxy_session; }

// With proxy host "p", port 80 and direct host "h" this gives (proxyinfo "NativeProxy" "p" 80
// (server "NoProxy" "h")). Without a proxy the direct hosts are not reported.
qn_sexp* get_native_proxyinfo() {
  GcScope scope("get_native_proxyinfo");
  if (g_proxy_session == 0) return scope.keep(List(n_get_symbol("proxyinfo"), n_get_string("NoProxy"), kListEnd));
  qn_sexp* info = List(n_get_symbol("proxyinfo"), n_get_string("NativeProxy"), get_string(g_proxy_url.host),
                       get_integer(g_proxy_url.port, nullptr), kListEnd);
  for (const std::string& host : direct_hosts())
    info = append(info, list(List(n_get_symbol("server"), n_get_string("NoProxy"), string_value(host), kListEnd)));
  return scope.keep(info);
}

void init_native_proxy() { native_proxy_relay = &relay; }
