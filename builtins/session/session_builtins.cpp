// OpenSession, CloseSession and RemoteSession: scripts reach servers
// through sessions of the session switch.
#include "builtins/registry/support.h"
#include "builtins/session/registrars.h"
#include "builtins/session/remote_session_queue.h"
#include "builtins/session/session_switch.h"
#include "host/interp/interp.h"
#include "runtime/url/url.h"

namespace {

qn_sexp* type_error(qn_sexp* form, const char* site) { return error_at(form, kErrTypeMismatch, site, n_get_string("type missmatch")); }

bool is_option_name(qn_sexp* head) {
  if (get_type(head) != SEXP_SYMBOL) return false;
  const l_char* name = as_symbol(head)->name;
  return text_is(name, "URL") || text_is(name, "Agent") || text_is(name, "LoginMode") || text_is(name, "Command");
}

}  // namespace

QN_NATIVE(qn_OpenSession) { return get_integer(open_session(1), nullptr); }

QN_NATIVE(qn_CloseSession) {
  qn_sexp* id = item(form, 1);
  if (is_error(id)) return id;
  if (get_type(id) != SEXP_INTEGER) return error_at(form, kErrTypeMismatch, "CloseSession", n_get_string("id type missmatch"));
  close_session(static_cast<int>(as_integer(id)->value));
  return nullptr;
}

QN_NATIVE(qn_RemoteSession) {
  qn_sexp* id = eval_kept(env, item(form, 1));
  if (is_error(id)) return id;
  if (get_type(id) != SEXP_INTEGER) return type_error(form, "RemoteSession");

  // Options first, in any order; the first item that is not one starts the
  // body, which is sent as written.
  qn_sexp* url_text = nullptr;
  qn_sexp* agent = nullptr;
  qn_sexp* user = nullptr;
  qn_sexp* command = nullptr;
  qn_sexp* cell = rest_after(form, 1);
  for (; get_type(cell) == SEXP_PAIR; cell = cdr(cell)) {
    qn_sexp* option = car(cell);
    if (get_type(option) != SEXP_PAIR || !is_option_name(car(option))) break;
    if (list_length(option) != 2)
      return error_at(form, kErrFormLength, "RemoteSession", n_get_string("invalid parameter length"));
    qn_sexp* value = eval_kept(env, item(option, 1));
    if (is_error(value)) return value;
    if (get_type(value) != SEXP_STRING) return type_error(form, "RemoteSession");
    const l_char* name = as_symbol(car(option))->name;
    if (text_is(name, "URL")) url_text = value;
    if (text_is(name, "Agent")) agent = value;
    if (text_is(name, "LoginMode")) user = value;
    if (text_is(name, "Command")) command = value;
  }
  for (qn_sexp* rest = cell; get_type(rest) == SEXP_PAIR; rest = cdr(rest))
    if (is_error(car(rest))) return car(rest);

  // With the head's type attribute the body is quoted as that type asks.
  qn_sexp* body = cell;
  if (const l_char* type = get_symbol_field(car(form), LIT("type"))) {
    body = qz_quote_trace(env, cell, type);
    if (is_error(body)) return body;
  }

  url_t url{};
  if (url_text != nullptr && get_url2(&url, as_string(url_text)->text) < 0) {
    free_url(&url);
    return error_at(form, kErrSessionInvalid, "RemoteSession", List(n_get_string("invalid URL"), url_text, kListEnd));
  }
  // The answer is a delayed value at once; the request goes out from the
  // server's worker, after the requests to that server before it.
  qn_sexp* answer = queue_remote_session(env, static_cast<int>(as_integer(id)->value), &url,
                                         agent != nullptr ? as_string(agent)->text : nullptr,
                                         user != nullptr ? as_string(user)->text : nullptr,
                                         command != nullptr ? as_string(command)->text : LIT("Get"), body, form);
  free_url(&url);
  return answer;
}

void init_OpenSession(qnisp_env* env) {
  register_native(env, "OpenSession", &qn_OpenSession, 1, nullptr, 1, 1);
}
void init_CloseSession(qnisp_env* env) { register_native(env, "CloseSession", &qn_CloseSession, 1, nullptr, 2, 2); }
void init_RemoteSession(qnisp_env* env) {
  register_native(env, "RemoteSession", &qn_RemoteSession, 0, nullptr, 2, 255);
  // Exit, or the end of the main interpreter, lets the requests on their
  // way be answered before the connections close.
  set_close_all_wait_hook(&wait_rs_queue);
}
