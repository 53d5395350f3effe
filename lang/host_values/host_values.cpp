/*
 * Turns host records into language lists and copies URL records text by text. The list builders
 * nest calls to list and cons and hand their result to the scope's keep as the last step. The
 * proxy setting is first copied into a local record, which is read while the list is built and
 * released afterwards.
 */
#include "lang/host_values/host_values.h"

#include "host/proxy.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"

#include <vector>

namespace {

qn_sexp* mode_name(std::int32_t mode) {
  // A mode outside 0 to 8, or one whose table entry is null, gives the empty string.
  const char* name = mode >= 0 && mode < 9 ? type_chr[mode] : nullptr;
  return n_get_string(name != nullptr ? name : "");
}

}  // namespace

qn_sexp* qz_point_to_qn(const float point[2]) {
  GcScope scope("qz_point_to_qn");
  return scope.keep(list(get_floating(point[0], nullptr), get_floating(point[1], nullptr)));
}

qn_sexp* qz_rect_to_qn(const float rect[4]) {
  GcScope scope("qz_rect_to_qn");
  return scope.keep(list(qz_point_to_qn(rect), qz_point_to_qn(rect + 2)));
}

qn_sexp* get_proxyinfo() {
  proxy_setting setting{};
  copy_proxy_setting(&setting);
  GcScope scope("get_proxyinfo");
  // Built back to front: the exceptions, then the head.
  std::vector<const server_node*> nodes;
  // The chain only links forward while cons adds at the front, so the nodes are gathered and then
  // walked backwards: for a, b the list grows as (b), then (a b).
  for (const server_node* e = setting.exceptions; e != nullptr; e = e->next) nodes.push_back(e);
  qn_sexp* exceptions = nullptr;
  for (auto e = nodes.rbegin(); e != nodes.rend(); ++e) {
    exceptions =
        cons(list(n_get_symbol("server"), mode_name((*e)->mode), n_get_string((*e)->host)), exceptions);
  }
  qn_sexp* tail = exceptions;
  // Only this mode puts host and port before the exceptions.
  if (setting.mode == kHTTPProxy) {
    tail = cons(n_get_string(setting.proxy_host != nullptr ? setting.proxy_host : ""),
                cons(get_integer(setting.proxy_port, nullptr), tail));
  }
  qn_sexp* result = cons(n_get_symbol("proxyinfo"), cons(mode_name(setting.mode), tail));
  // The gathered nodes belong to the setting, so it is released only after the last of them has
  // been read.
  free_proxy_setting(&setting);
  return scope.keep(result);
}

void mcopy_url(url_t* destination, const url_t* source) {
  destination->scheme = ll_copy_mstr(source->scheme);
  destination->host = ll_copy_mstr(source->host);
  destination->port = source->port;
  destination->server = ll_copy_mstr(source->server);
  destination->directory = ll_copy_mstr(source->directory);
  destination->file = ll_copy_mstr(source->file);
  destination->query = ll_copy_mstr(source->query);
  destination->fragment = ll_copy_mstr(source->fragment);
  destination->extra1 = ll_copy_mstr(source->extra1);
  destination->extra2 = ll_copy_mstr(source->extra2);
}
