/*
 * Runs tasks that keep replacing lists in their own environments while the collector's pauses and
 * the process's resident size go into the caller's report. start() builds one shared state, hooks
 * the pause observer and launches the churners and a sampler, which poll the same stop time. They
 * all end in finish_one(), where the last one through takes the closing heap figures, unhooks the
 * observer and frees the state. The report must outlive the run; its ratios and text tables are
 * worked out from the recorded values on request.
 */
#include "tools/gcsoak/soak.h"

#include "lang/values/env.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "platform/clock.h"
#include "runtime/scheduler/task.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace gcsoak {

namespace {

// Exclusive upper bounds. The last bucket has none, so this table stays one entry shorter than
// kBuckets.
constexpr std::int64_t kBucketTopsMs[] = {1, 2, 5, 10, 20, 50, 100, 200, 500};

struct shared_state {
  options opts;
  report* out;
  bool* finished;
  platform::Nanos start;
  platform::Nanos stop_at;
  int running;
};

struct churn_task {
  shared_state* state;
  int index;
  qnisp_env* env;
  std::vector<std::vector<l_char>> slot_names;
};

// The observer gets no context argument and finds the running soak here, so one soak can run at a
// time.
shared_state* g_state = nullptr;

void observe_pause(std::int64_t pause_nanos, std::int64_t) {
  if (g_state == nullptr) return;
  g_state->out->pauses.add(pause_nanos);
  g_state->out->collections += 1;
}

std::vector<l_char> lname(const std::string& text) {
  std::vector<l_char> l(text.begin(), text.end());
  l.push_back(0);
  return l;
}

// A list of `length` consecutive integers from `first`.
qn_sexp* build_list(std::int64_t first, int length) {
  qn_sexp* list_value = nullptr;
  // Consing from the last number back leaves the list ascending: first 5 and length 3 add 7, 6,
  // then 5, giving (5 6 7).
  for (int i = length - 1; i >= 0; --i) list_value = cons(get_integer(first + i, nullptr), list_value);
  return list_value;
}

// Counts up from whatever the first element holds, so a list from any round can pass. The list
// must not be empty, because its first cell is read before the walk.
bool intact(qn_sexp* list_value, int length) {
  if (list_length(list_value) != length) return false;
  std::int64_t expected = as_integer(as_pair(list_value)->car)->value;
  for (qn_sexp* p = list_value; p != nullptr; p = as_pair(p)->cdr, ++expected) {
    qn_sexp* element = as_pair(p)->car;
    if (get_type(element) != SEXP_INTEGER || as_integer(element)->value != expected) return false;
  }
  return true;
}

void finish_one(shared_state* s) {
  if (--s->running > 0) return;
  // Taken before the closing collection, so garbage still counts here but not in live_heap_bytes.
  s->out->heap_bytes_at_end = malloc_count;
  // Unhooked before the closing collection to keep that pause out of the histogram.
  gc_set_pause_observer(nullptr);
  gc_tick_notin_tick(nullptr, 0);
  s->out->live_heap_bytes = malloc_count;
  g_state = nullptr;
  *s->finished = true;
  delete s;
}

void churn(void* argument) {
  auto* t = static_cast<churn_task*>(argument);
  shared_state* s = t->state;
  const options& o = s->opts;
  // Gives each task its own range of integers: task 1 starts at 1099511627776, far above what task
  // 0 reaches.
  std::int64_t serial = static_cast<std::int64_t>(t->index) << 40;
  int this_second = 0;
  for (std::uint64_t n = 0; platform::now_nanos() < s->stop_at; ++n) {
    {
      GcScope scope("gcsoak churn");
      qn_sexp* fresh = build_list(serial, o.list_length);
      serial += o.list_length;
      // Rebinding a slot drops the list it held. With 64 slots, round 64 replaces the list of
      // round 0. There must be at least one slot, since the count is the divisor.
      set_env(t->env, t->slot_names[n % t->slot_names.size()].data(), fresh);
    }
    s->out->lists_built += 1;
    if (++this_second >= o.lists_per_second) {
      this_second = 0;
      sleep_sec(1);
    } else if (n % 4 == 0) {
      sleep_sec(0);  // let the other churners in
    }
  }
  for (const std::vector<l_char>& name : t->slot_names) {
    // A slot is still null if the time ran out before its first round.
    qn_sexp* kept = get_env_symbol(t->env, name.data());
    if (kept != nullptr && !intact(kept, o.list_length)) s->out->corrupt_lists += 1;
  }
  delete t;
  finish_one(s);
}

void sample(void* argument) {
  auto* s = static_cast<shared_state*>(argument);
  while (platform::now_nanos() < s->stop_at) {
    s->out->rss.push_back(rss_sample{(platform::now_nanos() - s->start) / 1e9, resident_kb()});
    sleep_sec(1);
  }
  finish_one(s);
}

}  // namespace

void pause_histogram::add(std::int64_t pause_nanos) {
  std::int64_t ms = pause_nanos / 1000000;
  // A pause of 7.3 ms is cut to 7, passes the tops 1, 2 and 5, and lands in bucket 3, which is
  // 5-10 ms.
  int b = 0;
  while (b < kBuckets - 1 && ms >= kBucketTopsMs[b]) ++b;
  buckets_[b] += 1;
  count_ += 1;
  max_ = std::max(max_, pause_nanos);
}

std::string pause_histogram::render() const {
  std::string out;
  std::uint64_t most = *std::max_element(std::begin(buckets_), std::end(buckets_));
  char line[160];
  for (int b = 0; b < kBuckets; ++b) {
    std::int64_t low = b == 0 ? 0 : kBucketTopsMs[b - 1];
    char range[32];
    if (b == kBuckets - 1)
      std::snprintf(range, sizeof range, ">= %lld ms", static_cast<long long>(low));
    else
      std::snprintf(range, sizeof range, "%lld-%lld ms", static_cast<long long>(low),
                    static_cast<long long>(kBucketTopsMs[b]));
    // The fullest bucket gets 50 marks. Division rounds down, so 1 pause against a fullest bucket
    // of 100 shows no bar, just its number.
    int bar = most == 0 ? 0 : static_cast<int>(buckets_[b] * 50 / most);
    std::snprintf(line, sizeof line, "%12s | %-50s %llu\n", range, std::string(bar, '#').c_str(),
                  static_cast<unsigned long long>(buckets_[b]));
    out += line;
  }
  std::snprintf(line, sizeof line, "collections: %llu, longest pause: %.2f ms\n",
                static_cast<unsigned long long>(count_), max_ / 1e6);
  out += line;
  return out;
}

double report::resident_per_live_heap() const {
  std::int64_t peak_kb = 0;
  for (const rss_sample& r : rss) peak_kb = r.rss_kb > peak_kb ? r.rss_kb : peak_kb;
  if (peak_kb == 0 || live_heap_bytes <= 0) return 0;
  return static_cast<double>(peak_kb) * 1024.0 / static_cast<double>(live_heap_bytes);
}

double report::growth_ratio() const {
  if (rss.size() < 8) return 0;
  // With 60 samples, 0-14 are skipped as warm-up and the peak of 30-59 is divided by the peak of
  // 15-29.
  size_t warm = rss.size() / 4;
  size_t half = rss.size() / 2;
  std::int64_t first = 0;
  std::int64_t second = 0;
  for (size_t i = warm; i < half; ++i) first = std::max(first, rss[i].rss_kb);
  for (size_t i = half; i < rss.size(); ++i) second = std::max(second, rss[i].rss_kb);
  return first == 0 ? 0 : static_cast<double>(second) / static_cast<double>(first);
}

std::string report::render_rss() const {
  std::string out;
  char line[96];
  for (const rss_sample& r : rss) {
    std::snprintf(line, sizeof line, "%7.1f s  %8lld KiB\n", r.at_seconds, static_cast<long long>(r.rss_kb));
    out += line;
  }
  return out;
}

std::int64_t resident_kb() {
  std::ifstream statm("/proc/self/statm");
  long long size = 0;
  long long resident = 0;
  if (!(statm >> size >> resident)) return 0;
  // The second field of statm counts pages; with 4096-byte pages each one adds 4 KiB.
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void start(const options& o, report* out, bool* finished) {
  // The count covers the churners and the sampler before any task exists, so an early finisher
  // cannot bring it to zero.
  auto* s = new shared_state{o, out, finished, platform::now_nanos(), 0, o.tasks + 1};
  s->stop_at = s->start + static_cast<platform::Nanos>(o.seconds * 1e9);
  *finished = false;
  g_state = s;
  gc_set_pause_observer(&observe_pause);
  for (int i = 0; i < o.tasks; ++i) {
    auto* t = new churn_task{s, i, nullptr, {}};
    for (int k = 0; k < o.live_lists; ++k) t->slot_names.push_back(lname("slot-" + std::to_string(k)));
    {
      GcScope scope("gcsoak setup");
      t->env = new_env(nullptr);
      // Reachable from Env0, so the live lists are found by the collector.
      set_env(Env0, lname("gcsoak-task-" + std::to_string(i)).data(), get_env(t->env));
    }
    create_task(&churn, t, 2, "gcsoak_churn");
  }
  create_task(&sample, s, 3, "gcsoak_rss");
}

}  // namespace gcsoak
