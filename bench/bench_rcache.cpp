// The resource cache with 10,000 forms-only entries: look-ups and stores
// per second, beside SQLite holding the same URL/form pairs in one table
// (its default journal and synchronous settings, one transaction per
// store, as the cache syncs every form it writes).
#include "store/control/cache_folder.h"
#include "store/control/rcache.h"
#include "store/rcache/rs_cache.h"
#include "bench/cpu_figures.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>
#include <random>
#include <string>

namespace {

constexpr int kEntries = 10000;

std::string text_url(int n) { return std::string("keldar://bench/resource/").append(std::to_string(n)); }
std::u32string url(int n) {
  const std::string text = text_url(n);
  return std::u32string(text.begin(), text.end());
}
std::string form(int n) { return std::string("(data (value ").append(std::to_string(n)).append("))"); }

std::vector<std::string> g_folders;

void remove_folders() {
  for (const std::string& folder : g_folders) std::filesystem::remove_all(folder);
}

// A temporary folder, removed when the run ends.
std::string make_folder() {
  char pattern[] = "/tmp/bench_rcache.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::abort();
  if (g_folders.empty()) std::atexit(remove_folders);
  g_folders.emplace_back(pattern);
  return pattern;
}

// One cache folder filled once for every benchmark of the run.
void ensure_cache() {
  static bool filled = false;
  if (filled) return;
  filled = true;
  set_rcache_dir_path(make_folder().c_str(), "cache");
  enable_rcache(0xC);
  for (int n = 0; n < kEntries; ++n) {
    rs_cache_request request;
    request.url = url(n);
    request.data = form(n);
    if (set_rs_resource_cache(&request) != 0) std::abort();
  }
  flush_rs_cache();
}

sqlite3* ensure_sqlite() {
  static sqlite3* db = nullptr;
  if (db != nullptr) return db;
  if (sqlite3_open((make_folder() + "/pairs.db").c_str(), &db) != SQLITE_OK) std::abort();
  sqlite3_exec(db, "CREATE TABLE pairs (url TEXT PRIMARY KEY, form TEXT)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert;
  sqlite3_prepare_v2(db, "INSERT INTO pairs VALUES (?, ?)", -1, &insert, nullptr);
  for (int n = 0; n < kEntries; ++n) {
    const std::string key = text_url(n), value = form(n);
    sqlite3_bind_text(insert, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return db;
}

// One cache look-up of entry n; true when it found that entry's form.
bool rcache_lookup_one(int n) {
  rs_cache_request request;
  return get_rs_resource_cache(&request, url(n), kRsData) == 0 && request.data == form(n);
}

void rcache_lookup(benchmark::State& state) {
  ensure_cache();
  std::mt19937 random(1);
  long hits = 0;
  for (auto _ : state)
    if (rcache_lookup_one(static_cast<int>(random() % kEntries))) ++hits;
  flush_rs_cache();
  if (hits != static_cast<long>(state.iterations())) state.SkipWithError("a look-up missed");
  state.SetItemsProcessed(state.iterations());
}

void rcache_store(benchmark::State& state) {
  ensure_cache();
  std::mt19937 random(2);
  for (auto _ : state) {
    const int n = static_cast<int>(random() % kEntries);
    rs_cache_request request;
    request.url = url(n);
    request.data = form(n);
    if (set_rs_resource_cache(&request) != 0) state.SkipWithError("a store failed");
  }
  flush_rs_cache();
  state.SetItemsProcessed(state.iterations());
}

// The same look-up in SQLite, through a statement prepared once.
struct SqliteLookup {
  sqlite3_stmt* select = nullptr;
  SqliteLookup() {
    sqlite3_prepare_v2(ensure_sqlite(), "SELECT form FROM pairs WHERE url = ?", -1, &select, nullptr);
  }
  ~SqliteLookup() { sqlite3_finalize(select); }
  bool one(int n) {
    const std::string key = text_url(n);
    sqlite3_bind_text(select, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    const bool hit = sqlite3_step(select) == SQLITE_ROW &&
                     reinterpret_cast<const char*>(sqlite3_column_text(select, 0)) == form(n);
    sqlite3_reset(select);
    return hit;
  }
};

void sqlite_lookup(benchmark::State& state) {
  SqliteLookup lookup;
  std::mt19937 random(1);
  long hits = 0;
  for (auto _ : state)
    if (lookup.one(static_cast<int>(random() % kEntries))) ++hits;
  if (hits != static_cast<long>(state.iterations())) state.SkipWithError("a look-up missed");
  state.SetItemsProcessed(state.iterations());
}

// The cache's look-up rate over SQLite's, in 7 alternating pairs of 10,000
// look-ups a side (SQLite first in odd pairs, second in even ones), cpu
// time of the process: the median and range. The aim is at least 1.
double g_lookup_median = 0;  // 0 until measured

void lookups_beside_sqlite(benchmark::State& state) {
  ensure_cache();
  SqliteLookup sqlite;
  constexpr int kPairs = 7;
  constexpr int kRounds = 10000;
  std::vector<double> ratios;
  bool missed = false;
  for (auto _ : state) {
    for (int pair = 0; pair < kPairs; ++pair) {
      // Each side asks for the same entries in the same order.
      auto run = [&](auto&& lookup_one) {
        std::mt19937 random(100 + pair);
        const double start = keldar_bench::cpu_ms();
        for (int i = 0; i < kRounds; ++i)
          if (!lookup_one(static_cast<int>(random() % kEntries))) missed = true;
        return keldar_bench::cpu_ms() - start;
      };
      auto ours = [&] { return run([](int n) { return rcache_lookup_one(n); }); };
      auto theirs = [&] { return run([&](int n) { return sqlite.one(n); }); };
      double a = 0, b = 0;
      if (pair % 2 == 0) {
        b = theirs();
        a = ours();
      } else {
        a = ours();
        b = theirs();
      }
      ratios.push_back(a > 0 ? b / a : 0);
    }
  }
  flush_rs_cache();
  if (missed) {
    state.SkipWithError("a look-up missed");
    return;
  }
  const keldar_bench::Figures f = keldar_bench::figures(ratios);
  state.counters["x_sqlite_rate_median"] = f.median;
  state.counters["x_sqlite_rate_min"] = f.low;
  state.counters["x_sqlite_rate_max"] = f.high;
  g_lookup_median = f.median;
}

void sqlite_store(benchmark::State& state) {
  sqlite3* db = ensure_sqlite();
  sqlite3_stmt* replace;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO pairs VALUES (?, ?)", -1, &replace, nullptr);
  std::mt19937 random(2);
  for (auto _ : state) {
    const int n = static_cast<int>(random() % kEntries);
    const std::string key = text_url(n), value = form(n);
    sqlite3_bind_text(replace, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(replace, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(replace) != SQLITE_DONE) state.SkipWithError("a store failed");
    sqlite3_reset(replace);
  }
  sqlite3_finalize(replace);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(rcache_lookup)->Iterations(20000);
BENCHMARK(sqlite_lookup)->Iterations(20000);
BENCHMARK(rcache_store)->Iterations(1000);
BENCHMARK(sqlite_store)->Iterations(1000);
BENCHMARK(lookups_beside_sqlite)->Iterations(1)->Unit(benchmark::kMillisecond);

// The status is 1 when the cache's look-ups run slower than SQLite's (the
// median of the alternating pairs under 1).
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_lookup_median > 0 && g_lookup_median < 1) {
    std::printf("FAIL: resource cache look-ups run at %.2f of SQLite's rate (median of 7 pairs), under 1\n",
                g_lookup_median);
    return 1;
  }
  return 0;
}
