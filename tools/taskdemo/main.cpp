// Runs the task demo headless (default) or in a window (--window):
// switches per second, the longest gap between event-loop passes, the
// heavy-thread reports and the lock monitor's report of a long-held lock.
#include "app/application.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "runtime/scheduler/lthread.h"
#include "tools/taskdemo/demo_tasks.h"
#include "tools/taskdemo/window_demo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Options {
  double seconds = 10;
  int pairs = 100;
  int lock_hold_seconds = 12;
  bool window = false;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--window") == 0) {
      o.window = true;
    } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      o.seconds = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc) {
      o.pairs = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--lock-seconds") == 0 && i + 1 < argc) {
      o.lock_hold_seconds = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: taskdemo [--seconds S] [--pairs N] [--lock-seconds S] [--window]\n");
      std::exit(2);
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

  // Stay until the lock monitor has seen the long hold and it has ended.
  loop.run_until([&] { return counters.lock_released; }, static_cast<platform::Nanos>(60e9));
  loop.run_until([] { return false; }, static_cast<platform::Nanos>(1.5e9));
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
