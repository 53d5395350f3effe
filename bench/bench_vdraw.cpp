// Full repaints per second of a 600 x 400 drawing area in a window beside
// a bare top-level QWidget of the same size painting the same 32-bit
// QImage, both on screen. Each figure is CPU time per synchronous repaint
// (QWidget::repaint, which paints and flushes to the server); the two
// sides alternate in pairs within one run, and the medians and ranges are
// printed with their ratio. The bare widget is measured twice: painting
// the QImage as the toolkit holds it (32-bit with alpha, the obvious
// program) and painting an opaque copy made once beforehand (the fastest
// a bare widget can do, the same form the area keeps). Aim: the drawing area within 1.1 times the
// bare widget. Run on an X server:
//   sh tests/toolkit/qt/under_xvfb.sh build/bench/bench_vdraw
#include "app/application.h"
#include "bench/cpu_figures.h"
#include "bench/qt_bench.h"
#include "platform/qt_loop.h"
#include "runtime/queues/queue.h"
#include "runtime/scheduler/task.h"
#include "toolkit/draw/custom_draw.h"
#include "toolkit/draw/vdraw.h"
#include "toolkit/start/vobject_start.h"
#include "toolkit/window/cwindow.h"
#include "toolkit/window/vwindow.h"

#include <QApplication>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

using keldar_bench::Figures;
using keldar_bench::figures;

// Cpu milliseconds per call, over about 100 ms of calls.
double per_call(const std::function<void()>& op) { return keldar_bench::per_call(op, 100, 1 << 16); }

constexpr int kWidth = 600;
constexpr int kHeight = 400;


class BareWidget : public QWidget {
 public:
  explicit BareWidget(const QImage& image) : image_(image) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), image_);
  }

 private:
  QImage image_;
};



void bench(void*) {
  v_display_create = [] { VDisplay::create(); };
  vobject_init_qz(nullptr, nullptr);
  VObjectStatus st;
  st.parent = VDisplay::main_display;
  VExError error;
  auto* window = static_cast<VWindow*>(VObject::create_tmp(&VWindow::internal_new, VT_WINDOW, &st, VSF_PARENT, &error, nullptr));
  st.parent = window;
  auto* area = static_cast<VDraw*>(VObject::create_tmp(&VDraw::internal_new, VT_DRAW, &st, VSF_PARENT, &error, nullptr));
  VImage* image = v_image_new(kWidth, kHeight, 32);
  v_image_draw_start(image, 0);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      image->pixels[y * image->row_length + x] = 0xFF000000u | ((x * 255 / kWidth) << 16) | ((y * 255 / kHeight) << 8);
  QImage same = v_image_qimage_view(image).copy();
  v_image_draw_end(image);
  st.min_size = {kWidth, kHeight};
  area->set_status(&st, VSF_MIN_SIZE);
  area->set_image(image, {kWidth, kHeight});
  v_image_unref(image);
  st.visible = 1;
  window->set_status(&st, VSF_VISIBLE);
  window->platform_window()->move(0, 0);

  BareWidget bare(same);
  bare.resize(kWidth, kHeight);
  bare.move(0, kHeight + 60);
  bare.show();
  BareWidget opaque(same.convertToFormat(QImage::Format_RGB32));
  opaque.resize(kWidth, kHeight);
  opaque.move(kWidth + 20, 0);
  opaque.show();
  QApplication::processEvents();
  CCustomDraw* pane = area->pane();
  if (pane->width() != kWidth || pane->height() != kHeight) {
    std::fprintf(stderr, "bench_vdraw: the area is %d x %d\n", pane->width(), pane->height());
    keldar_bench::end_qt_loop();
    return;
  }
  constexpr int kPairs = 9;
  std::vector<double> ours, theirs, fastest;
  for (int round = 0; round < kPairs; ++round) {
    std::function<void()> sides[3] = {
        [&] { ours.push_back(per_call([&] { pane->repaint(); })); },
        [&] { theirs.push_back(per_call([&] { bare.repaint(); })); },
        [&] { fastest.push_back(per_call([&] { opaque.repaint(); })); },
    };
    // Each side first, second and third in turn.
    for (int k = 0; k < 3; ++k) sides[(round + k) % 3]();
  }
  Figures a = figures(ours), b = figures(theirs), c = figures(fastest);
  std::printf("600x400 full repaint, CPU ms per repaint (%d pairs)\n", kPairs);
  std::printf("  drawing area: median %.4f  range %.4f..%.4f  (%.0f repaints/s)\n", a.median, a.low, a.high,
              1000.0 / a.median);
  std::printf("  bare widget:  median %.4f  range %.4f..%.4f  (%.0f repaints/s)\n", b.median, b.low, b.high,
              1000.0 / b.median);
  std::printf("  bare widget, opaque copy: median %.4f  range %.4f..%.4f  (%.0f repaints/s)\n", c.median, c.low,
              c.high, 1000.0 / c.median);
  std::printf("  ratio area / bare: %.3f; area / bare opaque copy: %.3f (aim: at most 1.1)\n", a.median / b.median,
              a.median / c.median);
  std::fflush(stdout);
  keldar_bench::qt_exit_code() = 0;
  keldar_bench::end_qt_loop();
}

}  // namespace

int main(int argc, char** argv) { return keldar_bench::run_on_qt_loop(argc, argv, &bench, "bench_vdraw"); }
