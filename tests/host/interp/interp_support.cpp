/*
 * Brings up the runtime once and gives tests two ways to drive it: evaluating text directly in an
 * environment, or talking to an interpreter through a pipe. The first start builds the shared
 * harness, and in_task then runs each test body as a task on it. Evaluation, printing and session
 * set-up belong inside such a body. A session takes one end of a Peer's pipe, while the test
 * writes requests to the other end and collects replies through the Peer's own line buffer.
 */
#include "tests/host/interp/interp_support.h"

#include "builtins/registry/registration.h"
#include "host/http/http_agent.h"
#include "host/session/session_start.h"
#include "host/stream.h"
#include "lang/eval/eval.h"
#include "lang/eval/eval_run.h"
#include "lang/heap/gc.h"
#include "lang/printer/print.h"
#include "lang/reader/read.h"
#include "lang/reader/site.h"
#include "runtime/charcode/code_manager.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace interp_test {

namespace {

keldar_test::RuntimeHarness* g_harness = nullptr;

}  // namespace

void install_main_interpreter() {
  // The first interpreter of a kind other than 7 becomes the main one,
  // whose closing would end every later set-up: a pipe interpreter nobody
  // closes takes that place.
  stream* ends[2] = {nullptr, nullptr};
  s_open_fpipe(ends);
  qn_interpreter* main = new_qn_interpreter();
  main->kind = kKindPipe;
  main->input = main->output = ends[0];
  main->env = Env1;
  set_main_interpreter(setup_i(main));
}

// Later calls return at once, whatever clock they ask for. A test that needs the real clock must
// therefore call this before its first in_task, which starts the virtual one by default.
void start(bool real_clock) {
  if (g_harness != nullptr) return;
  g_harness = real_clock ? &keldar_test::RuntimeHarness::get_real_clock() : &keldar_test::RuntimeHarness::get();
  g_harness->run_task([] {
    init_longchar();
    init_stream();
    init_script_language();
    init_function(Env0, Env1, 0, nullptr);
    init_gc_task();
    init_interpreter();
    // As the language host's start-up does after the interpreters: the
    // HTTP agent behind the listeners, and the sessions.
    init_http_agent();
    init_session();
    install_main_interpreter();
  });
  // Run as a task of its own with an hour's limit, so this work does not count against the limit
  // of the first test body.
  g_harness->run_task([] { get_qnlisp_site(); }, 3, keldar_test::seconds(3600));
}

bool in_task(const std::function<void()>& body, double limit_sec) {
  start();
  return g_harness->run_task(
      [&] {
        GcScope scope("interp test");
        body();
      },
      3, keldar_test::seconds(limit_sec));
}

std::string printed(qn_sexp* value) {
  stream* out = s_open_string_write(&utf8_cm);
  print_sexp(out, value, 0);
  const char* text = s_get_string(out);
  // Copied while the stream is still open, so the result does not depend on the stream's text
  // after s_close.
  std::string result = text != nullptr ? text : "";
  s_close(out);
  return result;
}

// Walks the parsed list, evaluating each datum in turn: "(+ 1 2) (* 6 7)" gives 42. If the parse
// yields no pair, nothing is evaluated and the result is null.
qn_sexp* eval_text_value(qnisp_env* env, const std::string& text) {
  stream* input = s_open_string_read(text.data(), &utf8_cm, static_cast<std::int32_t>(text.size()), 1);
  qn_pair* position = as_pair(cons(nullptr, nullptr));
  position->car = n_init_parse(input, "test", "test");
  qn_sexp* last = nullptr;
  while (get_type(position->car) == SEXP_PAIR) {
    qn_sexp* cell = position->car;
    last = eval(env, as_pair(cell)->car);
    gc_set(last, &gc_qz_sexp);
    position->car = as_pair(cell)->cdr;
  }
  return last;
}

Peer::Peer() {
  stream* pair[2] = {nullptr, nullptr};
  if (s_open_fpipe(pair) == 0) {
    ours_ = pair[0];
    theirs_ = pair[1];
  }
}

Peer::~Peer() { close(); }

void Peer::write(const std::string& text) {
  if (closed_) return;
  s_write(theirs_, text.data(), static_cast<std::int32_t>(text.size()));
  s_flush(theirs_);
}

// Buffered lines come first, even after close. If "a\nb" has arrived, this returns "a" and keeps
// "b", which a later call can complete; a timeout loses no partial text.
bool Peer::read_line(std::string* line, int wait_sec) {
  for (int waited = 0;;) {
    std::size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      *line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return true;
    }
    if (closed_) return false;
    std::int32_t waiting = s_get_fpipe_data_size(theirs_);
    if (waiting > 0) {
      char chunk[4096];
      // Asks for no more than is waiting: 5000 bytes are taken as 4096, then 904.
      std::int32_t n = s_read(theirs_, chunk, waiting < 4096 ? waiting : 4096);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (waiting < 0 || s_exist(theirs_) == 0) return false;
    // Only sleeps count towards the limit, so a wait_sec of 0 still takes what has already
    // arrived.
    if (waited++ >= wait_sec) return false;
    sleep_sec(1);
  }
}

// Each line gets a fresh wait, so the total may exceed wait_sec. An unfinished last line is added
// without a newline.
std::string Peer::drain(int wait_sec) {
  std::string all;
  std::string line;
  while (read_line(&line, wait_sec)) all += line + "\n";
  all += buffer_;
  buffer_.clear();
  return all;
}

// The flag makes a second call harmless, since the destructor calls this again after an explicit
// close.
void Peer::close() {
  if (closed_ || theirs_ == nullptr) return;
  closed_ = true;
  s_close(theirs_);
}

int open_session(Peer& peer, qnisp_env** env_out) {
  qn_interpreter* qni = new_qn_interpreter();
  qni->kind = kKindConnect;
  qni->task_mode = kTaskModeTwo;
  qni->name = "connect";
  qni->input = qni->output = peer.interpreter_end();
  qni->env = new_env(Env1);
  if (env_out != nullptr) *env_out = qni->env;
  gc_set(qni->env, &gc_qzlisp_env);
  int id = setup_qn_interpreter(qni);
  std::string opening;
  // Takes the opening line, so that the next read_line starts at a reply.
  peer.read_line(&opening);
  return id;
}

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
  socklen_t length = sizeof at;
  int port = -1;
  // The port in the zeroed address is 0, which makes the system choose one; getsockname then tells
  // which.
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) == 0)
    port = ntohs(at.sin_port);
  close(fd);
  return port;
}

// Tries up to eight ports. If no port was found at all, *value is left untouched.
int open_on_free_port(qnisp_env* env, const std::function<std::string(int)>& make_text, qn_sexp** value) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    int port = free_port();
    if (port <= 0) continue;
    *value = eval_text_value(env, make_text(port));
    if (get_type(*value) == SEXP_INTEGER) return port;
  }
  return -1;
}

}  // namespace interp_test
