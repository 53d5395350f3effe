#include "tests/support/runtime_harness.h"

#include "app/application.h"
#include "runtime/queues/queue.h"
#include "runtime/scheduler/task.h"

#include <memory>

namespace keldar_test {
namespace {

struct TaskBody {
  std::function<void()> body;
  bool* finished;
};

void run_body(void* argument) {
  std::unique_ptr<TaskBody> task(static_cast<TaskBody*>(argument));
  task->body();
  *task->finished = true;
}

}  // namespace

RuntimeHarness& RuntimeHarness::instance(bool virtual_clock) {
  static RuntimeHarness* harness = new RuntimeHarness(virtual_clock);
  return *harness;
}

RuntimeHarness& RuntimeHarness::get() { return instance(true); }

RuntimeHarness& RuntimeHarness::get_real_clock() { return instance(false); }

RuntimeHarness::RuntimeHarness(bool virtual_clock) {
  platform::use_virtual_clock(virtual_clock);
  static VApplication* application = new VApplication(loop_);
  application->StartUp();
  // The work-queue locks come with the language host; the runtime's tests
  // use queues on their own.
  init_queue();
  // One pass, as the running program has made before anything else
  // happens: from then on the main thread sits at priority 5 between its
  // lending slices.
  loop_.pass();
}

bool RuntimeHarness::run_task(std::function<void()> body, int priority, platform::Nanos limit) {
  // The flag outlives a body that never finishes within the limit.
  auto* finished = new bool(false);
  auto* task = new TaskBody{std::move(body), finished};
  create_task(&run_body, task, priority, "test_body");
  bool done = loop_.run_until([finished] { return *finished; }, limit);
  if (done) delete finished;
  return done;
}

bool RuntimeHarness::run_until(const std::function<bool()>& done, platform::Nanos limit) {
  return loop_.run_until(done, limit);
}

void RuntimeHarness::run_for(platform::Nanos span) {
  platform::Nanos end = platform::now_nanos() + span;
  loop_.run_until([end] { return platform::now_nanos() >= end; }, span + 1);
}

void burn_ticks(int ticks) {
  if (platform::virtual_clock_enabled()) {
    platform::advance_virtual_clock(platform::ticks_to_nanos(ticks));
    return;
  }
  std::uint32_t start = platform::tick_count();
  while (platform::tick_count() - start < static_cast<std::uint32_t>(ticks)) {
  }
}

}  // namespace keldar_test
