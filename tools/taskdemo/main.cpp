// Runs the task demo headless (default) or in a window (--window):
// switches per second, the longest gap between event-loop passes, the
// heavy-thread reports and the lock monitor's report of a long-held lock.
#include "app/application.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "runtime/scheduler/lthread.h"
#include "tools/taskdemo/demo_tasks.h"
#include "tools/taskdemo/window_demo.h"
#include "tools/tool_args.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The limits of the options: a pair keeps one of its two tasks asleep, and
// the sleep table holds 1,000 sleepers, some of them the runtime's own.
constexpr std::int64_t kMaxPairs = 900;
constexpr double kMaxSeconds = 24 * 3600;

struct Options {
  double seconds = 10;
  bool seconds_given = false;
  int pairs = 100;
  int lock_hold_seconds = 12;
  bool window = false;
};

[[noreturn]] void usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "taskdemo: %s\n", problem);
  std::fprintf(stderr,
               "usage: taskdemo [--seconds S] [--pairs N] [--lock-seconds S] [--window]\n"
               "  --seconds       how long the tasks run (default 10; more than 0, at most 86400); with\n"
               "                  it given, the demo ends then even when the lock is still held\n"
               "  --pairs         ping-pong pairs of tasks (default 100; 1 to %lld)\n"
               "  --lock-seconds  how long a task holds a lock (default 12; 0 to 86400); the lock\n"
               "                  monitor reports holds of 10 s or more\n",
               static_cast<long long>(kMaxPairs));
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const char* option = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage("an option lacks its value");
      return argv[++i];
    };
    std::int64_t n = 0;
    if (std::strcmp(option, "--window") == 0) {
      o.window = true;
    } else if (std::strcmp(option, "--seconds") == 0) {
      if (!parse_number_argument(value(), 0, kMaxSeconds, &o.seconds) || o.seconds <= 0)
        usage("--seconds takes a number of seconds above 0, at most 86400");
      o.seconds_given = true;
    } else if (std::strcmp(option, "--pairs") == 0) {
      if (!parse_integer_argument(value(), 1, kMaxPairs, &n)) usage("--pairs takes a whole number from 1 to 900");
      o.pairs = static_cast<int>(n);
    } else if (std::strcmp(option, "--lock-seconds") == 0) {
      if (!parse_integer_argument(value(), 0, static_cast<std::int64_t>(kMaxSeconds), &n))
        usage("--lock-seconds takes a whole number of seconds from 0 to 86400");
      o.lock_hold_seconds = static_cast<int>(n);
    } else {
      usage(nullptr);
    }
  }
  return o;
}

int run_headless(const Options& o) {
  platform::HeadlessLoop loop;
  VApplication application(loop);
  application.StartUp();
  DemoCounters counters;
  start_demo_tasks(o.pairs, o.lock_hold_seconds, &counters);
  std::printf("taskdemo: %d tasks ping-ponging, one heavy task, a lock held %d s\n", 2 * o.pairs,
              o.lock_hold_seconds);
  std::fflush(stdout);

  platform::Nanos start = platform::now_nanos();
  std::uint64_t switches_before = LThread::SwitchCount();
  loop.reset_pass_statistics();
  loop.run_until([] { return false; }, static_cast<platform::Nanos>(o.seconds * 1e9));
  double elapsed = static_cast<double>(platform::now_nanos() - start) / 1e9;
  std::uint64_t switches = LThread::SwitchCount() - switches_before;
  std::printf("switches per second: %.0f\n", static_cast<double>(switches) / elapsed);
  std::printf("ping-pong round trips per second: %.0f\n", static_cast<double>(counters.round_trips) / elapsed);
  std::printf("event-loop passes: %llu, longest gap between passes: %.1f ms\n",
              static_cast<unsigned long long>(loop.pass_count()),
              static_cast<double>(loop.longest_pass_gap()) / 1e6);
  std::fflush(stdout);

  // Without a given run time, stay until the lock monitor has seen the long
  // hold and it has ended; a given run time is kept.
  if (!o.seconds_given) {
    loop.run_until([&] { return counters.lock_released; }, static_cast<platform::Nanos>(60e9));
    loop.run_until([] { return false; }, static_cast<platform::Nanos>(1.5e9));
  } else if (!counters.lock_released) {
    std::printf("taskdemo: the lock is still held (for %d s in all)\n", o.lock_hold_seconds);
  }
  std::printf("taskdemo: done\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Reports of the runtime come line by line, also into a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options o = parse(argc, argv);
  if (o.window) return run_window_demo(argc, argv, o.pairs, o.lock_hold_seconds, o.seconds);
  return run_headless(o);
}
