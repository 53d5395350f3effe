// Round trips of (+ 1 2) evaluated by another qn process through a
// connect interpreter, beside a raw TCP ping-pong of the same request and
// reply bytes between two processes, in the same run. The counter
// x_of_raw is the remote rate over the raw rate of the runs before it;
// BM_RemoteBesideRaw measures the two in alternating pairs.
#include "host/http/http_agent.h"
#include "host/session/session_start.h"
#include "bench/bench_runtime.h"
#include "builtins/registry/registration.h"
#include "host/interp/interp.h"
#include "host/interp/remote.h"
#include "host/stream.h"
#include "lang/builtin/builtins.h"
#include "lang/eval/eval_run.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/reader/read.h"
#include "platform/clock.h"
#include "runtime/scheduler/task.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using keldar_bench::loop;

const char kRequest[] = "(+ 1 2)\n";
const char kReply[] = "<Result> 1 3</Result>\n";

int bench_port(int offset) { return 30000 + static_cast<int>(getpid() % 3000) * 2 + offset; }

// ---- The raw ping-pong: a forked echo process answering each request
// line with the reply line, and a blocking client. ----

int listen_on(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int connect_to(int port) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return fd;
    }
    close(fd);
    usleep(50000);
  }
  return -1;
}

// Reads whole lines from a connection through a buffer, as any real
// client does: one recv per arriving segment, not one per byte. A reply
// that comes in one segment costs one call.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // Consumes one line; false at the end of the connection.
  bool read_line() {
    for (;;) {
      for (; scan_ < filled_; ++scan_) {
        if (buffer_[scan_] == '\n') {
          ++scan_;
          std::memmove(buffer_, buffer_ + scan_, filled_ - scan_);
          filled_ -= scan_;
          scan_ = 0;
          return true;
        }
      }
      if (filled_ == sizeof buffer_) filled_ = scan_ = 0;  // an overlong line is dropped
      ssize_t n = recv(fd_, buffer_ + filled_, sizeof buffer_ - filled_, 0);
      if (n <= 0) return false;
      filled_ += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  char buffer_[4096];
  std::size_t filled_ = 0;
  std::size_t scan_ = 0;
};

pid_t start_echo(int port) {
  int listener = listen_on(port);
  pid_t child = fork();
  if (child == 0) {
    int fd = accept(listener, nullptr, nullptr);
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    LineReader lines(fd);
    while (lines.read_line()) send(fd, kReply, sizeof kReply - 1, 0);
    _exit(0);
  }
  close(listener);
  return child;
}

double g_raw_per_second = 0;

// Seconds of `rounds` raw round trips on a connection; -1 when the echo
// ended.
double raw_round_trips(int fd, LineReader* lines, int rounds) {
  platform::Nanos start = platform::now_nanos();
  for (int i = 0; i < rounds; ++i) {
    send(fd, kRequest, sizeof kRequest - 1, 0);
    if (!lines->read_line()) return -1;
  }
  return static_cast<double>(platform::now_nanos() - start) / 1e9;
}

void BM_RawTcpPingPong(benchmark::State& state) {
  int port = bench_port(0);
  pid_t echo = start_echo(port);
  int fd = connect_to(port);
  LineReader lines(fd);
  platform::Nanos start = platform::now_nanos();
  for (auto _ : state) {
    send(fd, kRequest, sizeof kRequest - 1, 0);
    if (!lines.read_line()) {
      state.SkipWithError("echo ended");
      break;
    }
  }
  double seconds = static_cast<double>(platform::now_nanos() - start) / 1e9;
  g_raw_per_second = static_cast<double>(state.iterations()) / seconds;
  state.counters["round_trips_per_s"] = g_raw_per_second;
  close(fd);
  waitpid(echo, nullptr, 0);
}
BENCHMARK(BM_RawTcpPingPong)->UseRealTime();

// ---- Remote evaluation: this process runs the language and a connect
// interpreter; another qn process listens and evaluates. ----

pid_t start_qn_listener(int port) {
  char path[] = "/tmp/bench-remote-XXXXXX.qn";
  int fd = mkstemps(path, 3);
  std::string script = "(OpenInterpreter \"accept\" () (Port " + std::to_string(port) +
                       ") (Permission (list \"local\") (Allow \"ip\" \"127.0.0.1\" \"255.255.255.255\")))\n";
  write(fd, script.data(), script.size());
  close(fd);
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(KELDAR_QN_TOOL, KELDAR_QN_TOOL, path, static_cast<char*>(nullptr));
    _exit(127);
  }
  // The listener is up once a plain connection is accepted.
  int probe = connect_to(port);
  if (probe >= 0) close(probe);
  unlink(path);
  return child;
}

struct RemoteRun {
  benchmark::State* state;  // the round trips: the benchmark's loop, or,
  int port;                 // without a state, pairs beside the raw side:
  bool done = false;
  bool failed = false;
  // raw connection, its reader, round trips per side, and per pair the
  // ratio of the remote rate to the raw rate.
  int raw_fd = -1;
  LineReader* raw_lines = nullptr;
  int rounds = 0;
  int pairs = 0;
  std::vector<double> ratios;
};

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
}

void remote_task(void* argument) {
  auto* run = static_cast<RemoteRun*>(argument);
  language_up();
  open_self_interpreter(Env1);
  qn_interpreter* qni = new_qn_interpreter();
  qni->kind = kKindConnect;
  qni->host_name = "127.0.0.1";
  qni->port = run->port;
  qni->env = Env1;
  int id = setup_i(qni);
  if (id <= 0) {
    std::fprintf(stderr, "bench_remote: connection set-up answered %d\n", id);
    run->failed = true;
    run->done = true;
    close_self_interpreter();
    return;
  }
  GcScope scope("bench remote");
  qn_sexp* request = List(n_get_symbol("+"), get_integer(1, nullptr), get_integer(2, nullptr), kListEnd);
  // The connection is not this program's main interpreter, whose closing
  // would end all later set-ups: each benchmark run makes its own.
  set_main_interpreter(-1);
  auto round_trip = [&]() {
    GcScope step("bench remote round trip");
    qn_sexp* answer = remote_query(static_cast<std::uint32_t>(id), Env1, nullptr, request);
    if (get_type(answer) == SEXP_INTEGER) return true;
    std::fprintf(stderr, "bench_remote: answer of type %d\n", get_type(answer));
    if (get_type(answer) == SEXP_ERROR) std::fprintf(stderr, "bench_remote: error %x\n", as_error(answer)->code);
    run->failed = true;
    return false;
  };
  if (run->state != nullptr) {
    for (auto _ : *run->state)
      if (!round_trip()) break;
  } else {
    // Alternating pairs: the raw side first in odd pairs, second in even
    // ones. The raw side blocks this task, which is all that runs.
    for (int pair = 0; pair < run->pairs && !run->failed; ++pair) {
      double raw = 0, remote = 0;
      auto remote_side = [&] {
        platform::Nanos start = platform::now_nanos();
        for (int i = 0; i < run->rounds; ++i)
          if (!round_trip()) return;
        remote = static_cast<double>(platform::now_nanos() - start) / 1e9;
      };
      if (pair % 2 == 0) {
        raw = raw_round_trips(run->raw_fd, run->raw_lines, run->rounds);
        remote_side();
      } else {
        remote_side();
        raw = raw_round_trips(run->raw_fd, run->raw_lines, run->rounds);
      }
      if (raw <= 0 || remote <= 0) {
        run->failed = true;
        break;
      }
      run->ratios.push_back(raw / remote);
    }
  }
  close_interpreter(static_cast<std::uint32_t>(id));
  close_self_interpreter();
  run->done = true;
}

void BM_RemoteEvalRoundTrip(benchmark::State& state) {
  loop();
  int port = bench_port(1);
  pid_t listener = start_qn_listener(port);
  RemoteRun run{};
  run.state = &state;
  run.port = port;
  platform::Nanos start = platform::now_nanos();
  create_task(&remote_task, &run, 3, "bench remote");
  while (!run.done) loop().pass();
  double seconds = static_cast<double>(platform::now_nanos() - start) / 1e9;
  kill(listener, SIGTERM);
  waitpid(listener, nullptr, 0);
  if (run.failed) {
    state.SkipWithError("remote evaluation failed");
    return;
  }
  double per_second = static_cast<double>(state.iterations()) / seconds;
  state.counters["round_trips_per_s"] = per_second;
  if (g_raw_per_second > 0) state.counters["x_of_raw"] = per_second / g_raw_per_second;
}
BENCHMARK(BM_RemoteEvalRoundTrip)->UseRealTime();

// The remote rate over the raw rate in 5 alternating pairs of 20,000 round
// trips each (wall time of the round trips, which span both processes):
// the median ratio and its range. The aim is at least 0.5.
double g_remote_median = 0;

void BM_RemoteBesideRaw(benchmark::State& state) {
  loop();
  const int raw_port = bench_port(0);
  pid_t echo = start_echo(raw_port);
  int fd = connect_to(raw_port);
  LineReader lines(fd);
  const int port = bench_port(1);
  pid_t listener = start_qn_listener(port);
  RemoteRun run{};
  run.port = port;
  run.raw_fd = fd;
  run.raw_lines = &lines;
  run.rounds = 20000;
  run.pairs = 5;
  for (auto _ : state) {
    create_task(&remote_task, &run, 3, "bench remote pairs");
    while (!run.done) loop().pass();
  }
  kill(listener, SIGTERM);
  waitpid(listener, nullptr, 0);
  close(fd);
  waitpid(echo, nullptr, 0);
  if (run.failed || run.ratios.empty()) {
    state.SkipWithError("remote evaluation failed");
    return;
  }
  std::sort(run.ratios.begin(), run.ratios.end());
  g_remote_median = run.ratios[run.ratios.size() / 2];
  state.counters["x_of_raw_median"] = g_remote_median;
  state.counters["x_of_raw_min"] = run.ratios.front();
  state.counters["x_of_raw_max"] = run.ratios.back();
}
BENCHMARK(BM_RemoteBesideRaw)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The status is 1 when the median of the alternating pairs falls short of
// half the raw rate.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_remote_median > 0 && g_remote_median < 0.5) {
    std::printf("FAIL: remote evaluation runs at %.3f of the raw round trip's rate (median of 5 pairs), under 0.5\n",
                g_remote_median);
    return 1;
  }
  return 0;
}
