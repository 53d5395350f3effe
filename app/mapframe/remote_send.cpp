// Building and sending the forms of the remote frame protocol.
#include "app/mapframe/remote_protocol.h"

#include "builtins/session/session_switch.h"
#include "host/stream.h"
#include "lang/builtin/support.h"
#include "lang/printer/print.h"
#include "lang/reader/read.h"

#include <cstdio>

namespace {

// The request carries the address of the switch's agent_url, not the text itself, so the switch
// has to outlive the remote_session call.
qn_sexp* session_request(flame_switch* sw, const l_char* method, qn_sexp* forms) {
  qnp_request request;
  request.env = Env0;
  request.url = &sw->agent_url;
  request.agent = LIT("daviri");
  request.user = LIT("user");
  request.method = method;
  request.forms = forms;
  request.retry = 1;
  return remote_session(sw->session, request);
}

switch_request_fn request_hook = &session_request;

// The last flush puts a request on standard output before the agent is waited for, so it can be
// read there even while no reply has come.
void echo(const char* arrow, qn_sexp* value, std::uint32_t flags) {
  stream* out = s_task_stdout();
  s_flush(out);
  ss_printf("%s", arrow);
  print_sexp(out, value, flags);
  ss_printf("\n");
  s_flush(out);
}

}  // namespace

// Null puts session_request back, so send_switch_form can call through the hook without testing
// it.
void set_switch_request_hook(switch_request_fn fn) { request_hook = fn != nullptr ? fn : &session_request; }

qn_sexp* switch_form(const flame_switch* sw, const char* head, bool with_format,
                     std::initializer_list<qn_sexp*> args) {
  qn_sexp* symbol = n_get_symbol(head);
  if (sw != nullptr) {
    char id[16];
    std::snprintf(id, sizeof id, "%d", sw->remote_id);
    set_attribute(symbol, LIT("flame-id"), to_l_string(std_cm, id));
    if (with_format && sw->format != nullptr) set_attribute(symbol, LIT("format"), sw->format);
    if (with_format && sw->quality != nullptr) set_attribute(symbol, LIT("quality"), sw->quality);
  }
  qn_sexp* rest = nullptr;
  // Consing from the last argument back keeps the caller's order: for A and B, rest becomes (B),
  // then (A B).
  for (auto it = args.end(); it != args.begin();) rest = cons(*--it, rest);
  return cons(symbol, rest);
}

qn_sexp* send_switch_form(flame_switch* sw, const char* method, qn_sexp* form) {
  echo(" <- ", form, 0);
  qn_sexp* forms = List(form, kListEnd);
  i_lock_task(view_agent_session_lock);
  qn_sexp* reply = request_hook(sw, to_l_string(std_cm, method), forms);
  // Realized before the unlock, so that whatever work this does on the reply still falls under the
  // session lock.
  reply = realize_sexp(reply);
  i_unlock_task(view_agent_session_lock, "send_switch_form");
  echo(" -> ", reply, kPrintRawShort);
  return reply;
}
