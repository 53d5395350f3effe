// Reader throughput in MB/s on XML-level and S-expression text, beside
// libxml2's xmlReadMemory building its tree from the same XML in the same
// run. The texts hold the same data: a document of elements with
// attributes and words of text, and that document printed in list form.
//
// Each run reads the whole text from memory and realises every value (the
// reader is lazy; the walk makes it read everything). The values are
// collected between runs, outside the timing, as libxml2's tree is freed
// outside it. After the runs a table compares the three.
#include "bench/bench_runtime.h"
#include "host/stream.h"
#include "lang/values/env.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/printer/print.h"
#include "lang/reader/read.h"
#include "platform/event_loop.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/scheduler/task.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using keldar_bench::loop;

struct task_run {
  std::function<void()> body;
  bool done = false;
};

void run_body(void* argument) {
  auto* run = static_cast<task_run*>(argument);
  static bool language_up = false;
  if (!language_up) {
    minit();
    init_qzlisp_env();
    init_parse_system();
    init_gc_task();
    language_up = true;
  }
  run->body();
  run->done = true;
}

// Runs body on a task of the runtime.
void on_task(std::function<void()> body) {
  platform::HeadlessLoop& event_loop = loop();
  task_run run{std::move(body)};
  create_task(&run_body, &run, 3, "bench_reader");
  event_loop.run_until([&] { return run.done; }, static_cast<platform::Nanos>(3600e9));
}

// About 4 MB of XML: map features with attributes and a few words each.
const std::string& xml_text() {
  static const std::string text = [] {
    const char* kinds[] = {"road", "river", "building", "park", "rail"};
    const char* words[] = {"Main", "street", "north", "bank", "old", "town", "hall", "bridge", "east", "gate"};
    std::string t = "<doc version=\"1\">\n";
    char line[256];
    for (int i = 0; t.size() < 4 * 1024 * 1024; ++i) {
      std::snprintf(line, sizeof line,
                    "<item id=\"i%d\" kind=\"%s\" lanes=\"%d\">%s %s %dm %s %d.5 <name lang=\"en\">%s %s</name></item>\n",
                    i, kinds[i % 5], i % 4, words[i % 10], words[(i / 10) % 10], i % 500, words[(i / 7) % 10],
                    i % 97, words[(i / 3) % 10], words[(i / 11) % 10]);
      t += line;
    }
    t += "</doc>\n";
    return t;
  }();
  return text;
}

// Every value of the data, realised.
std::int64_t realise_all(qn_sexp* value) {
  std::int64_t n = 0;
  std::vector<qn_sexp*> pending{value};
  while (!pending.empty()) {
    qn_sexp* v = pending.back();
    pending.pop_back();
    for (; get_type(v) == SEXP_PAIR; v = as_pair(v)->cdr) {
      ++n;
      pending.push_back(as_pair(v)->car);
    }
  }
  return n;
}

qn_sexp* read_text(const std::string& text) {
  stream* s = s_open_string_read(text.data(), &utf8_cm, static_cast<std::int32_t>(text.size()), 0);
  return n_init_parse(s, "bench", nullptr);
}

const l_char kDataName[] = {'b', 'e', 'n', 'c', 'h', '-', 'r', 'e', 'a', 'd', 0};

// The same document printed in list form. The data are reached from Env0
// while they are read and printed: a check point would register every
// value read, and the runs after would start from a heap churned by those
// registrations.
const std::string& sexp_text() {
  static std::string text;
  if (text.empty()) {
    on_task([] {
      qn_sexp* data = read_text(xml_text());
      set_env(Env0, kDataName, data);
      stream* out = s_open_string_write(&utf8_cm);
      print_sexp(out, data, kPrintListLines);
      text.assign(s_get_string(out), static_cast<std::size_t>(s_get_string_length(out)));
      s_close(out);
      set_env(Env0, kDataName, nullptr);
      gc_tick_notin_tick(nullptr, 0);
    });
  }
  return text;
}

std::map<std::string, double> g_mb_per_s;

void read_bench(benchmark::State& state, const std::string& text, const char* name) {
  on_task([&] {
    std::int64_t cells = 0;
    for (auto _ : state) {
      // The data are reached from Env0 while they are read; the task holds
      // no check point, which would register every value read.
      qn_sexp* data = read_text(text);
      set_env(Env0, kDataName, data);
      cells = realise_all(data);
      state.PauseTiming();
      set_env(Env0, kDataName, nullptr);
      gc_tick_notin_tick(nullptr, 0);
      state.ResumeTiming();
    }
    state.counters["cells"] = static_cast<double>(cells);
  });
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  (void)name;
}

void BM_ReaderXml(benchmark::State& state) { read_bench(state, xml_text(), "reader, XML"); }
void BM_ReaderSexp(benchmark::State& state) { read_bench(state, sexp_text(), "reader, S-expressions"); }

void BM_Libxml2ReadMemory(benchmark::State& state) {
  const std::string& text = xml_text();
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench.xml", nullptr, 0);
    state.PauseTiming();
    if (doc == nullptr) state.SkipWithError("libxml2 refused the document");
    xmlFreeDoc(doc);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

BENCHMARK(BM_ReaderXml)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReaderSexp)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Libxml2ReadMemory)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The first datum of a 200 MB file: the reader reads no further than the
// datum, so the time and the heap it takes do not depend on the file's
// size. Limits the check holds them to.
constexpr double kFirstDatumSeconds = 0.5;
constexpr std::int64_t kFirstDatumHeapBytes = 1 << 20;

bool first_datum_of_large_file() {
  char path[] = "/tmp/bench_reader_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  const std::string& piece = xml_text();
  std::int64_t written = 0;
  while (written < 200LL * 1000 * 1000) {
    if (write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) break;
    written += static_cast<std::int64_t>(piece.size());
  }
  close(fd);
  bool ok = false;
  on_task([&] {
    gc_tick_notin_tick(nullptr, 0);
    const std::int64_t heap_before = malloc_count;
    const auto start = std::chrono::steady_clock::now();
    GcScope scope("bench first datum");
    qn_sexp* data = n_init_parse(s_open_file(path, O_RDONLY, 0), path, nullptr);
    // The document's element and its first item.
    qn_sexp* first_item = car(cdr(car(data)));
    const bool read = get_type(first_item) == SEXP_PAIR;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::int64_t heap = malloc_count - heap_before;
    std::printf("\nfirst datum of a %.0f MB file: %.6f s, %lld bytes of heap (limits %.1f s, %lld bytes)\n",
                written / 1e6, seconds, static_cast<long long>(heap), kFirstDatumSeconds,
                static_cast<long long>(kFirstDatumHeapBytes));
    ok = read && seconds < kFirstDatumSeconds && heap < kFirstDatumHeapBytes;
  });
  on_task([] { gc_tick_notin_tick(nullptr, 0); });
  unlink(path);
  return ok;
}

// Keeps each run's throughput for the table at the end.
class table_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto bytes = run.counters.find("bytes_per_second");
      const std::string name = run.benchmark_name();
      if (bytes != run.counters.end()) g_mb_per_s[name.substr(0, name.find('/'))] = bytes->second / 1e6;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  xmlInitParser();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("texts: XML %.1f MB, S-expressions %.1f MB\n", xml_text().size() / 1e6, sexp_text().size() / 1e6);
  table_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double xml = g_mb_per_s["BM_ReaderXml"];
  const double sexp = g_mb_per_s["BM_ReaderSexp"];
  const double libxml = g_mb_per_s["BM_Libxml2ReadMemory"];
  if (libxml > 0) {
    std::printf("\n%-40s %10s %10s\n", "reading into values / a tree", "MB/s", "vs libxml2");
    std::printf("%-40s %10.1f %9.2fx\n", "reader, XML level", xml, xml / libxml);
    std::printf("%-40s %10.1f %9.2fx\n", "reader, S-expressions", sexp, sexp / libxml);
    std::printf("%-40s %10.1f %9.2fx\n", "libxml2 xmlReadMemory", libxml, 1.0);
  }
  xmlCleanupParser();
  if (!first_datum_of_large_file()) {
    std::printf("FAIL: reading the first datum of a large file is not lazy\n");
    return 1;
  }
  return 0;
}
