// The server's listener: an accept interpreter over the base environment
// whose sessions each get a table of their own below it.
#include "builtins/registry/support.h"
#include "host/interp/interp.h"
#include "lang/heap/gc.h"
#include "server/data_server.h"
#include "server/texts.h"
#include "host/stream.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A port the system calls free on that address now (the listener binds it
// right after; the range given to it covers a port taken meanwhile).
int free_port(const std::string& address) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in at {};
  at.sin_family = AF_INET;
  at.sin_port = 0;
  if (::inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1) {
    ::close(fd);
    return -1;
  }
  socklen_t length = sizeof at;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) == 0)
    port = ntohs(at.sin_port);
  ::close(fd);
  return port;
}

bool is_loopback(const std::string& address) { return address.rfind("127.", 0) == 0; }

}  // namespace

namespace {

// Opens an accept interpreter over the server's base environment; its
// origin text goes to *origin.
int open_listener(data_server* server, const std::string& bind_address, int port, std::string* origin) {
  in_addr parsed {};
  if (::inet_pton(AF_INET, bind_address.c_str(), &parsed) != 1) return kSetupInvalid;
  int first = port;
  int range = 1;
  if (port == 0) {
    first = free_port(bind_address);
    if (first <= 0) return kSetupBindFailed;
    range = 64;
  }
  GcScope scope("open_data_server_listener");
  qnisp_env* scratch = new_env(Env1);
  set_env(scratch, LIT("__dataserver_base"), get_env(server->base_env));
  // Loopback listeners admit loopback peers; one on another address admits
  // every peer (it was asked for).
  std::string admit = is_loopback(bind_address) ? "(Allow \"ip\" \"127.0.0.0\" \"255.0.0.0\")"
                                                : "(Allow \"ip\" \"0.0.0.0\" \"0.0.0.0\")";
  qn_interpreter* qni = nullptr;
  int id = 0;
  for (int attempt = first; attempt < first + range && attempt <= 65535; ++attempt) {
    std::string open = "(OpenInterpreter \"accept\" __dataserver_base (IP \"" + bind_address + "\") (Port " +
                       std::to_string(attempt) + ") (Permission (list \"peers\") " + admit + "))";
    stream* input = s_open_string_read(open.data(), &utf8_cm, static_cast<std::int32_t>(open.size()), 1);
    qn_sexp* forms = n_init_parse(input, "listener", "listener");
    qn_sexp* result = get_type(forms) == SEXP_PAIR ? eval(scratch, as_pair(forms)->car) : nullptr;
    if (get_type(result) == SEXP_INTEGER) {
      id = static_cast<int>(as_integer(result)->value);
      qni = search_qni_id(static_cast<std::uint32_t>(id));
      break;
    }
    if (port != 0) break;
  }
  if (qni == nullptr) return kSetupBindFailed;
  // Every session gets a table of its own below the base environment.
  qni->new_environment = 1;
  *origin = "qnp://" + bind_address + ":" + std::to_string(qni->port);
  return qni->port;
}

}  // namespace

int open_data_server_listener(data_server* server, const std::string& bind_address, int port) {
  return open_listener(server, bind_address, port, &server->origin);
}

int open_extra_listener(data_server* server, const std::string& bind_address, int port) {
  return open_listener(server, bind_address, port, &server->extra_origin);
}
