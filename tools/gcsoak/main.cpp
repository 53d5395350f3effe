// gcsoak: tasks churning lists under the collector's own schedule on the
// real clock; prints the resident size over time, the histogram of the
// collector's pauses, and whether the resident size stayed stable.
#include "app/application.h"
#include "lang/values/env.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "runtime/scheduler/task.h"
#include "tools/gcsoak/soak.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Resident growth from the first half of the run to the second that still
// counts as stable.
constexpr double kStableGrowth = 1.25;

// Options without an argument keep their defaults from gcsoak::options. An unknown name, or a
// known one in last place with no value after it, prints the usage and exits with 2.
gcsoak::options parse(int argc, char** argv) {
  gcsoak::options o;
  for (int i = 1; i < argc; ++i) {
    // Only tests the name and that a value follows. It sees the loop's i by reference; the branch
    // that matches steps i on to the value.
    auto number = [&](const char* name) {
      if (std::strcmp(argv[i], name) != 0 || i + 1 >= argc) return false;
      return true;
    };
    if (number("--seconds")) {
      o.seconds = std::atof(argv[++i]);
    } else if (number("--tasks")) {
      o.tasks = std::atoi(argv[++i]);
    } else if (number("--live")) {
      o.live_lists = std::atoi(argv[++i]);
    } else if (number("--length")) {
      o.list_length = std::atoi(argv[++i]);
    } else if (number("--rate")) {
      o.lists_per_second = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: gcsoak [--seconds S] [--tasks N] [--live LISTS] [--length CELLS] [--rate LISTS/S]\n");
      std::exit(2);
    }
  }
  return o;
}

// Shared by main and the tasks through pointers. It lives on main's stack, so the loop must have
// stopped running tasks before main returns.
struct run {
  gcsoak::options options;
  gcsoak::report report;
  bool finished = false;
};

// Runs as a task inside the loop. The interpreter's environment and the collector's task are set
// up before the churning tasks start.
void setup(void* argument) {
  auto* r = static_cast<run*>(argument);
  minit();
  init_qzlisp_env();
  init_gc_task();
  gcsoak::start(r->options, &r->report, &r->finished);
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering lets progress appear line by line even when the output goes to a file or a
  // pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  run r;
  r.options = parse(argc, argv);
  platform::HeadlessLoop loop;
  VApplication application(loop);
  application.StartUp();
  std::printf("gcsoak: %d tasks, %d live lists of %d cells each, %d new lists a second each, %.0f s\n",
              r.options.tasks, r.options.live_lists, r.options.list_length, r.options.lists_per_second,
              r.options.seconds);
  create_task(&setup, &r, 3, "gcsoak_setup");
  // Allows 30 seconds beyond the asked run time: a 60 second run is given up after 90.
  loop.run_until([&] { return r.finished; }, static_cast<platform::Nanos>((r.options.seconds + 30) * 1e9));
  // The report is read only once the tasks have finished.
  if (!r.finished) {
    std::printf("gcsoak: the tasks did not finish\n");
    return 1;
  }
  std::printf("resident size:\n%s", r.report.render_rss().c_str());
  std::printf("collector pauses:\n%s", r.report.pauses.render().c_str());
  double growth = r.report.growth_ratio();
  // A ratio of zero or below is not accepted as stable. Growing from 100 MB to 125 MB passes, to
  // 126 MB does not.
  bool stable = growth > 0 && growth <= kStableGrowth;
  std::printf("lists built: %llu, heap at end: %lld bytes, corrupt live lists: %d\n",
              static_cast<unsigned long long>(r.report.lists_built),
              static_cast<long long>(r.report.heap_bytes_at_end), r.report.corrupt_lists);
  std::printf("resident growth second half / first half: %.3f (%s)\n", growth, stable ? "stable" : "NOT stable");
  std::printf("live heap: %lld bytes, peak resident / live heap: %.2f\n",
              static_cast<long long>(r.report.live_heap_bytes), r.report.resident_per_live_heap());
  // Exits with 0 only when the resident size was stable and no live list was corrupt.
  return stable && r.report.corrupt_lists == 0 ? 0 : 1;
}
