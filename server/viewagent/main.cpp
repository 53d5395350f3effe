// keldar-viewagent: the stand-in view agent. It keeps frames and radars of
// this process for remote viewers, loading their data from the data server
// named by --data, and answers the "daviri" module's qv-flame-* forms on a
// loopback listener. Each request is one line of its log.
#include "server/data_server.h"
#include "server/options.h"
#include "server/server_builtins.h"
#include "server/server_start.h"
#include "server/viewagent/agent_callbacks.h"
#include "server/viewagent/agent_frames.h"

#include "host/interp/interp.h"
#include "lang/builtin/support.h"
#include "tools/frame_start/frame_start.h"
#include "viewer/radar/radar.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kUsage =
    "usage: keldar-viewagent --data qnp://127.0.0.1:P/ [--port N] [--log FILE]\n";

struct job {
  std::string data_url;
  int port = 0;
  std::string log_file;
  data_server server;
  std::string empty_catalogue;
  int status = 0;
  bool finished = false;
};

void fail(job* j, const std::string& message) {
  std::fprintf(stderr, "keldar-viewagent: %s\n", message.c_str());
  j->status = 1;
  j->finished = true;
}

void log_form(const char* name, qn_sexp* form) { log_request(name, 1, std::string(), form); }

void run(void* argument) {
  auto* j = static_cast<job*>(argument);
  static char name[] = "keldar-viewagent";
  start_frame_tool(name);
  init_interpreter();
  init_radar();
  // The server machinery serves no files here: its catalogue is an empty
  // folder of its own, removed at exit.
  char folder[] = "/tmp/keldar-viewagent-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return fail(j, "cannot make a folder in /tmp");
  j->empty_catalogue = folder;
  if (!j->server.catalogue.open(j->empty_catalogue)) return fail(j, "cannot open " + j->empty_catalogue);
  if (!j->log_file.empty() && !j->server.log.open(j->log_file))
    return fail(j, "cannot open the log " + j->log_file + ": " + std::strerror(errno));
  add_server_agent("daviri", &bind_agent_frame_builtins);
  set_agent_log_hook(&log_form);
  // Frame events and loading counters go back to the viewers.
  set_agent_event_hook(&queue_frame_event);
  set_agent_indicate_hook(&queue_indicate_event);
  set_agent_url_prefix(to_l_string(std_cm, j->data_url.c_str()));
  std::string problem = init_data_server(&j->server);
  if (!problem.empty()) return fail(j, problem);
  const int port = open_data_server_listener(&j->server, "127.0.0.1", j->port);
  if (port <= 0) return fail(j, "cannot listen on 127.0.0.1 port " + std::to_string(j->port));
  std::printf("port %d\n", port);
  std::fflush(stdout);
  std::fprintf(stderr, "keldar-viewagent: frames of %s on 127.0.0.1:%d\n", j->data_url.c_str(), port);
  wait_all_interpreters_closed();
  j->finished = true;
}

bool parse(int argc, char** argv, job* j) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (option == "--data") {
      j->data_url = value;
    } else if (option == "--port") {
      char* end = nullptr;
      const long port = std::strtol(value, &end, 10);
      if (end == value || *end != 0 || port < 0 || port > 65535) return false;
      j->port = static_cast<int>(port);
    } else if (option == "--log") {
      j->log_file = value;
    } else {
      return false;
    }
  }
  // Only a data server on loopback.
  return j->data_url.rfind("qnp://127.0.0.1:", 0) == 0;
}

job* g_job = nullptr;

void remove_catalogue() {
  if (g_job != nullptr && !g_job->empty_catalogue.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(g_job->empty_catalogue, ignored);
  }
}

}  // namespace

int main(int argc, char** argv) {
  static job j;
  if (!parse(argc, argv, &j)) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  g_job = &j;
  std::atexit(&remove_catalogue);
  serve_on_task("keldar-viewagent", &run, &j, j.finished);
  std::fflush(stdout);
  return j.finished ? j.status : 1;
}
