// 1,000 over and press state changes of an image button on a 64 x 64 icon
// (enter: the bright copy, press: the dark copy, leave: the icon again),
// each made by the image effects and repainted, beside a bare widget whose
// paint makes the same darkened and brightened pictures with QPainter
// composition modes (half-black source-over, then plus 0x808080) and
// paints them. CPU ms per 1,000 changes, the two sides alternating in
// pairs within one run; medians, ranges and their ratio. Aim: the button
// no slower than the QPainter path. Run:
//   QT_QPA_PLATFORM=offscreen build/bench/bench_vexdraw
#include "bench/cpu_figures.h"
#include "bench/qt_bench.h"
#include "toolkit/blocks/vex_draw.h"
#include "toolkit/draw/custom_draw.h"
#include "toolkit/start/vobject_start.h"
#include "toolkit/window/cwindow.h"
#include "toolkit/window/vwindow.h"

#include <QPainter>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

using keldar_bench::Figures;
using keldar_bench::figures;

constexpr int kIcon = 64;
constexpr int kChanges = 1000;

class ComposedIcon : public QWidget {
 public:
  explicit ComposedIcon(const QImage& icon) : icon_(icon) {}
  int state = 0;  // 0 plain, 1 bright, 2 dark

 protected:
  void paintEvent(QPaintEvent*) override {
    QImage picture = icon_;
    if (state != 0) {
      QPainter effect(&picture);
      effect.fillRect(picture.rect(), QColor(0, 0, 0, 128));
      if (state == 1) {
        effect.setCompositionMode(QPainter::CompositionMode_Plus);
        effect.fillRect(picture.rect(), QColor(0x80, 0x80, 0x80));
      }
    }
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), picture);
  }

 private:
  QImage icon_;
};

void bench(void*) {
  v_display_create = [] { VDisplay::create(); };
  vobject_init_qz(nullptr, nullptr);
  VObjectStatus st;
  st.parent = VDisplay::main_display;
  VExError error;
  auto* window =
      static_cast<VWindow*>(VObject::create_tmp(&VWindow::internal_new, VT_WINDOW, &st, VSF_PARENT, &error, nullptr));
  st.parent = window;
  st.attr = VEX_OVER_HILIGHT | VEX_PRESS_HILIGHT | VEX_CLICK_STAY;
  st.enabled = 1;
  auto* button = static_cast<VexDraw*>(VObject::create_tmp(&VexDraw::internal_new, VT_EX_DRAW, &st,
                                                           VSF_PARENT | VSF_ATTR | VSF_ENABLED, &error, nullptr));
  VImage* icon = v_image_new(kIcon, kIcon, 32);
  v_image_draw_start(icon, 0);
  for (int y = 0; y < kIcon; ++y)
    for (int x = 0; x < kIcon; ++x)
      icon->pixels[y * icon->row_length + x] = 0xFF000000u | (x * 4) << 16 | (y * 4) << 8 | 0x60;
  QImage same = v_image_qimage_view(icon).copy();
  v_image_draw_end(icon);
  button->set_images(1, &icon, {kIcon, kIcon});
  v_image_unref(icon);
  st.visible = 1;
  window->set_status(&st, VSF_VISIBLE);
  ComposedIcon bare(same);
  bare.resize(kIcon, kIcon);
  bare.move(200, 0);
  bare.show();
  // The pane gets its size here, not from a layout pass, so that every
  // state change really paints.
  st.size = {kIcon, kIcon};
  st.min_size = {kIcon, kIcon};
  button->set_status(&st, VSF_SIZE | VSF_MIN_SIZE);
  QApplication::processEvents();
  if (button->pane()->width() != kIcon || !button->pane()->isVisible()) {
    std::fprintf(stderr, "bench_vexdraw: the button is %d x %d, %s\n", button->pane()->width(),
                 button->pane()->height(), button->pane()->isVisible() ? "visible" : "not visible");
    keldar_bench::end_qt_loop();
    return;
  }

  const std::uint8_t kinds[3] = {V_MOUSE_ENTER, V_MOUSE_PRESS, V_MOUSE_LEAVE};
  auto ours = [&] {
    VMouseEvent e;
    e.x = e.y = 10;
    for (int i = 0; i < kChanges; ++i) {
      e.kind = kinds[i % 3];
      e.button = e.kind == V_MOUSE_PRESS ? 1 : 0;
      button->handle_mouse(e);
    }
  };
  auto theirs = [&] {
    for (int i = 0; i < kChanges; ++i) {
      bare.state = (i % 3 == 0) ? 1 : (i % 3 == 1) ? 2 : 0;
      bare.repaint();
    }
  };
  constexpr int kPairs = 9;
  std::vector<double> a_runs, b_runs;
  for (int round = 0; round < kPairs; ++round) {
    std::function<void()> sides[2] = {
        [&] { a_runs.push_back(keldar_bench::per_call(ours, 50, 64)); },
        [&] { b_runs.push_back(keldar_bench::per_call(theirs, 50, 64)); },
    };
    sides[round % 2]();
    sides[(round + 1) % 2]();
  }
  Figures a = figures(a_runs), b = figures(b_runs);
  std::printf("%d over/press state changes on a %dx%d icon, CPU ms (%d pairs)\n", kChanges, kIcon, kIcon, kPairs);
  std::printf("  image button (effects + repaint): median %.3f  range %.3f..%.3f\n", a.median, a.low, a.high);
  std::printf("  QPainter composition + repaint:   median %.3f  range %.3f..%.3f\n", b.median, b.low, b.high);
  std::printf("  ratio button / QPainter: %.3f (aim: at most 1.0)\n", a.median / b.median);
  std::fflush(stdout);
  keldar_bench::qt_exit_code() = 0;
  keldar_bench::end_qt_loop();
}

}  // namespace

int main(int argc, char** argv) { return keldar_bench::run_on_qt_loop(argc, argv, &bench, "bench_vexdraw"); }
