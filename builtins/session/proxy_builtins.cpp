// SetProxy and GetProxy: how connections reach servers (directly, by the
// QNoHTTP transport, or by it through an HTTP proxy) and the hosts that
// are reached otherwise.
#include "builtins/registry/support.h"
#include "builtins/session/host_names.h"
#include "builtins/session/registrars.h"
#include "host/proxy.h"
#include "host/qnohttp/client_settings.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

qn_sexp* proxy_error(qn_sexp* form, qn_sexp* detail) { return error_at(form, kErrInvalidParameter, "SetProxy", detail); }

// Answers 0 for no name or an unknown one, which SetProxy refuses before it changes any setting.
int mode_named(const l_char* name) {
  if (name == nullptr) return 0;
  if (text_is(name, "NoProxy")) return kNoProxy;
  if (text_is(name, "QNoHTTP")) return kQNoHTTP;
  if (text_is(name, "HTTPProxy")) return kHTTPProxy;
  if (text_is(name, "NativeProxy")) return kNativeProxy;
  return 0;
}

// Takes up to five digits and accepts 0 and values as high as 99999, so the caller must check the
// range. The text must not be null. On failure *value is left as it was.
bool decimal(const l_char* text, std::int32_t* value) {
  std::string digits = n_string(std_cm, text);
  if (digits.empty() || digits.size() > 5) return false;
  std::int32_t result = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
  }
  *value = result;
  return true;
}

}  // namespace

QN_NATIVE(qn_SetProxy) {
  qn_sexp* head = car(form);
  const l_char* type = get_symbol_field(head, LIT("type"));
  int mode = mode_named(type);
  if (mode == 0) return proxy_error(form, n_get_string("invalid proxy type"));

  if (const l_char* direct = get_symbol_field(head, LIT("direct"))) {
    if (mode != kNoProxy && mode != kQNoHTTP)
      return proxy_error(form, List(n_get_string("invalid proxy type"), get_string(type), kListEnd));
    std::vector<std::string> hosts = host_names(direct);
    if (hosts.empty()) return proxy_error(form, n_get_string("invalid direct parameter"));
    // The mode goes along with each host, so NoProxy and QNoHTTP exceptions can be told apart when
    // GetProxy lists them.
    for (const std::string& host : hosts) set_direct_access(mode, host.c_str());
    return nullptr;
  }

  // The native proxy has no mode of the setting (it is chosen elsewhere),
  // and an HTTP proxy needs its server: both are refused, not recorded.
  if (mode == kNativeProxy) return proxy_error(form, n_get_string("invalid proxy type"));
  std::string server;
  std::int32_t port = 0;
  // A server is optional for NoProxy and QNoHTTP, but once given it must name a host and come with
  // a valid port. Of several names only the first is used.
  if (const l_char* server_text = get_symbol_field(head, LIT("server"))) {
    std::vector<std::string> names = host_names(server_text);
    if (names.empty()) return proxy_error(form, n_get_string("proxy server is required"));
    server = names.front();
    const l_char* port_text = get_symbol_field(head, LIT("port"));
    // The null test has to come first because decimal converts the text straight away. "70000"
    // parses as five digits and is then refused by the range.
    if (port_text == nullptr || !decimal(port_text, &port) || port <= 0 || port > 65535)
      return proxy_error(form, n_get_string("proxy server port is required"));
  }
  if (mode == kHTTPProxy && server.empty()) return proxy_error(form, n_get_string("proxy server is required"));
  // This is reached only after the checks above, so a refused call leaves the keep-alive mode
  // alone. Without the attribute the mode stays as it was, and a word other than "off" selects
  // kQoHKeepAlive.
  if (const l_char* keep_alive = get_symbol_field(head, LIT("keep-alive")))
    http_proxy_keep_alive_mode = text_is(keep_alive, "off") ? 0 : kQoHKeepAlive;
  set_proxy(mode, server.empty() ? nullptr : server.c_str(), port);
  return nullptr;
}

QN_NATIVE(qn_GetProxy) {
  proxy_setting setting{};
  // The answer is built from a private copy of the setting, which has to be released with
  // free_proxy_setting.
  copy_proxy_setting(&setting);
  // Only modes 0 to 8 may index type_chr; a mode outside that range, or one with no name there, is
  // reported as "NoProxy".
  const char* name = setting.mode >= 0 && setting.mode < 9 && type_chr[setting.mode] != nullptr ? type_chr[setting.mode] : "NoProxy";
  qn_sexp* answer;
  if (setting.mode == kHTTPProxy) {
    std::vector<qn_sexp*> items = {n_get_symbol("proxyinfo"), n_get_string(name),
                                   n_get_string(setting.proxy_host != nullptr ? setting.proxy_host : ""),
                                   get_integer(setting.proxy_port, nullptr)};
    // Exceptions are listed for an HTTP proxy alone; in the other modes the answer stops after the
    // mode name. A proxy "relay" on 8080 with the exception "intra" gives proxyinfo, the name,
    // "relay", 8080 and one server list ending in "intra".
    for (server_node* node = setting.exceptions; node != nullptr; node = node->next) {
      const char* mode_name = node->mode >= 0 && node->mode < 9 && type_chr[node->mode] != nullptr ? type_chr[node->mode] : "";
      items.push_back(List(n_get_symbol("server"), n_get_string(mode_name), n_get_string(node->host), kListEnd));
    }
    answer = list_of(items.data(), static_cast<int>(items.size()));
  } else {
    answer = List(n_get_symbol("proxyinfo"), n_get_string(name), kListEnd);
  }
  // The copy is released last because the host strings and exception nodes read above belong to
  // it.
  free_proxy_setting(&setting);
  return answer;
}

void init_SetProxy(qnisp_env* env) {
  // The setting exists before its builtins can be called (the lock is
  // made once; a later start-up call leaves it in place).
  init_proxy();
  register_native(env, "SetProxy", &qn_SetProxy, 1, nullptr, 1, 1);
}
void init_GetProxy(qnisp_env* env) { register_native(env, "GetProxy", &qn_GetProxy, 1, nullptr, 1, 1); }
