// setup_i: the one entry through which every interpreter comes to life.
// By the record's kind it opens the streams the interpreter reads and
// writes, picks its task mode and name, and registers it.
#include "host/interp/interp_internal.h"
#include "host/interp/net/local_socket.h"
#include "host/proxy.h"
#include "host/qnohttp/client_settings.h"
#include "host/qnohttp/client_v2.h"
#include "host/stream.h"
#include "host/stream_socket.h"
#include "host/tcp.h"
#include "lang/heap/gc.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t kLoopback = 0x7f000001;

int fail(qn_interpreter* qni, int code, std::initializer_list<stream*> opened = {}) {
  for (stream* s : opened)
    if (s != nullptr && s != s_stdin && s != s_stdout && s != s_stderr) s_close(s);
  free_unregistered_interpreter(qni);
  return code;
}

void child_env_when_asked(qn_interpreter* qni) {
  if (qni->new_environment != 0) qni->env = new_env(qni->env != nullptr ? qni->env : Env0);
}

int setup_self(qn_interpreter* qni) {
  qni->flags = 0;
  qni->input = qni->output = qni->error = nullptr;
  qni->name = "internal thread";
  qni->task_mode = kTaskModeCaller;
  child_env_when_asked(qni);
  return setup_qn_interpreter(qni);
}

int setup_stdio(qn_interpreter* qni) {
  // On a terminal, the stream asks for prompts before it reads.
  stream* terminal = s_open_terminal(prompts_wanted() ? &terminal_prompt : nullptr);
  if (terminal == nullptr) return fail(qni, kSetupStreamFailed);
  qni->input = qni->output = qni->error = terminal;
  qni->flags = kFlagTerminal;
  qni->print_flags |= kPrintFlagTerminal;
  qni->name = "stdio";
  qni->task_mode = kTaskModeOne;
  child_env_when_asked(qni);
  return setup_qn_interpreter(qni);
}

stream* open_output_file(const std::string& name) {
  if (name == "-") return s_stdout;
  return s_open_file(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
}

int setup_file(qn_interpreter* qni) {
  if (!qni->has_input_file) return fail(qni, kSetupStreamFailed);
  std::uint32_t print_flags = 0;
  qni->task_mode = kTaskModeOne;
  if (qni->input_file == "-" || qni->input_file == "+") {
    qni->input = s_stdin;
    qni->task_mode = kTaskModeTwo;
    qni->kind = kKindPipe;
    print_flags = qni->input_file == "-" ? kPrintFlagStdin | kPrintFlagTerminal : kPrintFlagStdin;
  } else {
    qni->input = s_open_file(qni->input_file.c_str(), O_RDONLY, 0);
    if (qni->input == nullptr) return fail(qni, kSetupStreamFailed);
    print_flags = kPrintFlagTerminal;
  }
  if (qni->has_output_file) {
    qni->output = open_output_file(qni->output_file);
    if (qni->output == nullptr) return fail(qni, kSetupStreamFailed, {qni->input});
  }
  if (qni->has_error_file) {
    qni->error = qni->error_file == "-" ? (qni->output != nullptr ? qni->output : s_stdout)
                                        : open_output_file(qni->error_file);
    if (qni->error == nullptr) return fail(qni, kSetupStreamFailed, {qni->input, qni->output});
  }
  qni->print_flags |= print_flags;
  qni->name = qni->input_file;
  child_env_when_asked(qni);
  return setup_qn_interpreter(qni);
}

int setup_accept(qn_interpreter* qni) {
  // A listener serves the loopback address unless its options name
  // another one.
  std::uint32_t local = qni->ip != 0 ? qni->ip : kLoopback;
  int port = 0;
  stream* listening = init_server(&port, qni->port, qni->port_range, local);
  if (listening == nullptr) return fail(qni, kSetupBindFailed);
  qni->port = port;
  qni->input = listening;
  qni->output = qni->error = nullptr;
  qni->name = "network";
  qni->task_mode = kTaskModeTwo;
  return setup_qn_interpreter(qni);
}

// An ipc listener: a local socket in the user's private folder, served by
// the accept task, which admits only processes of the same user.
int setup_ipc(qn_interpreter* qni) {
  std::string path;
  int port = 0;
  int fd = open_local_listener(qni->port, qni->port_range, &path, &port);
  if (fd < 0) return fail(qni, kSetupBindFailed);
  stream* listening = init_local_server(fd);
  if (listening == nullptr) {
    close(fd);
    unlink(path.c_str());
    return fail(qni, kSetupBindFailed);
  }
  qni->port = port;
  qni->local_socket_path = path;
  qni->input = listening;
  qni->output = qni->error = nullptr;
  qni->name = "network";
  qni->task_mode = kTaskModeTwo;
  return setup_qn_interpreter(qni);
}

// Opens the connection of a connect interpreter by its connect mode: a
// plain TCP connection, the QNoHTTP transport (the version the server
// speaks), or the transport through the HTTP proxy of the proxy setting.
// The per-host mode takes the mode the proxy setting names for the host.
// Null with *code the set-up failure.
stream* open_connect_stream(qn_interpreter* qni, int* code) {
  const char* host = qni->host_name.empty() ? nullptr : qni->host_name.c_str();
  proxy_answer route{};
  if (qni->connect_mode == kConnectPerHost || qni->connect_mode == kConnectProxy) check_proxy(&route, host);
  if (qni->connect_mode == kConnectPerHost) qni->connect_mode = static_cast<std::uint8_t>(route.mode);
  int error = 0;
  stream* s = nullptr;
  auto port = static_cast<std::uint16_t>(qni->port);
  switch (qni->connect_mode) {
    case kConnectDirect:
      // A connection time-out shorter than the connect limit bounds the
      // connect too.
      s = bl_new_connection(&error, host, qni->ip, port, nullptr, nullptr,
                            qni->connection_timeout > 0 && qni->connection_timeout < 0x7fffffff / 1000
                                ? qni->connection_timeout * 1000
                                : -1);
      if (s == nullptr) *code = error == 0 ? kSetupBlacklisted : kSetupNoPermission;
      break;
    case kConnectQNoHTTP2:
      s = s_connect_QNoHTTP_2(&error, host, qni->ip, port, nullptr, 0, 0, http_proxy_keep_alive_mode);
      if (s == nullptr) *code = kSetupNoPermission;
      break;
    case kConnectProxy:
      // Without a proxy in the setting there is nothing to go through.
      if (route.proxy_host != nullptr)
        s = s_connect_QNoHTTP_2(&error, host, qni->ip, port, route.proxy_host, 0,
                                static_cast<std::uint16_t>(route.proxy_port), http_proxy_keep_alive_mode);
      if (s == nullptr) *code = kSetupNoPermission;
      break;
    default:
      // A mode no connection exists for is a caller's mistake, answered
      // as a record the kind cannot use.
      *code = kSetupInvalid;
      break;
  }
  free_proxy_answer(&route);
  return s;
}

int setup_connect(qn_interpreter* qni) {
  qni->flags |= kFlagAwaitPermission;
  int code = kSetupNoPermission;
  stream* s = open_connect_stream(qni, &code);
  if (s == nullptr) return fail(qni, code);
  qni->input = qni->output = qni->error = s;
  qni->name = qni->has_input_file ? qni->input_file : "connect";
  qni->task_mode = kTaskModeTwo;
  child_env_when_asked(qni);
  qni->peer_address = s_get_socketip(s);
  return setup_qn_interpreter(qni);
}

// The descriptors are connections some other party opened (a socket, a
// pipe end): they are read through the reactor until the end of their
// data, like any connection. A descriptor named for two of the streams is
// one stream.
int setup_descriptor(qn_interpreter* qni) {
  qni->input = s_open_descriptor_connection(qni->input_fd);
  if (qni->input == nullptr) return fail(qni, kSetupDescriptorFailed);
  if (qni->output_fd != -1) {
    qni->output = qni->output_fd == qni->input_fd ? qni->input : s_open_descriptor_connection(qni->output_fd);
    if (qni->output == nullptr) return fail(qni, kSetupDescriptorFailed, {qni->input});
  }
  if (qni->error_fd != -1) {
    if (qni->error_fd == qni->input_fd) {
      qni->error = qni->input;
    } else if (qni->error_fd == qni->output_fd) {
      qni->error = qni->output;
    } else {
      qni->error = s_open_descriptor_connection(qni->error_fd);
    }
    if (qni->error == nullptr)
      return fail(qni, kSetupDescriptorFailed,
                  {qni->input, qni->output != qni->input ? qni->output : nullptr});
  }
  qni->name = "descripter input";
  qni->task_mode = kTaskModeTwo;
  qni->peer_address = s_get_socketip(qni->input);
  qni->flags |= kFlagAnnounceCodeSet;
  child_env_when_asked(qni);
  return setup_qn_interpreter(qni);
}

int setup_pipe(qn_interpreter* qni) {
  if (qni->input == nullptr) return fail(qni, kSetupStreamFailed);
  qni->name = "pipe input";
  qni->task_mode = kTaskModeTwo;
  qni->peer_address = s_get_socketip(qni->input);
  qni->flags |= kFlagAnnounceCodeSet;
  child_env_when_asked(qni);
  return setup_qn_interpreter(qni);
}

}  // namespace

int setup_i(qn_interpreter* qni) {
  GcScope scope("setup_i");
  // Once the main interpreter has ended nothing but internal work may
  // start: refused before any stream is opened for the record, which is
  // freed here like any other record that fails.
  if (qni->kind != kKindInternal && main_interpreter_state() == 2) return fail(qni, kSetupMainClosed);
  switch (qni->kind) {
    case kKindInternal:
      return setup_self(qni);
    case kKindStdio:
      return setup_stdio(qni);
    case kKindFile:
      return setup_file(qni);
    case kKindIpc:
      return setup_ipc(qni);
    case kKindAccept:
      return setup_accept(qni);
    case kKindConnect:
      return setup_connect(qni);
    case kKindDescriptor:
      return setup_descriptor(qni);
    case kKindPipe:
      return setup_pipe(qni);
    default:
      return fail(qni, kSetupInvalid);
  }
}
