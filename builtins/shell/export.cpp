// Export: (Export target="program" type="direct"|"normal" form ...) starts
// the program with its standard input and output on two pipes, makes a
// pipe interpreter on this end and sends it the forms one by one, each
// waited for; the result is the last form's, or the first error. The
// peer's own requests back are evaluated in a new child environment of the
// caller's. The program is started from its name alone, with no shell.
#include "builtins/file/file_text.h"
#include "builtins/file/script_path.h"
#include "builtins/shell/registrars.h"
#include "host/interp/interp.h"
#include "host/interp/remote.h"
#include "host/launch/launcher.h"
#include "host/stream.h"
#include "host/stream_socket.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kErrShellPipe = 0x8004021a;

// Sends one request and waits for the peer's answer.
qn_sexp* ask(std::uint32_t id, qnisp_env* env, const char* text, qn_sexp* form) {
  qn_sexp* answer = remote_query(id, env, text != nullptr ? to_l_string(std_cm, text) : nullptr, form);
  if (answer == nullptr) return error_at(form, kErrShellPipe, "Shell", List(str_value("cannot open the pipe"), kListEnd));
  get_type(answer);  // waits for the answer to arrive
  return answer;
}

// This end's streams over two pipes whose other ends become the child's
// standard input and output; false when any step fails (the child is then
// not started, or its pipes are closed).
bool start_peer(const std::string& target, stream** from_peer, stream** to_peer) {
  int to_child[2];
  int from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0) return false;
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return false;
  }
  std::vector<std::string> argv(1, target);
  // The launcher closes the child's ends whether it starts it or not.
  if (launcher().start_piped(argv, to_child[0], from_child[1]) < 0) {
    close(to_child[1]);
    close(from_child[0]);
    return false;
  }
  *from_peer = s_open_descriptor_connection(from_child[0]);
  *to_peer = s_open_descriptor_connection(to_child[1]);
  if (*from_peer != nullptr && *to_peer != nullptr) return true;
  if (*from_peer != nullptr) s_close(*from_peer);
  if (*to_peer != nullptr) s_close(*to_peer);
  return false;
}

// The pipe interpreter's id, or a negative result.
int open_pipe_interpreter(qnisp_env* env, const std::string& target) {
  stream* from_peer = nullptr;
  stream* to_peer = nullptr;
  if (!start_peer(target, &from_peer, &to_peer)) return -1;
  init_interpreter();
  qn_interpreter* qni = new_qn_interpreter();
  qni->kind = kKindPipe;
  qni->env = env;
  qni->new_environment = 1;
  qni->input = from_peer;
  qni->output = to_peer;
  qni->error = nullptr;
  int id = setup_i(qni);
  if (id < 0) {
    s_close(from_peer);
    s_close(to_peer);
    return id;
  }
  // A helper for one call is never the program's main interpreter, whose
  // closing ends the program's interpreters.
  if (get_main_interpreter() == id) set_main_interpreter(-1);
  return id;
}

// Starts the peer, sends it the forms and closes it; the last result.
qn_sexp* export_forms(qnisp_env* env, qn_sexp* form, const l_char* type, const std::string& target) {
  int id = open_pipe_interpreter(env, target);
  if (id < 0)
    return error_at(form, kErrShellPipe, "Shell",
                    List(str_value("cannot open the pipe"), n_get_integer(id, nullptr), kListEnd));
  auto iid = static_cast<std::uint32_t>(id);
  KeptSlot last;
  last.set(ask(iid, env, "([PrintChain sync=\"entry\"])", nullptr));
  if (!is_error(last.get()) && !get_script_path().empty()) {
    qn_sexp* set_dir = List(n_get_symbol("SetScriptPath"), bytes_value(get_script_path()), kListEnd);
    last.set(ask(iid, env, nullptr, set_dir));
  }
  for (qn_sexp* cell = as_pair(form)->cdr; get_type(cell) == SEXP_PAIR && !is_error(last.get());
       cell = as_pair(cell)->cdr) {
    GcScope step("Export");
    qn_sexp* prepared = qz_quote_trace(env, as_pair(cell)->car, type);
    if (is_error(prepared)) {
      last.set(prepared);
      break;
    }
    last.set(ask(iid, env, nullptr, prepared));
  }
  ask(iid, env, "([PrintChain sync=\"exit\"])", nullptr);
  remote_query(iid, env, LIT("(Exit)"), nullptr);
  close_interpreter(iid);
  return last.get();
}

}  // namespace

QN_NATIVE(qn_Export) {
  const l_char* target = get_sf_attribute(attributes, LIT("target"));
  if (target == nullptr) return error_at(form, kErrInvalidParameter, "Export", List(str_value("target is required "), kListEnd));
  const l_char* type = get_sf_attribute(attributes, LIT("type"));
  if (type == nullptr) type = LIT("direct");
  // Queries go out on behalf of the caller's interpreter: a task that has
  // none gets an internal one for the duration.
  bool own = get_my_qni() == nullptr;
  if (own) open_self_interpreter(env);
  qn_sexp* result = export_forms(env, form, type, n_string(std_cm, target));
  if (own) close_self_interpreter();
  return result;
}

void init_Export(qnisp_env* env) { register_native(env, "Export", &qn_Export, 0, nullptr, 2, kFormLengthUnlimited); }
