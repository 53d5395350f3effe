/*
 * Runs a small qnp server inside the test process: open() registers the native forms in a fresh
 * environment and opens an accept interpreter there, on a loopback port, to evaluate what clients
 * send. The handlers leave what they saw in the one Record that record() returns, and tests read
 * it afterwards. That record is shared by all listeners of the process, so a test that counts from
 * zero has to call clear() first. Two of the forms close the interpreter they run in, which breaks
 * the client's connection in the middle of a request.
 */
#include "tests/host/session/fake_server.h"

#include "host/interp/interp.h"
#include "lang/builtin/support.h"
#include "runtime/scheduler/task.h"
#include "tests/host/interp/interp_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fake_server {

namespace {

std::string text(qn_sexp* value) {
  // An argument of another type is recorded as "?", so a wrong form shows up in the test's
  // comparison.
  if (get_type(value) != SEXP_STRING) return "?";
  const char* bytes = n_string(std_cm, as_string(value)->text);
  return bytes != nullptr ? bytes : "";
}

QN_NATIVE(fake_SetAgent) {
  const l_char* client = get_symbol_field(item(form, 0), LIT("client"));
  const char* client_text = client != nullptr ? n_string(std_cm, client) : "";
  record().introductions.push_back(
      Introduction{client_text != nullptr ? client_text : "", text(item(form, 1)), text(item(form, 2)), get_my_iid()});
  return n_get_string("ok");
}

// Which agent serves which methods for a suffix.
QN_NATIVE(fake_GetPrefixMode) {
  std::string suffix = text(item(form, 1));
  record().prefix_questions.push_back(suffix);
  struct row {
    const char* suffix;
    const char* agent;
  };
  const row table[] = {{".crd", "coord"}, {".map", "mapper"}};
  // A suffix outside the table is answered with null; ".crd" gets one row that names "coord" for
  // Get and Put.
  qn_sexp* answer = nullptr;
  for (const row& r : table) {
    if (suffix != r.suffix) continue;
    qn_sexp* methods = List(n_get_string("Get"), n_get_string("Put"), kListEnd);
    answer = cons(List(n_get_string(r.suffix), n_get_string(r.agent), nullptr, nullptr, methods, kListEnd), answer);
  }
  return answer;
}

QN_NATIVE(fake_Note) {
  record().notes.push_back(text(item(form, 1)));
  return n_get_string("noted");
}

QN_NATIVE(fake_BreakOnce) {
  // The counter goes up on the closing call too, so the resent form finds 1 and is answered.
  // BreakTimes uses the same counter.
  if (record().break_calls++ == 0) {
    close_interpreter(static_cast<std::uint32_t>(get_my_iid()));
    return nullptr;
  }
  return item(form, 1);
}

QN_NATIVE(fake_BreakTimes) {
  qn_sexp* times = item(form, 1);
  // With k = 2 the calls that find 0 and 1 close the connection and the third is answered; a k
  // that is no integer counts as 0 and closes nothing.
  std::int64_t limit = get_type(times) == SEXP_INTEGER ? as_integer(times)->value : 0;
  if (record().break_calls++ < limit) {
    close_interpreter(static_cast<std::uint32_t>(get_my_iid()));
    return nullptr;
  }
  return item(form, 2);
}

QN_NATIVE(fake_Slow) {
  sleep_sec(1);
  return item(form, 1);
}

// A port nobody listens on now: the system's choice for a socket bound
// to port 0 (listeners take a given port only).
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

}  // namespace

Record& record() {
  static Record r;
  return r;
}

int open(int* listener) {
  qnisp_env* env = new_env(Env1);
  // The last two numbers count the form's head as well: SetAgent with its two arguments is 3,
  // (Slow n) is 2.
  register_native(env, "SetAgent", &fake_SetAgent, 1, nullptr, 3, 3);
  register_native(env, "GetPrefixMode", &fake_GetPrefixMode, 1, nullptr, 2, 2);
  register_native(env, "Note", &fake_Note, 1, nullptr, 2, 2);
  register_native(env, "BreakOnce", &fake_BreakOnce, 1, nullptr, 2, 2);
  register_native(env, "BreakTimes", &fake_BreakTimes, 1, nullptr, 3, 3);
  register_native(env, "Slow", &fake_Slow, 1, nullptr, 2, 2);
  // A port reported free may be taken by another test's listener before
  // ours binds it: a failed open is tried again on another free port.
  qn_sexp* id = nullptr;
  for (int attempt = 0; attempt < 20; ++attempt) {
    int port = free_port();
    std::string open_text = "(OpenInterpreter \"accept\" () (Port " + std::to_string(port) +
                            ") (Permission (list \"local\") (Allow \"ip\" \"127.0.0.1\" \"255.255.255.255\")))";
    id = interp_test::eval_text_value(env, open_text);
    if (get_type(id) == SEXP_INTEGER) break;
  }
  // After twenty failed tries the caller's listener id is left as it was.
  if (get_type(id) != SEXP_INTEGER) return -1;
  *listener = static_cast<int>(as_integer(id)->value);
  return search_qni_id(static_cast<std::uint32_t>(*listener))->port;
}

std::string url(int port, const std::string& path) { return "qnp://127.0.0.1:" + std::to_string(port) + path; }

}  // namespace fake_server
