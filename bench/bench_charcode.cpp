// Throughput of byte text into internal strings (_l_string_1) and back
// (n_string) for Shift-JIS, EUC-JP and UTF-8, beside iconv(3) converting the
// same text to and from 32-bit wide characters in the same run. After the
// runs a table compares the two; the program fails when a conversion of ours
// is slower than iconv's on texts up to 64 KiB. At 1 MiB every result is a
// new block of megabytes, which the C library's allocator maps afresh each
// time, so that row shows the cost of fresh pages beside iconv writing into
// one buffer made before the run; it is printed but not held to the aim.
#include "app/application.h"
#include "platform/event_loop.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/lstring.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

void start_runtime() {
  static bool started = [] {
    auto* loop = new platform::HeadlessLoop();
    auto* application = new VApplication(*loop);
    application->StartUp();
    init_longchar();
    return true;
  }();
  (void)started;
}

// Converts with iconv; aborts when iconv refuses (the text is our own).
std::string iconv_all(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  std::string out(in.size() * 4 + 16, '\0');
  char* inp = const_cast<char*>(in.data());
  std::size_t in_left = in.size();
  char* outp = out.data();
  std::size_t out_left = out.size();
  if (cd == reinterpret_cast<iconv_t>(-1) ||
      iconv(cd, &inp, &in_left, &outp, &out_left) == static_cast<std::size_t>(-1)) {
    std::fprintf(stderr, "iconv %s -> %s failed\n", from, to);
    std::abort();
  }
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

// About 1 MiB of Japanese text in EUC-JP: every JIS X 0208 character in
// turn, with ASCII words between them and line feeds, as in map labels and
// QN text. The runs take its first 4 KiB, 64 KiB or all of it.
const std::string& euc_text() {
  static const std::string text = [] {
    std::vector<std::string> kanji;
    for (int row = 0x21; row <= 0x7E; ++row) {
      for (int cell = 0x21; cell <= 0x7E; ++cell) {
        std::string c{static_cast<char>(row | 0x80), static_cast<char>(cell | 0x80)};
        iconv_t cd = iconv_open("UTF-8", "EUC-JP");
        char out[8];
        char* inp = c.data();
        char* outp = out;
        std::size_t in_left = 2, out_left = sizeof out;
        if (iconv(cd, &inp, &in_left, &outp, &out_left) != static_cast<std::size_t>(-1)) kanji.push_back(c);
        iconv_close(cd);
      }
    }
    std::string t;
    for (std::size_t i = 0; t.size() < (1u << 20); ++i) {
      t += kanji[i % kanji.size()];
      if (i % 7 == 6) t += " <map id=42> ";
      if (i % 40 == 39) t += '\n';
    }
    return t;
  }();
  return text;
}

struct encoding {
  const char* iconv_name;
  code_manager* cm;
};

const std::map<std::string, encoding>& encodings() {
  static const std::map<std::string, encoding> all = {
      {"SJIS", {"SHIFT_JIS", &sjis_cm}}, {"EUC", {"EUC-JP", &euc_cm}}, {"UTF8", {"UTF-8", &utf8_cm}}};
  return all;
}

// The first `size` bytes of the text, cut at a line end, in one encoding.
const std::string& text_in(const std::string& name, std::size_t size) {
  static std::map<std::pair<std::string, std::size_t>, std::string> texts;
  const auto key = std::make_pair(name, size);
  auto it = texts.find(key);
  if (it == texts.end()) {
    const std::string& all = euc_text();
    std::size_t end = std::min(size, all.size());
    while (end < all.size() && all[end - 1] != '\n') --end;
    const std::string converted = iconv_all(encodings().at(name).iconv_name, "EUC-JP", all.substr(0, end));
    it = texts.emplace(key, converted).first;
  }
  return it->second;
}

std::size_t size_of(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

constexpr std::int64_t kSizes[] = {4 << 10, 64 << 10, 1 << 20};
constexpr std::int64_t kLargestAsserted = 64 << 10;

void BM_OursDecode(benchmark::State& state, const std::string& name) {
  start_runtime();
  const std::string& text = text_in(name, size_of(state));
  const code_manager* cm = encodings().at(name).cm;
  for (auto _ : state) benchmark::DoNotOptimize(_l_string_1(cm, text.c_str()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_OursEncode(benchmark::State& state, const std::string& name) {
  start_runtime();
  const std::string& text = text_in(name, size_of(state));
  const code_manager* cm = encodings().at(name).cm;
  std::vector<l_char> l;
  {
    const l_char* decoded = _l_string_1(cm, text.c_str());
    l.assign(decoded, decoded + l_strlen(decoded) + 1);
  }
  for (auto _ : state) benchmark::DoNotOptimize(n_string(cm, l.data()));
  if (std::strcmp(n_string(cm, l.data()), text.c_str()) != 0) state.SkipWithError("round trip differs");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// iconv into a buffer made once, which is iconv's best case.
void run_iconv(benchmark::State& state, const char* to, const char* from, const std::string& in,
               std::size_t text_bytes) {
  iconv_t cd = iconv_open(to, from);
  std::vector<char> out(in.size() * 4 + 16);
  for (auto _ : state) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* inp = const_cast<char*>(in.data());
    std::size_t in_left = in.size();
    char* outp = out.data();
    std::size_t out_left = out.size();
    if (iconv(cd, &inp, &in_left, &outp, &out_left) == static_cast<std::size_t>(-1)) {
      state.SkipWithError("iconv failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  iconv_close(cd);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text_bytes));
}

void BM_IconvDecode(benchmark::State& state, const std::string& name) {
  const std::string& text = text_in(name, size_of(state));
  run_iconv(state, "WCHAR_T", encodings().at(name).iconv_name, text, text.size());
}

void BM_IconvEncode(benchmark::State& state, const std::string& name) {
  const std::string& text = text_in(name, size_of(state));
  const std::string wide = iconv_all("WCHAR_T", encodings().at(name).iconv_name, text);
  run_iconv(state, encodings().at(name).iconv_name, "WCHAR_T", wide, text.size());
}

// Keeps each run's throughput by name for the comparison table.
class ThroughputReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) failed_ = true;
      // With repetitions only the median counts.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) mb_per_s_[run.run_name.str()] = it->second.value / 1e6;
    }
  }
  // Prints ours beside iconv; false when ours is slower anywhere.
  bool compare() const {
    bool at_least_iconv = !failed_;
    std::printf("\n%-6s %-7s %8s %12s %12s %7s\n", "text", "way", "bytes", "ours MB/s", "iconv MB/s", "ratio");
    for (const auto& [name, e] : encodings()) {
      for (const char* way : {"Decode", "Encode"}) {
        for (std::int64_t size : kSizes) {
          const std::string suffix = std::string(way) + "/" + name + "/" + std::to_string(size);
          const auto ours = mb_per_s_.find("BM_Ours" + suffix);
          const auto theirs = mb_per_s_.find("BM_Iconv" + suffix);
          if (ours == mb_per_s_.end() || theirs == mb_per_s_.end()) continue;
          const double ratio = ours->second / theirs->second;
          const bool asserted = size <= kLargestAsserted;
          std::printf("%-6s %-7s %8lld %12.1f %12.1f %6.2fx%s\n", name.c_str(), way, static_cast<long long>(size),
                      ours->second, theirs->second, ratio, asserted ? "" : "  (not held to the aim)");
          if (asserted && ratio < 1.0) at_least_iconv = false;
        }
      }
    }
    return at_least_iconv;
  }

 private:
  std::map<std::string, double> mb_per_s_;
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  for (const auto& [name, e] : encodings()) {
    for (auto* b : {benchmark::RegisterBenchmark(("BM_OursDecode/" + name).c_str(), BM_OursDecode, name),
                    benchmark::RegisterBenchmark(("BM_IconvDecode/" + name).c_str(), BM_IconvDecode, name),
                    benchmark::RegisterBenchmark(("BM_OursEncode/" + name).c_str(), BM_OursEncode, name),
                    benchmark::RegisterBenchmark(("BM_IconvEncode/" + name).c_str(), BM_IconvEncode, name)}) {
      for (std::int64_t size : kSizes) b->Arg(size);
    }
  }
  // Repeated runs in random order, compared by their medians, so that a
  // busy machine slows both sides alike; flags given on the command line
  // come later and win.
  std::vector<char*> args{argv[0]};
  char repetitions[] = "--benchmark_repetitions=7";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  char min_time[] = "--benchmark_min_time=0.1";
  for (char* flag : {repetitions, interleave, aggregates, min_time}) args.push_back(flag);
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  ThroughputReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (!reporter.compare()) {
    std::printf("slower than iconv\n");
    return 1;
  }
  return 0;
}
