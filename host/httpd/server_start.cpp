// The server's start in the viewer: the port rule over program time.
#include "host/httpd/http_server.h"

#include "host/machine.h"

#include <cstdio>
#include <cstdlib>

void init_http_server() {
  if (!start_http_server(http_first_port(get_qntime()), kHttpPortTries)) {
    std::fputs("cannot open the HTTP SERVER\n", stderr);
    std::exit(1);
  }
  std::printf("HTTP PORT ====> %i\n", http_port());
  std::fflush(stdout);
}
