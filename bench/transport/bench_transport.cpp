// Round trips of (+ 1 2) through a qnp session to another qn process,
// over a direct connection and over QNoHTTP versions 1 and 2, in the same
// run; and 100 MB of raw values sent over version 2 (the server answers
// their sizes) beside curl --data-binary posting as many bytes to nginx. The
// counter x_of_curl is the version 2 rate over curl's.
#include "host/http/http_agent.h"
#include "host/session/session_start.h"
#include "bench/bench_runtime.h"
#include "builtins/registry/registration.h"
#include "host/interp/interp.h"
#include "host/proxy.h"
#include "host/stream.h"
#include "host/qnohttp/client_v2.h"
#include "host/session/session_qnp.h"
#include "host/session/session_state.h"
#include "lang/builtin/builtins.h"
#include "lang/builtin/support.h"
#include "lang/eval/eval_run.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/reader/read.h"
#include "platform/clock.h"
#include "runtime/scheduler/task.h"
#include "runtime/url/url.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using keldar_bench::loop;

constexpr std::int32_t kBulkBytes = 100 << 20;
constexpr std::int32_t kBulkPiece = 10 << 20;

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

bool wait_port(int port) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (ok) return true;
    usleep(50000);
  }
  return false;
}

// A qn process with a listener whose agents need only an introduction.
pid_t start_qn_server(int port) {
  char path[] = "/tmp/bench-transport-XXXXXX.qn";
  int fd = mkstemps(path, 3);
  std::string script = "(Define SetAgent () (Arguments a u) 1)\n(OpenInterpreter \"accept\" () (Port " +
                       std::to_string(port) +
                       ") (Permission (list \"local\") (Allow \"ip\" \"127.0.0.1\" \"255.255.255.255\")))\n";
  if (write(fd, script.data(), script.size()) < 0) std::perror("bench_transport");
  close(fd);
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(KELDAR_QN_TOOL, KELDAR_QN_TOOL, path, static_cast<char*>(nullptr));
    _exit(127);
  }
  wait_port(port);
  unlink(path);
  return child;
}

void stop(pid_t child) {
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
}

void language_up() {
  static bool up = false;
  if (up) return;
  up = true;
  minit();
  init_qzlisp_env();
  init_parse_system();
  init_gc_task();
  init_script_language();
  init_function(Env0, Env1, 0, nullptr);
  // The listeners' HTTP hand-off and the sessions, as the start-up brings
  // them up after the interpreters.
  init_http_agent();
  init_session();
  // The first interpreter of a kind other than 7 becomes the main one,
  // whose closing would end every later set-up: a pipe interpreter that
  // nobody closes takes that place.
  stream* ends[2] = {nullptr, nullptr};
  s_open_fpipe(ends);
  qn_interpreter* main = new_qn_interpreter();
  main->kind = kKindPipe;
  main->input = main->output = ends[0];
  main->env = Env1;
  set_main_interpreter(setup_i(main));
}

enum Road : int { kDirect = 0, kVersion1 = 1, kVersion2 = 2 };

struct Run {
  benchmark::State* state;
  int port;
  int road;
  bool bulk;
  bool done = false;
  bool failed = false;
  // The measured requests only: the process start, the connection and
  // the first request are left out.
  double seconds = 0;
};

void session_task(void* argument) {
  auto* run = static_cast<Run*>(argument);
  language_up();
  open_self_interpreter(Env1);
  // The loopback names always go directly; written short they go by the
  // proxy setting.
  const char* host = run->road == kDirect ? "127.0.0.1" : "127.1";
  set_proxy(run->road == kDirect ? kNoProxy : kQNoHTTP, nullptr, 0);
  if (run->road != kDirect) set_QNoHTTP_server_version(host, static_cast<std::uint16_t>(run->port), run->road);
  std::string text = std::string("qnp://") + host + ":" + std::to_string(run->port) + "/bench/";
  url_t url{};
  get_url2(&url, to_l_string(std_cm, text.c_str()));
  int id = open_session_qnp(1);
  GcScope scope("bench transport");
  qnp_request request;
  request.env = Env1;
  request.url = &url;
  request.agent = LIT("bench");
  request.method = LIT("Get");
  qn_sexp* expected = nullptr;
  if (run->bulk) {
    // One printed form may not pass the stream layer's 16 MB write-behind
    // mark: the 100 MB go as ten raw values of 10 MB in one request.
    std::string bytes(static_cast<std::size_t>(kBulkPiece), 'q');
    qn_sexp* raw = get_raw(bytes.data(), kBulkPiece);
    qn_sexp* form = List(n_get_symbol("GetSize"), List(n_get_symbol("quote"), raw, kListEnd), kListEnd);
    for (int i = 0; i < kBulkBytes / kBulkPiece; ++i) request.forms = cons(form, request.forms);
    expected = get_integer(kBulkPiece, nullptr);
  } else {
    request.forms = list(List(n_get_symbol("+"), get_integer(1, nullptr), get_integer(2, nullptr), kListEnd));
    expected = get_integer(3, nullptr);
  }
  // The first request connects and introduces itself: not measured.
  qn_sexp* first = force(remote_session_qnp(id, request));
  if (get_type(first) != SEXP_INTEGER || as_integer(first)->value != as_integer(expected)->value) {
    if (get_type(first) == SEXP_ERROR)
      std::fprintf(stderr, "bench_transport: the first request answered error %x %s\n", as_error(first)->code, n_string(std_cm, as_string(get_el(as_error(first)->detail, 0))->text));
    if (get_type(first) == SEXP_ERROR && get_type(get_el(as_error(first)->detail, 2)) == SEXP_INTEGER) std::fprintf(stderr, "failure %lld\n", static_cast<long long>(as_integer(get_el(as_error(first)->detail, 2))->value));
    run->failed = true;
  }
  platform::Nanos start = platform::now_nanos();
  for (auto _ : *run->state) {
    if (run->failed) break;
    GcScope step("bench transport request");
    qn_sexp* answer = force(remote_session_qnp(id, request));
    if (get_type(answer) != SEXP_INTEGER || as_integer(answer)->value != as_integer(expected)->value) {
      std::fprintf(stderr, "bench_transport: unexpected answer of type %d\n", get_type(answer));
      run->failed = true;
    }
  }
  run->seconds = static_cast<double>(platform::now_nanos() - start) / 1e9;
  close_session_qnp(id);
  free_url(&url);
  set_proxy(kNoProxy, nullptr, 0);
  close_self_interpreter();
  run->done = true;
}

double run_session(benchmark::State& state, int road, bool bulk) {
  loop();
  int port = free_port();
  pid_t server = start_qn_server(port);
  Run run{&state, port, road, bulk};
  create_task(&session_task, &run, 3, "bench transport");
  while (!run.done) loop().pass();
  stop(server);
  if (run.failed) {
    state.SkipWithError("the session failed");
    return 0;
  }
  return run.seconds;
}

void BM_RoundTrip(benchmark::State& state, int road) {
  double seconds = run_session(state, road, false);
  if (seconds > 0) state.counters["round_trips_per_s"] = static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK_CAPTURE(BM_RoundTrip, direct, kDirect)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(BM_RoundTrip, version1, kVersion1)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(BM_RoundTrip, version2, kVersion2)->UseRealTime()->MinTime(2.0);

// curl posting the bytes to an nginx location that reads and drops them.
double curl_rate() {
  std::string dir = "/tmp/bench-transport-nginx-" + std::to_string(getpid());
  std::string mk = "mkdir -p " + dir + "/logs " + dir + "/tmp";
  if (std::system(mk.c_str()) != 0) return 0;
  int port = free_port();
  std::ofstream(dir + "/nginx.conf") << "daemon off;\nmaster_process off;\nerror_log " << dir
                                     << "/logs/error.log;\npid " << dir << "/nginx.pid;\nevents {}\nhttp {\n"
                                     << "  access_log off;\n  client_body_temp_path " << dir << "/tmp;\n"
                                     << "  server {\n    listen 127.0.0.1:" << port << ";\n"
                                     << "    client_max_body_size 200m;\n    client_body_buffer_size 1m;\n"
                                     << "    location / { return 200 \"ok\\n\"; }\n  }\n}\n";
  std::string bytes_path = dir + "/bytes";
  {
    std::ofstream out(bytes_path, std::ios::binary);
    std::string block(1 << 20, 'q');
    for (int i = 0; i < kBulkBytes / (1 << 20); ++i) out << block;
  }
  pid_t nginx = fork();
  if (nginx == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("nginx", "nginx", "-p", dir.c_str(), "-c", (dir + "/nginx.conf").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The median of three posts: one post of 100 MB lasts some 50 ms, and
  // the machine is shared.
  std::vector<double> rates;
  if (wait_port(port)) {
    std::string command = "curl -s -o /dev/null -w '%{time_total}' --data-binary @" + bytes_path +
                          " -H 'Content-Type: application/octet-stream' http://127.0.0.1:" + std::to_string(port) + "/";
    for (int attempt = 0; attempt < 3; ++attempt) {
      FILE* p = popen(command.c_str(), "r");
      double seconds = 0;
      if (p != nullptr && std::fscanf(p, "%lf", &seconds) == 1 && seconds > 0) rates.push_back(kBulkBytes / seconds);
      if (p != nullptr) pclose(p);
    }
  }
  std::sort(rates.begin(), rates.end());
  double rate = rates.empty() ? 0 : rates[rates.size() / 2];
  stop(nginx);
  std::system(("rm -rf " + dir).c_str());
  return rate;
}

void BM_BulkVersion2(benchmark::State& state) {
  double curl = curl_rate();
  double seconds = run_session(state, kVersion2, true);
  if (seconds <= 0) return;
  double rate = static_cast<double>(state.iterations()) * kBulkBytes / seconds;
  state.counters["MB_per_s"] = rate / 1e6;
  state.counters["curl_MB_per_s"] = curl / 1e6;
  if (curl > 0) state.counters["x_of_curl"] = rate / curl;
}
BENCHMARK(BM_BulkVersion2)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
