// The local HTTP server under load: wrk asks qnhttpd for one small page
// and, in the same run, nginx (one worker, as the server has one event
// loop) for the same bytes. Both are asked with "Connection: close", since
// the server answers HTTP/1.0 and closes every connection; nginx is also
// measured with keep-alive for reference. The run fails when the server's
// rate falls below a fifth of nginx's under the same conditions.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Measures two HTTP servers serving the same page and turns the ratio of their rates into the exit
// code. start_servers brings both up in a temporary folder and copies the page the first one
// serves into the second one's root, so the bytes are equal. The benchmarks then run wrk against
// each port and leave their figures in globals, which main reads once the servers are stopped.
// Child processes and the folder are global too, so that stop_servers can clean up after a start
// that failed halfway.
constexpr double kMinRatio = 0.2;
// One thread, ten connections, five seconds. The duration must agree with the iteration time that
// report() sets.
constexpr const char* kWrkArgs = "-t1 -c10 -d5s";

// Fields left at zero mean that wrk's output held no such figure; report() and main take a rate of
// zero as not measured.
struct wrk_result {
  double requests_per_sec = 0;
  double latency_us = 0;
  long errors = 0;
};

fs::path g_dir;
int g_qnhttpd_port = 0;
int g_nginx_port = 0;
std::vector<pid_t> g_children;
wrk_result g_qnhttpd, g_nginx_close, g_nginx_keep;

// Starts the program with its standard output into the file and its
// standard error on /dev/null.
pid_t launch(const std::vector<std::string>& argv, const fs::path& output, const char* path_env = nullptr) {
  // Only a failed fork shows in the result (-1). A program that cannot be executed ends its child
  // with 127, and the caller notices by the port or page that never comes.
  pid_t pid = ::fork();
  if (pid == 0) {
    std::FILE* out = std::fopen(output.c_str(), "w");
    std::FILE* null = std::fopen("/dev/null", "w");
    if (out != nullptr) ::dup2(::fileno(out), 1);
    if (null != nullptr) ::dup2(::fileno(null), 2);
    // Set before execvp, which searches this PATH. A program named with a slash is run without a
    // search, so it starts even when the path leads nowhere.
    if (path_env != nullptr) ::setenv("PATH", path_env, 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    // _exit leaves the stdio buffers and exit handlers inherited from the parent alone; exit would
    // run them a second time here.
    _exit(127);
  }
  if (pid > 0) g_children.push_back(pid);
  return pid;
}

// The port of the "HTTP PORT ====> N" line once the file holds it; 0 after
// ten seconds without.
int announced_port(const fs::path& output) {
  // The file is opened afresh on each try because the child is still writing to it: 200 tries, 50
  // ms apart.
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(output);
    std::string line;
    int port = 0;
    while (std::getline(in, line))
      if (std::sscanf(line.c_str(), "HTTP PORT ====> %d", &port) == 1) return port;
    ::usleep(50000);
  }
  return 0;
}

// A loopback port nobody listens on now.
int free_port() {
  // Binding to port 0 lets the system choose a port and getsockname tells which. The socket is
  // closed again so that nginx can bind the number; 0 means that no port was found.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// The whole reply to a GET, or empty.
std::string fetch(int port, const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      // HTTP/1.0 without keep-alive: the server closes after the reply, so reading to the end of
      // the stream gives all of it without looking at a length.
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return reply;
}

std::string body_of(const std::string& reply) {
  std::size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

const char* g_failure = "";

bool fail(const char* why) {
  g_failure = why;
  return false;
}

bool start_servers(const char* qnhttpd) {
  // mkdtemp writes the final name over the X's, hence an array and not a pointer to a literal.
  char name[] = "/tmp/keldar-bench-httpd.XXXXXX";
  if (::mkdtemp(name) == nullptr) return fail("no temporary folder");
  g_dir = name;
  // nginx's worker may run as another user: it must reach the page.
  fs::permissions(g_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(g_dir / "www");
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // the server is launched to read it.
  std::ofstream(g_dir / "small.qn")
      << "(HTMLdb ([HTML url=\"/small.html\"] (HEAD (TITLE \"small\")) "
         "(BODY (H1 \"A small page\") (P \"Served for the load test.\"))))\n";
  // No desktop opener on the path: nothing may open a browser here.
  if (launch({qnhttpd, (g_dir / "small.qn").string()}, g_dir / "qnhttpd.out", "/nonexistent") < 0) return fail("qnhttpd did not start");
  g_qnhttpd_port = announced_port(g_dir / "qnhttpd.out");
  if (g_qnhttpd_port <= 0) return fail("qnhttpd announced no port");
  std::string body = body_of(fetch(g_qnhttpd_port, "/small.html"));
  if (body.empty()) return fail("qnhttpd served no page");
  std::ofstream(g_dir / "www" / "small.html", std::ios::binary) << body;

  g_nginx_port = free_port();
  // "daemon off" keeps nginx as the direct child, so that the recorded pid is the one to signal
  // and wait for.
  std::ofstream(g_dir / "nginx.conf") << "worker_processes 1;\ndaemon off;\npid " << (g_dir / "nginx.pid").string()
                                      << ";\nerror_log " << (g_dir / "nginx.err").string()
                                      << ";\nevents { worker_connections 256; }\nhttp {\n  access_log off;\n"
                                      << "  server { listen 127.0.0.1:" << g_nginx_port << "; root "
                                      << (g_dir / "www").string() << "; }\n}\n";
  if (launch({"nginx", "-c", (g_dir / "nginx.conf").string(), "-p", g_dir.string()}, g_dir / "nginx.out") < 0)
    return fail("nginx did not start");
  // Waits until nginx returns exactly the first server's body, up to 100 tries 50 ms apart, so no
  // load starts before both serve the same page.
  for (int i = 0; i < 100; ++i) {
    if (body_of(fetch(g_nginx_port, "/small.html")) == body) return true;
    ::usleep(50000);
  }
  return fail("nginx did not serve the page");
}

void stop_servers() {
  // All are signalled before any is waited for, so they shut down side by side; the folder goes
  // last, when the servers no longer write to it.
  for (pid_t pid : g_children) ::kill(pid, SIGTERM);
  for (pid_t pid : g_children) ::waitpid(pid, nullptr, 0);
  if (!g_dir.empty()) fs::remove_all(g_dir);
}

double to_us(double value, const std::string& unit) {
  if (unit == "ms") return value * 1e3;
  if (unit == "s") return value * 1e6;
  return value;
}

wrk_result run_wrk(int port, bool close_connections) {
  std::string command = std::string("wrk ") + kWrkArgs + (close_connections ? " -H 'Connection: close'" : "") +
                        " http://127.0.0.1:" + std::to_string(port) + "/small.html 2>&1";
  std::string text;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) text += buffer;
    ::pclose(p);
  }
  wrk_result r;
  std::smatch m;
  if (std::regex_search(text, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) r.requests_per_sec = std::stod(m[1]);
  // The first figure on the line is the average: "1.25ms" becomes 1250.
  if (std::regex_search(text, m, std::regex(R"(Latency\s+([0-9.]+)(us|ms|s))")))
    r.latency_us = to_us(std::stod(m[1]), m[2]);
  // The name must be followed by a space and a number, so "read" at the end of wrk's transfer line
  // does not match. "connect 0, read 3, write 0, timeout 1" adds 4.
  for (const char* kind : {"connect", "read", "write", "timeout"})
    if (std::regex_search(text, m, std::regex(std::string(kind) + R"( ([0-9]+))"))) r.errors += std::stol(m[1]);
  // Replies with an error status count as well, so the socket_errors counter covers more than
  // sockets.
  if (std::regex_search(text, m, std::regex(R"(Non-2xx or 3xx responses: ([0-9]+))"))) r.errors += std::stol(m[1]);
  return r;
}

void report(benchmark::State& state, const wrk_result& r) {
  // With manual timing the library takes this value as the elapsed time; starting wrk and parsing
  // its output are left out.
  state.SetIterationTime(5.0);
  state.counters["req_per_s"] = r.requests_per_sec;
  state.counters["latency_us"] = r.latency_us;
  state.counters["socket_errors"] = static_cast<double>(r.errors);
  if (r.requests_per_sec <= 0) state.SkipWithError("wrk gave no figures");
}

void BM_QnhttpdSmallPageClose(benchmark::State& state) {
  for (auto _ : state) g_qnhttpd = run_wrk(g_qnhttpd_port, true);
  report(state, g_qnhttpd);
}
// One iteration is one whole wrk run; more would only repeat the five seconds and keep the last
// result.
BENCHMARK(BM_QnhttpdSmallPageClose)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_NginxSmallPageClose(benchmark::State& state) {
  for (auto _ : state) g_nginx_close = run_wrk(g_nginx_port, true);
  report(state, g_nginx_close);
}
BENCHMARK(BM_NginxSmallPageClose)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_NginxSmallPageKeepAlive(benchmark::State& state) {
  for (auto _ : state) g_nginx_keep = run_wrk(g_nginx_port, false);
  report(state, g_nginx_keep);
}
BENCHMARK(BM_NginxSmallPageKeepAlive)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (std::system("command -v wrk >/dev/null && command -v nginx >/dev/null") != 0) {
    std::printf("bench_httpd: wrk or nginx is not installed; skipped\n");
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (!start_servers(KELDAR_QNHTTPD)) {
    std::fprintf(stderr, "bench_httpd: the servers did not come up: %s\n", g_failure);
    // A server may already be running when a later step fails, so this path stops them too.
    stop_servers();
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  stop_servers();
  // A benchmark filter can leave one side out, and its rate then stays zero.
  if (g_qnhttpd.requests_per_sec <= 0 || g_nginx_close.requests_per_sec <= 0) {
    std::printf("bench_httpd: the server and nginx were not both measured; the ratio is not checked\n");
    return 0;
  }
  // The keep-alive figure is only printed. 9,000 against 30,000 req/s gives 0.30 and passes; 5,000
  // gives 0.17 and fails.
  double ratio = g_qnhttpd.requests_per_sec / g_nginx_close.requests_per_sec;
  std::printf("qnhttpd %.0f req/s (%.0f us), nginx %.0f req/s (%.0f us) with Connection: close, %.0f req/s with "
              "keep-alive; ratio %.2f (at least %.2f)\n",
              g_qnhttpd.requests_per_sec, g_qnhttpd.latency_us, g_nginx_close.requests_per_sec, g_nginx_close.latency_us,
              g_nginx_keep.requests_per_sec, ratio, kMinRatio);
  return ratio >= kMinRatio ? 0 : 1;
}
