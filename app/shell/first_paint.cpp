#include "app/shell/first_paint.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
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

// Watches the whole application for the first paint of any widget of the
// window: where the window's children cover it with opaque backgrounds,
// the window itself gets no paint event at all.
class FirstPaint : public QObject {
 public:
  explicit FirstPaint(QWidget* window) : QObject(window), window_(window) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || done_ || window_.isNull()) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() != window_) return false;
    done_ = true;
    double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_start).count();
    std::printf("first paint: cpu %.1f ms, wall %.1f ms\n", process_cpu_ms(), wall);
    std::fflush(stdout);
    qApp->removeEventFilter(this);
    deleteLater();
    return false;
  }

 private:
  QPointer<QWidget> window_;
  bool done_ = false;
};

}  // namespace

void note_process_start() { g_start = std::chrono::steady_clock::now(); }

void report_first_paint(QWidget* window) {
  if (window == nullptr) return;
  qApp->installEventFilter(new FirstPaint(window));
}
