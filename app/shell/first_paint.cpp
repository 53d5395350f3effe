#include "app/shell/first_paint.h"

#include <QEvent>
#include <QObject>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

std::chrono::steady_clock::time_point g_start;

double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

class FirstPaint : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !done_) {
      done_ = true;
      double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_start).count();
      std::printf("first paint: cpu %.1f ms, wall %.1f ms\n", process_cpu_ms(), wall);
      std::fflush(stdout);
      watched->removeEventFilter(this);
      deleteLater();
    }
    return false;
  }

 private:
  bool done_ = false;
};

}  // namespace

void note_process_start() { g_start = std::chrono::steady_clock::now(); }

void report_first_paint(QWidget* window) {
  if (window == nullptr) return;
  window->installEventFilter(new FirstPaint(window));
}
