// (MPRouting [trigger="on"] P S): the route between two coordinate URLs
// through the catalogue's routing table, as URL strings from P to S
// (P, map, coordinate, ..., S), P and S as given and the steps between
// written with P's scheme, host and port. No route: an error value, which the client counts as a failed
// query.
#include "builtins/registry/support.h"
#include "server/connection_state.h"
#include "server/data_server.h"
#include "server/server_builtins.h"
#include "server/texts.h"

namespace {

QN_NATIVE(sv_MPRouting) {
  ActiveRequest request;
  log_request("MPRouting", 1, std::string(), form);
  reply_delay();
  std::string from;
  std::string to;
  if (!string_value_text(item(form, 1), &from) || !string_value_text(item(form, 2), &to))
    return server_error(form, kErrTypeMismatch, "MPRouting", "type missmatch");
  if (from.size() > kMaxRouteUrl || to.size() > kMaxRouteUrl)
    return server_error(form, kErrInvalidParameter, "MPRouting", "too large", "URL");
  data_server* server = the_data_server();
  if (server == nullptr) return server_error(form, kErrInvalidParameter, "MPRouting", "no routing table");
  split_url a = split_route_url(from);
  split_url b = split_route_url(to);
  std::vector<std::string> path = server->routes.find(a.path, b.path);
  if (path.empty()) return server_error(form, kErrInvalidParameter, "MPRouting", "no route", a.path + " " + b.path);
  // The two ends as the caller wrote them; the steps between on P's
  // server.
  qn_sexp* head = nullptr;
  for (std::size_t i = path.size(); i-- > 0;) {
    const std::string& url = i == 0 ? from : i + 1 == path.size() ? to : a.origin + path[i];
    head = cons(utf8_string(url), head);
  }
  return head;
}

}  // namespace

void register_routing_builtins(qnisp_env* env) {
  register_native(env, "MPRouting", &sv_MPRouting, 1, nullptr, 3, 3);
}
