// Timing by cpu time for benchmarks that run beside a peer on a shared
// machine, and the median and range of a set of runs.
#pragma once

#include <algorithm>
#include <ctime>
#include <functional>
#include <vector>

namespace keldar_bench {

// Milliseconds of cpu time of the given clock (the process's, or the
// calling thread's where all the work runs on it).
inline double cpu_ms(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
  timespec t{};
  clock_gettime(clock, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Cpu milliseconds per call of op, over enough calls to fill fill_ms (or
// max_calls calls).
inline double per_call(const std::function<void()>& op, double fill_ms, int max_calls) {
  int n = 1;
  for (;;) {
    const double start = cpu_ms();
    for (int i = 0; i < n; ++i) op();
    const double spent = cpu_ms() - start;
    if (spent >= fill_ms || n >= max_calls) return spent / n;
    n *= spent > fill_ms / 10 ? 2 : 8;
  }
}

struct Figures {
  double median, low, high;
};

// The median and range of a non-empty set of runs.
inline Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

// Cpu milliseconds of one call of op.
inline double cpu_of(const std::function<void()>& op) {
  const double start = cpu_ms();
  op();
  return cpu_ms() - start;
}

// n pairs of one call of ours and one of theirs, the side that goes first
// swapped from pair to pair, each call's cpu milliseconds appended to its
// side's runs.
inline void alternate_pairs(int n, const std::function<void()>& ours, const std::function<void()>& theirs,
                            std::vector<double>& our_runs, std::vector<double>& their_runs) {
  for (int i = 0; i < n; ++i) {
    if (i % 2 == 0) {
      our_runs.push_back(cpu_of(ours));
      their_runs.push_back(cpu_of(theirs));
    } else {
      their_runs.push_back(cpu_of(theirs));
      our_runs.push_back(cpu_of(ours));
    }
  }
}

}  // namespace keldar_bench
