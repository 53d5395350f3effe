/*
 * Sends the forms of a file to the viewer over its control port and can print the replies.
 * ipc_system finds the viewer through daviri.ap, launches it if need be, sends the token and waits
 * for Permission; then write_task sends the file while ipc_system reads the replies. Both use one
 * connection and a write_job on ipc_system's stack, so ipc_system may not return before the job is
 * done. call_ipc_system queues paths for a background task that runs them one after another.
 */
#include "app/shell/ipc_client.h"

#include "app/shell/control_port.h"
#include "builtins/registry/registration.h"
#include "host/interp/interp.h"
#include "app/shell/host_paths.h"
#include "host/startup/init_qn.h"
#include "host/stream.h"
#include "host/stream_socket.h"
#include "lang/heap/gc.h"
#include "lang/printer/print.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/scheduler/task.h"
#include "toolkit/start/vobject_start.h"

#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>

// Used between tries and once more after a viewer had to be waited for. It is a variable, so other
// code can change the pace.
int client_retry_pause_seconds = 2;

namespace {

constexpr std::uint32_t kLoopback = 0x7f000001;
constexpr std::int32_t kWriteBlock = 1000;

struct viewer_address {
  int port = 0;
  std::string token;
};

// Takes symbols and strings alike, so a token reads the same quoted or bare; other values give an
// empty text. The result is a copy, independent of the buffer n_string returns.
std::string text_of(qn_sexp* value) {
  const l_char* text = nullptr;
  if (get_type(value) == SEXP_SYMBOL) text = as_symbol(value)->name;
  if (get_type(value) == SEXP_STRING) text = as_string(value)->text;
  const char* bytes = text != nullptr ? n_string(&utf8_cm, text) : nullptr;
  return bytes != nullptr ? bytes : "";
}

bool head_is(qn_sexp* form, const char* name) {
  if (get_type(form) != SEXP_PAIR) return false;
  qn_sexp* head = as_pair(form)->car;
  return get_type(head) == SEXP_SYMBOL && text_of(head) == name;
}

void print_to_stderr(const char* label, qn_sexp* value) {
  stream* err = s_task_stderr();
  s_printf(err, "%s", label);
  print_sexp(err, value, 0);
  s_printf(err, "\n");
  s_flush(err);
}

// Signal 0 only asks whether the process exists, and EPERM means it does but belongs to another
// user. The test for a positive pid matters because kill takes 0 and negative numbers as process
// groups.
bool process_alive(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

// The viewer's port and token from daviri.ap; false when the file is
// missing, malformed or names a process that is gone.
bool read_control_file(viewer_address* out) {
  GcScope scope("read_control_file");
  std::string path = control_file_path();
  stream* input = s_open_file(path.c_str(), O_RDONLY, 0);
  if (input == nullptr) return false;
  bool good = true;
  qn_sexp* forms = n_init_parse(input, "daviri ap file", "daviri ap file");
  gc_set(forms, &gc_qz_sexp);
  // Forms with other heads are passed over, and a repeated port or token replaces the earlier one.
  for (qn_sexp* cell = forms; good && get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* form = as_pair(cell)->car;
    // value is null only when form is no pair, and head_is then refuses the form, so a null value
    // is not examined below.
    qn_sexp* value = get_type(form) == SEXP_PAIR ? get_el(form, 1) : nullptr;
    if (head_is(form, "port")) {
      if (get_type(value) != SEXP_INTEGER) {
        print_to_stderr("invalid daviri.ap format (port)\n", form);
        good = false;
      } else {
        out->port = static_cast<int>(as_integer(value)->value);
      }
    } else if (head_is(form, "pid")) {
      if (get_type(value) != SEXP_INTEGER) {
        print_to_stderr("invalid daviri.ap format (pid)\n", form);
        good = false;
      } else if (!process_alive(static_cast<int>(as_integer(value)->value))) {
        // No message here: a file left by a viewer that has ended just makes ipc_system look for a
        // new one.
        good = false;
      }
    } else if (head_is(form, "token")) {
      out->token = text_of(value);
    }
  }
  s_close(input);
  // Without a port form the port is still 0 and the file is refused. A missing token is not
  // checked here; the viewer then denies the connection.
  return good && out->port > 0;
}

// A connection to the viewer's port on loopback; its descriptor is kept so
// that the end of the file can be told by closing the sending half.
stream* connect_viewer(int port, int* descriptor) {
  // The close-on-exec flag keeps programs started later from inheriting the socket and holding the
  // connection open.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(kLoopback);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return nullptr;
  }
  *descriptor = fd;
  return s_open_descriptor_connection(fd);
}

// Shared by ipc_system and write_task. The task closes file, while connection stays with
// ipc_system, which closes it once done is set.
struct write_job {
  stream* connection;
  int descriptor;
  stream* file;
  bool done = false;
  bool failed = false;
};

void write_task(void* argument) {
  auto* job = static_cast<write_job*>(argument);
  char block[kWriteBlock];
  for (;;) {
    std::int32_t n = s_read(job->file, block, kWriteBlock);
    // The end of the file and a read error both leave the loop for the shutdown below, so the
    // viewer sees the end of its input either way.
    if (n == 0) break;
    if (n < 0) {
      std::fprintf(stderr, "connection error\n: %s\n", std::strerror(errno));
      job->failed = true;
      break;
    }
    s_write(job->connection, block, n);
  }
  // The session ends when its input does: a peer may not close
  // interpreters itself.
  s_flush(job->connection);
  // Text still queued has to leave before the shutdown, or the last forms would be cut off. Only
  // the sending half is closed, so replies can still arrive.
  s_wait_write_behind(job->connection, 0);
  shutdown(job->descriptor, SHUT_WR);
  s_close(job->file);
  // Set last, because ipc_system may return and take the job with it as soon as it sees this.
  job->done = true;
}

// Waits for the viewer's Permission: 0 allowed, else the exit status.
int await_permission(qn_pair* position) {
  for (;;) {
    GcScope step("await_permission");
    if (get_type(position->car) != SEXP_PAIR) {
      std::fprintf(stderr, "connection error (closed)\n");
      return 1;
    }
    qn_sexp* form = as_pair(position->car)->car;
    // The caller's position moves past each form read, so ipc_system later goes on with the first
    // reply after Permission.
    position->car = as_pair(position->car)->cdr;
    if (get_type(form) == SEXP_ERROR) {
      print_to_stderr("connection error ", form);
      return 1;
    }
    // Anything that arrives ahead of the Permission form is dropped.
    if (!head_is(form, "Permission")) continue;
    qn_sexp* answer = get_el(form, 1);
    if (get_type(answer) == SEXP_ERROR) {
      print_to_stderr("connection error ", answer);
      return 1;
    }
    if (get_type(answer) != SEXP_STRING && get_type(answer) != SEXP_SYMBOL) {
      std::fprintf(stderr, "permission error\n");
      return 1;
    }
    std::string word = text_of(answer);
    // The gate's "Denied" ends up here and gives "permission error Denied" and status 1.
    if (word != "Allow") {
      std::fprintf(stderr, "permission error %s\n", word.c_str());
      return 1;
    }
    return 0;
  }
}

}  // namespace

void ipc_init(char* program) {
  init_qn();
  char* argv[] = {program, nullptr};
  init_function(Env0, Env1, 1, argv);
  open_self_interpreter(Env0);
}

int ipc_system(bool print_replies, const std::string& file) {
  GcScope scope("ipc_system");
  stream* connection = nullptr;
  int retries = 0;
  viewer_address address;
  int descriptor = -1;
  for (;;) {
    // Cleared in each round, so a port or token from an earlier read cannot mix with the new file.
    address = viewer_address{};
    if (read_control_file(&address)) {
      connection = connect_viewer(address.port, &descriptor);
      if (connection != nullptr) break;
    }
    // The viewer is launched after the first failed round only; later rounds just wait for it to
    // write its file and open the port.
    if (retries == 0) launch_devnull("keldar v");
    if (++retries >= kClientTries) {
      std::fprintf(stderr, "cannot launch the task keldar v\n");
      return 1;
    }
    sleep_sec(client_retry_pause_seconds);
  }
  // A viewer that was just starting gets one more pause. The connection is already open, so the
  // pause has to stay below the time the viewer's gate allows for the first line.
  if (retries > 0) sleep_sec(client_retry_pause_seconds);
  // The gate trims the blanks round the token and stops at the first newline; the empty line after
  // it is left for the interpreter.
  s_printf(connection, "<token> %s </token>\n\n", address.token.c_str());
  s_flush(connection);
  qn_pair* position = as_pair(cons(nullptr, nullptr));
  position->car = n_init_parse(connection, "connection", "connection");
  int status = await_permission(position);
  if (status != 0) {
    s_close(connection);
    return status;
  }
  // The file is opened only after permission was given, so a wrong path can still have launched
  // the viewer.
  stream* input = s_open_file(file.c_str(), O_RDONLY, 0);
  if (input == nullptr) {
    std::fprintf(stderr, "cannot open the file of the argument: %s: %s\n", file.c_str(), std::strerror(errno));
    s_close(connection);
    return 1;
  }
  write_job job{connection, descriptor, input};
  // From here the replies are read while the file is being sent, so neither side has to wait for
  // the other to finish.
  create_task(&write_task, &job, 1, "write_task");
  for (;;) {
    GcScope step("ipc_system reply");
    if (get_type(position->car) != SEXP_PAIR) break;
    qn_sexp* form = as_pair(position->car)->car;
    position->car = as_pair(position->car)->cdr;
    // The read error that ends the connection is its end, not a reply.
    if (get_type(form) == SEXP_ERROR && get_type(position->car) != SEXP_PAIR) break;
    if (print_replies) {
      print_sexp(s_stdout, form, 16);
      s_printf(s_stdout, "\n");
      s_flush(s_stdout);
    }
  }
  // The writer holds the connection and the job until its last line is out.
  while (!job.done) sleep_sec(1);
  s_close(connection);
  return job.failed ? 1 : 0;
}

namespace {

// The queue outlives a single call, so paths added while the task is busy are picked up by its
// loop.
std::deque<std::string> g_documents;
bool g_document_task_running = false;

void document_task(void*) {
  open_self_interpreter(Env0);
  // Documents wait until startup_flag is no longer 0, checked once a second.
  while (startup_flag == 0) {
    std::fprintf(stderr, "SLEEP %i\n", startup_flag);
    sleep_sec(1);
    std::fprintf(stderr, "SLEEP-2 %i\n", startup_flag);
  }
  while (!g_documents.empty()) {
    std::string path = g_documents.front();
    // The path is taken off before it is run, so a document that fails is not tried again and the
    // next one follows.
    g_documents.pop_front();
    std::fprintf(stderr, "Open File : %s\n", path.c_str());
    std::fflush(stdout);
    // Replies are read but not printed, since false is passed for print_replies.
    int status = ipc_system(false, path);
    if (status != 0) std::fprintf(stderr, "the document %s failed (status %d); the viewer goes on\n", path.c_str(), status);
  }
  // Cleared when the queue is empty, so that the next path starts a new task.
  g_document_task_running = false;
  close_self_interpreter();
}

}  // namespace

void call_ipc_system(const std::string& path) {
  g_documents.push_back(path);
  // A running task will reach the path just queued, so documents do not run side by side.
  if (g_document_task_running) return;
  g_document_task_running = true;
  create_task(&document_task, nullptr, 1, "document_task");
}
