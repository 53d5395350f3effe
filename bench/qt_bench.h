// What the toolkit benchmarks share: the Qt application and event loop with
// the toolkit started on it, the bench run as a task of that loop, and the
// loop ended from its own context when the task is done.
#pragma once

#include "app/application.h"
#include "platform/qt_loop.h"
#include "runtime/queues/queue.h"
#include "runtime/scheduler/task.h"

#include <QApplication>
#include <QTimer>

namespace keldar_bench {

// The running loop, and the process's exit status (1 unless the bench sets it).
inline platform::QtLoop*& qt_loop() {
  static platform::QtLoop* loop = nullptr;
  return loop;
}
inline int& qt_exit_code() {
  static int code = 1;
  return code;
}

// Ends the loop from the loop's own context, not from inside the task.
inline void end_qt_loop() {
  QTimer::singleShot(0, [] { qt_loop()->quit(); });
}

// Runs `bench` as a task of priority 5 on the Qt loop, at most five minutes;
// the exit status the bench set.
inline int run_on_qt_loop(int argc, char** argv, task_func bench, const char* name) {
  platform::QtLoop::prepare_environment();
  QApplication qt(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  platform::QtLoop loop;
  qt_loop() = &loop;
  VApplication application(loop);
  application.StartUp();
  if (queue_lock == nullptr) init_queue();
  create_task(bench, nullptr, 5, name);
  QTimer::singleShot(300000, [&] { loop.quit(); });
  loop.run();
  return qt_exit_code();
}

}  // namespace keldar_bench
