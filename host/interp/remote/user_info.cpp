// User-information forwarding: while the program is itself the client of
// another interpreter (its main interpreter is a connection), a peer's
// (GetUserInfo a1 a2 a3 a4 ...) with a string a4 is answered by that
// upstream interpreter. For a4 "ip" the upstream names the address it
// vouches for first; it must be the host of our own peer, and our site's
// address is put in front, so that the answer carries the chain of hosts
// the request came through.
#include "host/interp/interp_internal.h"
#include "host/interp/remote.h"
#include "host/interp/user_info.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "lang/reader/site.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/net/host_addr.h"
#include "runtime/url/host_compare.h"

namespace {

bool names_symbol(qn_sexp* value, const char* name) {
  if (get_type(value) != SEXP_SYMBOL) return false;
  const l_char* text = as_symbol(value)->name;
  for (; *name != 0; ++name, ++text)
    if (*text != static_cast<unsigned char>(*name)) return false;
  return *text == 0;
}

qn_sexp* nth(qn_sexp* list, int n) {
  for (qn_sexp* cell = list; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr, --n)
    if (n == 0) return as_pair(cell)->car;
  return nullptr;
}

std::int64_t own_site_ip() {
  host_addr address{};
  get_qnlisp_site_ip(&address);
  return static_cast<std::int64_t>((static_cast<std::uint32_t>(address.address[0]) << 24) |
                                   (static_cast<std::uint32_t>(address.address[1]) << 16) |
                                   (static_cast<std::uint32_t>(address.address[2]) << 8) | address.address[3]);
}

// The upstream's first element checked against our peer.
qn_sexp* ip_chain(qn_interpreter* qni, qn_sexp* request, qn_sexp* answer) {
  qn_sexp* first = as_pair(answer)->car;
  if (raw_type(first) == SEXP_ERROR) return first;
  if (get_type(first) != SEXP_INTEGER)
    return error_msg_at(request, kErrUserInfoReturnType, "GetUserInfo", "type missmatch of return value of GetUserInfo");
  host_addr vouched = ha_from_ipv4(static_cast<std::uint32_t>(as_integer(first)->value));
  host_addr peer = ha_from_ipv4(qni->peer_address);
  if (hostcmp(nullptr, &vouched, nullptr, &peer) != 0)
    return error_msg_at(request, kErrUserInfoChain, "GetUserInfo", "permission denied(invalid ip chain)");
  return cons(get_integer(own_site_ip(), nullptr), answer);
}

}  // namespace

bool _get_user_info(qn_interpreter* qni, qn_sexp* request, qn_sexp** reply) {
  if (get_type(request) != SEXP_PAIR || !names_symbol(as_pair(request)->car, "GetUserInfo")) return false;
  int main_id = get_main_interpreter();
  if (main_id <= 0) return false;
  qn_interpreter* upstream = search_qni_id(static_cast<std::uint32_t>(main_id));
  // A request that came from the upstream itself is its own to answer.
  if (upstream == nullptr || upstream == qni || upstream->kind != kKindConnect) return false;
  qn_sexp* kind = nth(request, 4);
  if (get_type(kind) != SEXP_STRING) return false;
  GcScope scope("_get_user_info");
  qn_sexp* answer = remote_query(static_cast<std::uint32_t>(main_id), qni->env, nullptr, request);
  if (answer != nullptr && raw_type(answer) == SEXP_DELAY) answer = realize_sexp(answer);
  gc_set(answer, &gc_qz_sexp);
  const l_char* text = as_string(kind)->text;
  bool ip = text[0] == 'i' && text[1] == 'p' && text[2] == 0;
  if (ip && get_type(answer) == SEXP_PAIR) answer = ip_chain(qni, request, answer);
  *reply = scope.keep(answer);
  return true;
}
