// Inserts, look-ups and deletes of 100,000 URL-like keys through the record
// store's file-resident AVL tree, beside SQLite, LMDB, GDBM and Berkeley DB
// in the same run, none syncing to the disk. Each store takes the same keys
// in the same three shuffled orders; the table at the end gives each
// store's time per operation and its ratio to the tree's.
#include "bench/bench_store.h"

#include "store/pdb32/pdb.h"
#include "store/tree/favt.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <unistd.h>
#include <vector>

namespace store_bench {
namespace {

// The index of a key, 0 to 99999, is also the value stored with it, so a look-up can be checked
// without a second table.
constexpr int kKeys = 100000;

// The tree of the 32-bit store with string keys whose payload word is the
// value, as the disk caches keep their indexes.
class tree_store : public kv_store {
 public:
  // O_TRUNC starts each run from an empty file. Only the root's position in the file is kept, not
  // its address; insert, lookup and remove each ask get_root for the root again from that
  // position.
  explicit tree_store(const std::string& directory) {
    init_favt();
    db_ = open_filespace((directory + "/tree.pdb").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644, kPdbManageFreeSpace, 11,
                         nullptr, 0, 0);
    if (db_ == nullptr) std::abort();
    root_position_ = favt_alloc_root(db_, 769, favt_string_endian)->position;
  }
  ~tree_store() override { close(); }
  const char* name() const override { return "favt tree"; }
  // The node is built before it is known whether the key is there. When favt_insert returns
  // anything but that node, the key counts as present, and the unused node has to be freed here or
  // its space would stay taken. The size passed is in bytes, four for each word of key_.
  bool insert(const std::string& key, unsigned value) override {
    make_key(key, value);
    favt* root = get_root(nullptr, db_, root_position_, favt_string_endian);
    favt* node = favt_alloc_node(root, key_.data(), static_cast<int>(key_.size() * 4));
    if (favt_insert(nullptr, root, &root->top, node, favt_cmp_string_1) == node) return true;
    favt_free_node(node);
    return false;
  }
  // The probe is made with payload 0 while the stored key holds its value in the same word, so the
  // search relies on the comparison leaving word 0 out. The value is then read back from the first
  // four bytes of the found key.
  bool lookup(const std::string& key, unsigned* value) override {
    make_key(key, 0);
    favt* root = get_root(nullptr, db_, root_position_, favt_string_endian);
    favt* found = favt_search(nullptr, root, root_node(nullptr, root), key_.data(), favt_cmp_string_1);
    if (found == nullptr) return false;
    std::memcpy(value, found->key, sizeof *value);
    return true;
  }
  // favt_delete only takes the node out of the tree and hands it back; releasing it is the
  // caller's part. A null result means the key was not found.
  bool remove(const std::string& key) override {
    make_key(key, 0);
    favt* root = get_root(nullptr, db_, root_position_, favt_string_endian);
    favt* gone = favt_delete(nullptr, root, &root->top, key_.data(), favt_cmp_string_1);
    favt_free_node(gone);
    return gone != nullptr;
  }
  // Runs twice in a normal run, once from run_store and once from the destructor; the null db_
  // makes the second call do nothing.
  void close() override {
    if (db_ == nullptr) return;
    close_filespace(db_);
    db_ = nullptr;
  }

 private:
  // Lays the key out as 32-bit words: the payload, one word per byte of text, and a closing zero.
  // "ab" with payload 7 becomes 7, 97, 98, 0, which is 16 bytes. The cast to unsigned char keeps
  // bytes above 127 from turning into negative words.
  void make_key(const std::string& text, unsigned payload) {
    key_.assign(text.size() + 2, 0);
    key_[0] = static_cast<std::int32_t>(payload);
    for (std::size_t i = 0; i < text.size(); ++i) key_[i + 1] = static_cast<unsigned char>(text[i]);
  }
  pdb* db_ = nullptr;
  std::uint32_t root_position_ = 0;
  // One buffer reused by each operation, which saves an allocation per key; its contents last only
  // until the next make_key.
  std::vector<std::int32_t> key_;
};

// Each order is a permutation of the indexes into keys, so a phase touches each key exactly once.
struct workload {
  std::vector<std::string> keys;
  std::vector<int> insert_order, lookup_order, delete_order;
};

// Built on the first call and then shared, with a fixed seed, so that the stores compared in one
// run get identical work. The random parts of a key may repeat, but the sheet number is the index
// i and keeps the keys distinct. The longest text, with host39, region299 and sheet0099999, has 67
// characters and fits the buffer.
const workload& the_workload() {
  static const workload w = [] {
    workload made;
    std::mt19937 random(2026);
    for (int i = 0; i < kKeys; ++i) {
      char text[128];
      std::snprintf(text, sizeof text, "qnp://host%u.example.org:%u/@srv%u/maps/region%u/sheet%07d.map",
                    static_cast<unsigned>(random() % 40), 7000 + static_cast<unsigned>(random() % 8),
                    static_cast<unsigned>(random() % 5), static_cast<unsigned>(random() % 300), i);
      made.keys.push_back(text);
    }
    // The three shuffles draw on one generator in turn, so look-ups and deletes do not simply
    // replay the insertion order.
    for (auto* order : {&made.insert_order, &made.lookup_order, &made.delete_order}) {
      order->resize(kKeys);
      for (int i = 0; i < kKeys; ++i) (*order)[static_cast<std::size_t>(i)] = i;
      std::shuffle(order->begin(), order->end(), random);
    }
    return made;
  }();
  return w;
}

// Sums over the runs of nanoseconds per operation; print_table divides them by runs.
struct phase_times {
  double insert_ns = 0, lookup_ns = 0, delete_ns = 0;
  int runs = 0;
};
// Keyed by the store's name, so the table comes out in byte order of the names: capitals first,
// "favt tree" last.
std::map<std::string, phase_times>& results() {
  static std::map<std::string, phase_times> r;
  return r;
}

// Returns the mean nanoseconds per step. The call through std::function and the check of its
// result are inside the measured time, equally for each store. A failed step ends the program, so
// no figure ever covers a phase that was cut short.
double time_phase(const std::vector<int>& order, const std::function<bool(int)>& step) {
  const auto start = std::chrono::steady_clock::now();
  for (int i : order) {
    if (!step(i)) {
      std::fprintf(stderr, "bench_store: an operation failed\n");
      std::exit(1);
    }
  }
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / static_cast<double>(order.size());
}

using opener = std::unique_ptr<kv_store> (*)(const std::string& directory);

// Creating the store and removing its files are kept out of the framework's time. close() is
// inside that time but in none of the three per-operation figures. The process id in the directory
// name keeps benchmark programs running at once apart.
void run_store(benchmark::State& state, opener open) {
  const workload& w = the_workload();
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("keldar-bench-store-" + std::to_string(::getpid()));
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    std::unique_ptr<kv_store> store = open(directory.string());
    state.ResumeTiming();
    const double insert = time_phase(w.insert_order, [&](int i) { return store->insert(w.keys[static_cast<std::size_t>(i)], static_cast<unsigned>(i)); });
    // A wrong value fails the phase just as a missing key does.
    const double lookup = time_phase(w.lookup_order, [&](int i) {
      unsigned value = 0;
      return store->lookup(w.keys[static_cast<std::size_t>(i)], &value) && value == static_cast<unsigned>(i);
    });
    const double remove = time_phase(w.delete_order, [&](int i) { return store->remove(w.keys[static_cast<std::size_t>(i)]); });
    store->close();
    state.PauseTiming();
    phase_times& t = results()[store->name()];
    t.insert_ns += insert;
    t.lookup_ns += lookup;
    t.delete_ns += remove;
    ++t.runs;
    // Each iteration overwrites these counters, so the framework shows the last run, while the
    // table averages them all.
    state.counters["insert_us"] = insert / 1000;
    state.counters["lookup_us"] = lookup / 1000;
    state.counters["delete_us"] = remove / 1000;
    // The store goes before its directory, so that no file is still open when it is removed.
    store.reset();
    std::filesystem::remove_all(directory);
    state.ResumeTiming();
  }
}

std::unique_ptr<kv_store> open_tree(const std::string& directory) { return std::make_unique<tree_store>(directory); }

// The count is fixed at three because one iteration already fills, reads and empties a whole
// store; the framework then does not search for a count of its own.
BENCHMARK_CAPTURE(run_store, tree, open_tree)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(run_store, sqlite, open_sqlite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(run_store, lmdb, open_lmdb)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(run_store, gdbm, open_gdbm)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(run_store, bdb, open_bdb)->Unit(benchmark::kMillisecond)->Iterations(3);

// Without a run of the tree, as when a filter leaves it out, there is nothing to divide by and no
// table is printed.
void print_table() {
  const auto tree = results().find("favt tree");
  if (tree == results().end()) return;
  const phase_times& base = tree->second;
  std::printf("\n%d keys, time per operation (ratio to the tree; above 1 the tree is faster)\n", kKeys);
  std::printf("%-12s %14s %14s %14s\n", "store", "insert", "look-up", "delete");
  for (const auto& [name, t] : results()) {
    const double n = t.runs;
    // The ratios divide the sums directly, which holds because the stores have equal numbers of
    // runs. Sums of 6000 ns over three runs against 3000 ns for the tree print as 2.00 us and
    // 2.00x.
    std::printf("%-12s %7.2f us %4.2fx %7.2f us %4.2fx %7.2f us %4.2fx\n", name.c_str(), t.insert_ns / n / 1000,
                t.insert_ns / base.insert_ns, t.lookup_ns / n / 1000, t.lookup_ns / base.lookup_ns,
                t.delete_ns / n / 1000, t.delete_ns / base.delete_ns);
  }
}

}  // namespace
}  // namespace store_bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  store_bench::print_table();
  return 0;
}
