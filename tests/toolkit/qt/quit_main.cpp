// The toolkit's start and quit as the program has them: the start layers,
// the main loop serving the main-sequence queue on a task, and the quit
// gate, whose callback refuses the first request (with --no-callback: no
// callback, and the first request quits). The accepted quit ends
// the Qt loop and the process exits 0; any other outcome exits 1 (or 2
// when the loop never ended).
#include "app/application.h"
#include "platform/qt_loop.h"
#include "runtime/queues/msequence.h"
#include "runtime/queues/queue.h"
#include "runtime/scheduler/task.h"
#include "toolkit/layout.h"
#include "toolkit/start/vobject_start.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <string>

namespace {

bool without_callback = false;
int callback_calls = 0;
bool all_good = false;
void* const kA = reinterpret_cast<void*>(0x1234);
void* const kB = reinterpret_cast<void*>(0x5678);

int refuse_first(void* a, void* b) {
  ++callback_calls;
  if (a != kA || b != kB) std::fprintf(stderr, "quit: the arguments did not come through\n");
  return callback_calls == 1 ? 0 : 1;
}

std::intptr_t on_main_sequence(std::intptr_t x) { return x + 1; }

void requests(void*) {
  bool ok = true;
  auto check = [&ok](bool good, const char* what) {
    std::printf("%s: %s\n", what, good ? "ok" : "WRONG");
    ok = ok && good;
  };
  check(startup_flag == 1, "the main loop has started");
  check(ms_do(&on_main_sequence, 41, "quit test") == 42, "the main-sequence queue is served");
  check(vobject_layout() == 1, "vobject_layout with nothing marked answers 1");
  if (without_callback) {
    int first = vobject_quit(kA, kB);
    check(first == 1 && vobject_quit_posted() == 1, "without a callback the first request quits");
    all_good = ok;
    return;
  }
  vobject_quit_callback = &refuse_first;
  int first = vobject_quit(kA, kB);
  int posted_after_first = vobject_quit_posted();
  int second = vobject_quit(kA, kB);
  int posted_after_second = vobject_quit_posted();
  int third = vobject_quit(kA, kB);
  std::printf("quit gate: %d %d %d, callback calls %d, quit events %d %d %d\n", first, second, third, callback_calls,
              posted_after_first, posted_after_second, vobject_quit_posted());
  check(first == 0 && posted_after_first == 0, "the first request is refused, nothing posted");
  check(second == 1 && posted_after_second == 1, "the second is allowed, the quit posted");
  check(third == 1 && callback_calls == 2 && vobject_quit_posted() == 1, "the third passes without a call");
  all_good = ok;
}

void viewer_start(void*) {
  vobject_init_qz(kA, kB);
  create_task(&requests, nullptr, 3, "requests");
  vobject_main();  // serves the main-sequence queue here for ever
}

}  // namespace

int main(int argc, char** argv) {
  without_callback = argc > 1 && std::string(argv[1]) == "--no-callback";
  platform::QtLoop::prepare_environment();
  QApplication qt(argc, argv);
  // Only the quit gate ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  platform::QtLoop loop;
  VApplication application(loop);
  application.StartUp();
  if (queue_lock == nullptr) init_queue();
  create_task(&viewer_start, nullptr, 5, "viewer_start");
  bool timed_out = false;
  QTimer::singleShot(20000, [&] {
    timed_out = true;
    loop.quit();
  });
  loop.run();
  std::printf("the event loop ended%s\n", timed_out ? " by the time limit" : "");
  std::fflush(stdout);
  if (timed_out) return 2;
  return all_good ? 0 : 1;
}
