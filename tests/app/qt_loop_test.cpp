// Tasks on the Qt event loop: they create and change widgets while many
// other tasks run, and input still reaches the widgets within the lending
// budget plus one pass.
//
// Latency is taken on the main thread's CPU clock: the tasks, the loop and
// the widgets all run on that thread and the busy tasks keep it running, so
// this counts the work done between posting and delivery, which the
// scheduler bounds, and leaves out the time the system runs other processes
// instead (tens of milliseconds on a loaded machine, which no scheduling
// here can change).
#include "app/application.h"
#include "platform/clock.h"
#include "platform/qt_loop.h"
#include "runtime/scheduler/lthread.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <ctime>
#include <deque>
#include <vector>

namespace {

platform::Nanos thread_cpu_nanos() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<platform::Nanos>(now.tv_sec) * platform::kNanosPerSecond + now.tv_nsec;
}

class KeyProbe : public QWidget {
 public:
  std::deque<platform::Nanos> posted_at;
  std::vector<platform::Nanos> latencies;

 protected:
  void keyPressEvent(QKeyEvent*) override {
    if (posted_at.empty()) return;
    latencies.push_back(thread_cpu_nanos() - posted_at.front());
    posted_at.pop_front();
  }
};

struct Pair {
  int a = 0;
  int b = 0;
  std::uint64_t* trips;
};

void ping(void* p) {
  auto* pair = static_cast<Pair*>(p);
  for (;;) {
    wakeup_task(&pair->b);
    i_sleep_task(&pair->a, nullptr);
    ++*pair->trips;
  }
}

void pong(void* p) {
  auto* pair = static_cast<Pair*>(p);
  for (;;) {
    i_sleep_task(&pair->b, nullptr);
    wakeup_task(&pair->a);
  }
}

struct Scene {
  KeyProbe* probe = nullptr;
  int title_changes = 0;
};

void widget_task(void* s) {
  auto* scene = static_cast<Scene*>(s);
  scene->probe = new KeyProbe();
  scene->probe->resize(200, 100);
  scene->probe->show();
  for (;;) {
    LThread::GetCurrentThread()->Sleep(50);
    scene->probe->setWindowTitle(QString("change %1").arg(++scene->title_changes));
  }
}

void input_task(void* s) {
  auto* scene = static_cast<Scene*>(s);
  for (;;) {
    LThread::GetCurrentThread()->Sleep(150);
    if (scene->probe == nullptr) continue;
    scene->probe->posted_at.push_back(thread_cpu_nanos());
    QCoreApplication::postEvent(scene->probe, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
  }
}

TEST(QtLoop, WidgetsChangedByTasksStayResponsiveBesideTwoHundredBusyTasks) {
  platform::QtLoop::prepare_environment();
  int argc = 1;
  char name[] = "qt_loop_test";
  char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  platform::QtLoop loop;
  VApplication application(loop);
  application.StartUp();

  std::uint64_t trips = 0;
  for (int i = 0; i < 100; ++i) {
    auto* pair = new Pair{0, 0, &trips};
    // Always ready: below the others, whom strict priorities would starve.
    create_task(&pong, pair, 1, "pong");
    create_task(&ping, pair, 1, "ping");
  }
  Scene scene;
  create_task(&widget_task, &scene, 3, "widget_task");
  create_task(&input_task, &scene, 2, "input_task");
  QTimer::singleShot(3000, [&] { application.Quit(); });
  loop.run();

  ASSERT_NE(scene.probe, nullptr);
  EXPECT_GT(trips, 1000u);
  EXPECT_GE(scene.title_changes, 10);
  EXPECT_EQ(scene.probe->windowTitle(), QString("change %1").arg(scene.title_changes));
  ASSERT_GE(scene.probe->latencies.size(), 10u);
  platform::Nanos worst = *std::max_element(scene.probe->latencies.begin(), scene.probe->latencies.end());
  // The lending budget of 6 ticks, plus one pass of the loop.
  platform::Nanos bound = platform::ticks_to_nanos(VApplication::kYieldQuantum) + platform::millis_to_nanos(40);
  EXPECT_LE(worst, bound) << "worst input latency " << worst / 1e6 << " ms";
  std::printf("input latency: worst %.1f ms over %zu events; %llu round trips\n", worst / 1e6,
              scene.probe->latencies.size(), static_cast<unsigned long long>(trips));
}

}  // namespace
