// keldar-lockserver: the stand-in lock server.
//
//   keldar-lockserver [PORT]
//
// listens on 127.0.0.1 (PORT, 9300 when none is given), prints
// "LOCK SERVER PORT ====> port" and serves Lock and Unlock until stopped.
#include "host/interp/interp.h"
#include "runtime/scheduler/task.h"
#include "server/lockserver/lock_server.h"
#include "server/server_start.h"

#include <cstdio>
#include <cstdlib>

namespace {

struct job {
  int port = 9300;
  int status = 0;
  bool finished = false;
};

void run(void* argument) {
  auto* j = static_cast<job*>(argument);
  init_server_language(0, nullptr);
  init_interpreter();
  int port = start_lock_server(j->port);
  if (port < 0) {
    std::fprintf(stderr, "keldar-lockserver: cannot listen on port %d\n", j->port);
    j->status = 1;
    j->finished = true;
    return;
  }
  std::printf("LOCK SERVER PORT ====> %d\n", port);
  std::fflush(stdout);
  for (;;) sleep_sec(3600);
}

}  // namespace

int main(int argc, char** argv) {
  job j;
  if (argc > 2 || (argc == 2 && (j.port = std::atoi(argv[1])) <= 0)) {
    std::fputs("usage: keldar-lockserver [PORT]\n", stderr);
    return 2;
  }
  serve_on_task("lockserver", &run, &j, j.finished);
  return j.status;
}
