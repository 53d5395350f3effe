/*
 * Shows the demo tasks' counters in a Qt window that a task refreshes about once a second.
 * run_window_demo builds the widgets, starts the demo tasks and the updater, then stays in the
 * loop. The demo tasks write a shared DemoCounters that the updater only reads, without a lock,
 * since tasks run on the window's thread.
 */
#include "tools/taskdemo/window_demo.h"

#include "app/application.h"
#include "platform/clock.h"
#include "platform/qt_loop.h"
#include "runtime/scheduler/lthread.h"
#include "runtime/scheduler/task.h"
#include "tools/taskdemo/demo_tasks.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

struct Window {
  QWidget widget;
  QLabel* switches;
  QLabel* round_trips;
  QLabel* gap;
  QLabel* heavy;
  QLabel* lock;
  QPushButton* button;
  int clicks = 0;
};

// Borrowed pointers to locals of run_window_demo, which must outlive the updating task's use of
// them.
struct Figures {
  Window* window;
  DemoCounters* counters;
  platform::EventLoop* loop;
};

// A task that changes the widgets directly: tasks run on the window
// system's thread, between the loop's passes.
void update_figures(void* argument) {
  auto* f = static_cast<Figures*>(argument);
  std::uint64_t last_switches = LThread::SwitchCount();
  std::uint64_t last_trips = f->counters->round_trips;
  platform::Nanos last = platform::now_nanos();
  for (;;) {
    sleep_sec(1);
    platform::Nanos now = platform::now_nanos();
    // The sleep can overrun, so rates divide by the measured time: 5000 switches in 1.25 s show as
    // 4000 per second.
    double span = static_cast<double>(now - last) / 1e9;
    std::uint64_t switches = LThread::SwitchCount();
    std::uint64_t trips = f->counters->round_trips;
    f->window->switches->setText(
        QString("switches per second: %1").arg(static_cast<double>(switches - last_switches) / span, 0, 'f', 0));
    f->window->round_trips->setText(
        QString("round trips per second: %1").arg(static_cast<double>(trips - last_trips) / span, 0, 'f', 0));
    // Unlike the rates above, this figure is not per interval: nothing here resets it between
    // updates.
    f->window->gap->setText(
        QString("longest gap between loop passes: %1 ms")
            .arg(static_cast<double>(f->loop->longest_pass_gap()) / 1e6, 0, 'f', 1));
    f->window->heavy->setText(QString("heavy task runs: %1").arg(f->counters->heavy_runs));
    f->window->lock->setText(f->counters->lock_released ? "demo lock: released" : "demo lock: held");
    last_switches = switches;
    last_trips = trips;
    last = now;
  }
}

}  // namespace

int run_window_demo(int argc, char** argv, int pairs, int lock_hold_seconds, double seconds) {
  platform::QtLoop::prepare_environment();
  QApplication qt(argc, argv);
  platform::QtLoop loop;
  VApplication application(loop);
  application.StartUp();

  Window window;
  window.widget.setWindowTitle("KELDAR task demo");
  auto* layout = new QVBoxLayout(&window.widget);
  // Adding a label to the layout makes window.widget its parent, so Qt deletes it and the pointers
  // in Window do not own it.
  for (QLabel** label : {&window.switches, &window.round_trips, &window.gap, &window.heavy, &window.lock}) {
    *label = new QLabel("...");
    layout->addWidget(*label);
  }
  window.button = new QPushButton("Click me: 0");
  layout->addWidget(window.button);
  QObject::connect(window.button, &QPushButton::clicked, [&window] {
    window.button->setText(QString("Click me: %1").arg(++window.clicks));
  });
  window.widget.resize(420, 220);
  window.widget.show();

  DemoCounters counters;
  start_demo_tasks(pairs, lock_hold_seconds, &counters);
  Figures figures{&window, &counters, &loop};
  create_task(&update_figures, &figures, 3, "update_figures");
  // The timer takes whole milliseconds: 2.5 s becomes 2500, and the 86400 s that main allows still
  // fits an int.
  if (seconds > 0) QTimer::singleShot(static_cast<int>(seconds * 1000), [&application] { application.Quit(); });
  loop.run();
  return 0;
}
