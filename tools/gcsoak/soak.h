// The collector soak: tasks that keep a set of live lists and churn new
// ones in their place, a sampler of the resident size, and the histogram of
// the collector's pauses. Shared by the gcsoak tool and its short test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gcsoak {

struct options {
  int tasks = 8;
  double seconds = 60;
  int live_lists = 64;        // per task
  int list_length = 100;      // cells per list
  int lists_per_second = 100; // per task
};

// Pause buckets in milliseconds: [0,1), [1,2), [2,5), ... [500, inf).
class pause_histogram {
 public:
  void add(std::int64_t pause_nanos);
  std::uint64_t count() const { return count_; }
  std::int64_t max_nanos() const { return max_; }
  // One line per bucket with a bar, then the count and the longest pause.
  std::string render() const;

 private:
  static constexpr int kBuckets = 10;
  std::uint64_t buckets_[kBuckets] = {};
  std::uint64_t count_ = 0;
  std::int64_t max_ = 0;
};

struct rss_sample {
  double at_seconds;
  std::int64_t rss_kb;
};

struct report {
  pause_histogram pauses;
  std::vector<rss_sample> rss;
  std::uint64_t lists_built = 0;
  std::uint64_t collections = 0;
  std::int64_t heap_bytes_at_end = 0;
  std::int64_t live_heap_bytes = 0;  // after a last collection, once the tasks stopped
  int corrupt_lists = 0;  // live lists whose contents changed
  // Peak resident size of the second half against the first half after
  // the warm-up (the first quarter); 0 without enough samples.
  double growth_ratio() const;
  // The highest resident size sampled against the live heap (0 without
  // samples or heap).
  double resident_per_live_heap() const;
  std::string render_rss() const;
};

// The calling process's resident size in KiB (0 when unknown).
std::int64_t resident_kb();

// Starts the churning tasks and the sampler; call on a task, after the
// language core is up. `finished` becomes true after options.seconds, when
// every task has stopped and the live lists have been checked.
void start(const options& o, report* out, bool* finished);

}  // namespace gcsoak
