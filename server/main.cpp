// keldar-dataserver: the stand-in data server (see server/README.md).
// It serves until the process is stopped; every request line of its log
// is written before the reply goes out.
#include "builtins/log/registrars.h"
#include "host/interp/interp.h"
#include "host/log/log_system.h"
#include "lang/values/env.h"
#include "server/data_server.h"
#include "server/options.h"
#include "server/server_start.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Lives in main's frame and is handed to the task by pointer, so the server object stays in place
// while serve_on_task runs.
struct job {
  dataserver_options options;
  data_server server;
  int status = 0;
  bool finished = false;
};

// Stores the status before setting finished, so whoever sees finished set also finds the exit
// status. It only records the failure; the caller has to return from run itself.
void fail(job* j, const std::string& message) {
  std::fprintf(stderr, "keldar-dataserver: %s\n", message.c_str());
  j->status = 1;
  j->finished = true;
}

void run(void* argument) {
  auto* j = static_cast<job*>(argument);
  char name[] = "keldar-dataserver";
  char* argv[] = {name, nullptr};
  init_server_language(1, argv);
  init_log(Env0, Env1);
  init_log_builtins(Env0, Env1);
  init_interpreter();
  // errno is read straight after the failed open, before other calls can change it.
  if (!j->server.catalogue.open(j->options.catalogue))
    return fail(j, "cannot open the catalogue folder " + j->options.catalogue + ": " + std::strerror(errno));
  if (!j->options.log_file.empty() && !j->server.log.open(j->options.log_file))
    return fail(j, "cannot open the log " + j->options.log_file + ": " + std::strerror(errno));
  // The options are copied in before the environments are built and before a listener opens, so
  // the first request already meets the final settings.
  j->server.reply_delay_sec = j->options.delay_sec;
  // An empty option keeps the default namespace already in the server object.
  if (!j->options.metadata_namespace.empty()) j->server.metadata_namespace = j->options.metadata_namespace;
  j->server.info_fail = j->options.info_fail;
  j->server.throughput = j->options.throughput;
  // Needs the opened catalogue, and has to come before the listeners, which evaluate in the base
  // environment it builds.
  std::string problem = init_data_server(&j->server);
  if (!problem.empty()) return fail(j, problem);
  int port = open_data_server_listener(&j->server, j->options.bind_address, j->options.port);
  // Set-up failures come back as negative values, so anything not above 0 counts as one.
  if (port <= 0) return fail(j, "cannot listen on " + j->options.bind_address + " port " + std::to_string(j->options.port));
  if (j->options.extra_port != 0 &&
      open_extra_listener(&j->server, j->options.bind_address, j->options.extra_port) <= 0)
    return fail(j, "cannot listen on " + j->options.bind_address + " port " + std::to_string(j->options.extra_port));
  // Written only once every requested listener is open, so a process waiting for this file can
  // connect at once. It holds the port actually bound, which matters when port 0 asked for a free
  // one.
  if (!j->options.port_file.empty() && !write_port_file(j->options.port_file, port))
    return fail(j, "cannot write the port file " + j->options.port_file);
  std::printf("port %d\n", port);
  // Output to a pipe is buffered, so without the flush a parent reading the port could wait
  // indefinitely.
  std::fflush(stdout);
  std::fprintf(stderr, "keldar-dataserver: serving %s on %s:%d (%zu routes)\n", j->options.catalogue.c_str(),
               j->options.bind_address.c_str(), port, j->server.routes.size());
  wait_all_interpreters_closed();
  j->finished = true;
}

}  // namespace

int main(int argc, char** argv) {
  job j;
  std::string error;
  if (!parse_dataserver_options(argc, argv, &j.options, &error)) {
    std::fprintf(stderr, "keldar-dataserver: %s\n%s", error.c_str(), kDataserverUsage);
    return 2;
  }
  serve_on_task("keldar-dataserver", &run, &j, j.finished);
  std::fflush(stdout);
  // If serving ends without run having set finished, status may still be 0, so 1 is returned
  // instead of reporting success. Bad options exit with 2.
  return j.finished ? j.status : 1;
}
