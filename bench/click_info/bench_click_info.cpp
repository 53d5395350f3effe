// Click information over a session to the stand-in data server: 1,000
// cards fetched as GetInfo batches of 20 codes and formatted with the
// catalogue's card style, beside as many plain Get round trips (50) whose
// reply is as large as a batch's, over the same session. The two sides
// alternate, five runs; the card side should reach 0.8 times the plain
// rate. A third side reads each plain reply through (the reader parses a
// reply's lists only when they are looked at, so the plain round trip
// alone never parses its reply, while the cards parse theirs): the aim is
// judged against it, the round trips doing the same work as the cards'
// up to the formatting; the ratio to the bare round trips is printed
// beside.
//
// Round trips wait on the server: the rates are of wall-clock time, and
// the client's cpu time is printed beside them.
//
//   bench_click_info [RUNS]
//
// To see where the card side's time goes: BENCH_NO_FORMAT=1 skips the
// formatting, BENCH_TRIVIAL_CARD=1 formats with a style that returns the
// form as it is.
#include "bench/cpu_figures.h"
#include "builtins/session/session_switch.h"
#include "host/session/session_qnp.h"
#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "platform/event_loop.h"
#include "app/application.h"
#include "runtime/scheduler/task.h"
#include "runtime/url/url.h"
#include "tools/frame_start/frame_start.h"
#include "viewer/frame/info/info_request.h"
#include "viewer/radar/style/style_cache.h"
#include "viewer/radar/style/style_format.h"
#include "viewer/resource/registry/registry.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kCards = 1000;
constexpr int kBatches = kCards / kInfoBatchCodes;

struct job {
  int runs = 5;
  std::string origin;
  std::string catalogue;
  int status = 1;
  bool finished = false;
};

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<l_char> ltext(const std::string& text) {
  std::vector<l_char> out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

qn_sexp* plain_get(int session, const url_t* url, const std::string& path) {
  qnp_request request;
  request.env = Env0;
  request.url = url;
  request.agent = LIT("standard");
  request.user = LIT("user");
  request.method = LIT("Get");
  request.forms = List(List(n_get_symbol("Get"), n_get_string(path.c_str()), kListEnd), kListEnd);
  return remote_session(session, request);
}

// Every element of a reply, read: the reader builds a reply's lists as
// they are first looked at, so a round trip whose reply nobody reads does
// not parse it. Answers the number of atoms met.
int read_through(qn_sexp* value, int depth) {
  if (depth > 64) return 0;
  int atoms = 0;
  for (qn_sexp* cell = value; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* v = as_pair(cell)->car;
    atoms += get_type(v) == SEXP_PAIR ? read_through(v, depth + 1) : 1;
  }
  return atoms;
}

void run(void* argument) {
  auto* j = static_cast<job*>(argument);
  static char prog[] = "bench_click_info";
  start_frame_tool(prog);
  init_style();
  url_t url{};
  get_url2(&url, ltext(j->origin + "/world/cities.vct").data());
  resource_entry* cities = new_resource_entry(kResourceVector, &url);
  insert_scheme_locked(&default_scheme, LIT("null"), 1, 1, ltext(j->origin + "/styles/card.qn").data(),
                       ltext(j->origin + "/styles/onmap.qn").data());
  const int session = open_session(1);
  // The plain side's file: one batch's reply, printed.
  {
    GcScope scope("bench_click_info");
    std::vector<std::uint32_t> codes;
    for (std::uint32_t c = 1; c <= kInfoBatchCodes; ++c) codes.push_back(c);
    const std::string reply = style_printed(send_getinfo(session, cities, codes));
    std::ofstream(j->catalogue + "/bench/reply.qn") << reply << "\n";
    std::printf("a batch's reply: %zu bytes\n", reply.size());
    // The card style fetched once before timing.
    qn_sexp* first = read_info_reply(send_getinfo(session, cities, codes), 1)[0].information;
    std::printf("a card: %s\n", style_printed(get_card_info(cities, first)).c_str());
    const std::string plain = style_printed(plain_get(session, &url, "/bench/reply.qn"));
    std::printf("the plain reply: %zu bytes\n", plain.size());
    if (plain.size() < reply.size() / 2) {
      std::printf("the plain Get failed: %s\n", plain.substr(0, 300).c_str());
      j->finished = true;
      return;
    }
  }
  std::vector<double> cards_rate, plain_rate, ratio, read_ratio;
  int cards_formatted = 0;
  for (int r = 0; r < j->runs; ++r) {
    double cpu_a = 0, cpu_b = 0, ms_a = 0, ms_b = 0, ms_c = 0, cpu_c = 0;
    // Alternating: the three sides in turn, each run starting one later
    // (cards, plain, plain with its reply read).
    for (int step = 0; step < 3; ++step) {
      const int side = (step + r) % 3;
      const bool cards = side == 0, read = side == 2;
      const double w0 = wall_ms(), c0 = keldar_bench::cpu_ms();
      for (int b = 0; b < kBatches; ++b) {
        GcScope scope("round");
        if (cards) {
          std::vector<std::uint32_t> codes;
          for (int i = 0; i < kInfoBatchCodes; ++i) codes.push_back(1 + (b * kInfoBatchCodes + i) % 300);
          for (const info_answer& a : read_info_reply(send_getinfo(session, cities, codes), codes.size())) {
            if (a.information != nullptr && (std::getenv("BENCH_NO_FORMAT") != nullptr ||
                                             get_type(get_card_info(cities, a.information)) == SEXP_PAIR))
              ++cards_formatted;
          }
        } else {
          // A query of its own per request: the server ignores it, and no
          // answer can come from an earlier one.
          const std::string path = "/bench/reply.qn?" + std::to_string(r) + "-" + std::to_string(side) + "-" +
                                   std::to_string(b);
          qn_sexp* reply = plain_get(session, &url, path);
          if (get_type(reply) != SEXP_PAIR) std::printf("a plain Get failed\n");
          if (read && read_through(reply, 0) < kInfoBatchCodes) std::printf("a plain reply too short\n");
        }
      }
      const double ms = wall_ms() - w0, cpu = keldar_bench::cpu_ms() - c0;
      (cards ? ms_a : read ? ms_c : ms_b) = ms;
      (cards ? cpu_a : read ? cpu_c : cpu_b) = cpu;
    }
    cards_rate.push_back(kCards * 1000.0 / ms_a);
    plain_rate.push_back(kCards * 1000.0 / ms_b);
    ratio.push_back(ms_b / ms_a);
    read_ratio.push_back(ms_c / ms_a);
    std::printf("run %d: cards %.0f/s (%.1f ms, cpu %.1f ms), plain %.0f/s (%.1f ms, cpu %.1f ms), ratio %.2f;"
                " plain with the reply read %.1f ms (cpu %.1f ms), ratio %.2f\n",
                r + 1, cards_rate.back(), ms_a, cpu_a, plain_rate.back(), ms_b, cpu_b, ratio.back(), ms_c, cpu_c,
                read_ratio.back());
  }
  const auto a = keldar_bench::figures(cards_rate), b = keldar_bench::figures(plain_rate), q = keldar_bench::figures(ratio);
  std::printf("cards formatted: %d of %d\n", cards_formatted, kCards * j->runs);
  std::printf("cards/s median %.0f (%.0f..%.0f); plain round trips as cards/s median %.0f (%.0f..%.0f)\n", a.median,
              a.low, a.high, b.median, b.low, b.high);
  std::printf("against bare plain round trips (their reply never parsed): ratio median %.2f (%.2f..%.2f)\n",
              q.median, q.low, q.high);
  const auto rr = keldar_bench::figures(read_ratio);
  std::printf("against plain round trips that read their reply: ratio median %.2f (%.2f..%.2f), aim at least 0.80: %s\n",
              rr.median, rr.low, rr.high, rr.median >= 0.8 ? "met" : "NOT met");
  close_session(session);
  free_url(&url);
  // Not every card formatted, or the aim missed: status 1.
  j->status = cards_formatted == kCards * j->runs && rr.median >= 0.8 ? 0 : 1;
  j->finished = true;
}

}  // namespace

int main(int argc, char** argv) {
  job j;
  if (argc > 1) j.runs = std::max(1, std::atoi(argv[1]));
  // A catalogue of the three files the bench reads, beside a server of
  // its own.
  char pattern[] = "/tmp/bench-click-info-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;
  j.catalogue = root + "/catalogue";
  fs::create_directories(j.catalogue + "/world");
  fs::create_directories(j.catalogue + "/styles");
  fs::create_directories(j.catalogue + "/bench");
  const std::string source = KELDAR_DEFAULT_CATALOGUE;
  fs::copy_file(source + "/world/cities.vct.info", j.catalogue + "/world/cities.vct.info");
  fs::copy_file(source + "/styles/card.qn", j.catalogue + "/styles/card.qn");
  if (std::getenv("BENCH_TRIVIAL_CARD") != nullptr)
    std::ofstream(j.catalogue + "/styles/card.qn") << "([Define Order=\"Normal\"] information form form)\n";
  fs::copy_file(source + "/styles/onmap.qn", j.catalogue + "/styles/onmap.qn");
  const std::string port_file = root + "/port";
  std::string server = KELDAR_DATASERVER;
  std::vector<std::string> args = {server, "--catalogue", j.catalogue, "--port", "0", "--port-file", port_file};
  std::vector<char*> argv_server;
  for (std::string& a : args) argv_server.push_back(a.data());
  argv_server.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string server_err = root + "/server.err";
  posix_spawn_file_actions_addopen(&actions, 2, server_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  if (posix_spawn(&pid, server.c_str(), &actions, nullptr, argv_server.data(), environ) != 0) {
    std::fprintf(stderr, "bench_click_info: cannot start %s\n", server.c_str());
    return 1;
  }
  std::string port;
  for (int i = 0; i < 100 && port.empty(); ++i) {
    std::ifstream in(port_file);
    std::getline(in, port);
    if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  j.origin = "qnp://127.0.0.1:" + port;
  std::printf("stand-in server on %s; %d runs (a loaded machine: the lead re-runs them)\n", j.origin.c_str(), j.runs);
  {
    platform::HeadlessLoop loop;
    VApplication application(loop);
    application.StartUp();
    create_task(&run, &j, 3, "bench_click_info");
    loop.run_until([&] { return j.finished; }, static_cast<platform::Nanos>(600 * 1e9));
  }
  std::fflush(stdout);
  int server_status = 0;
  if (waitpid(pid, &server_status, WNOHANG) == pid) {
    std::fprintf(stderr, "bench_click_info: the server ended early (status %d):\n", server_status);
    std::ifstream in(server_err);
    std::stringstream text;
    text << in.rdbuf();
    std::fprintf(stderr, "%s\n", text.str().substr(0, 4000).c_str());
  } else {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  fs::remove_all(root);
  return j.finished ? j.status : 1;
}
