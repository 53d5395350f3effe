// Whole and partial copies of 600 x 400 and 4096 x 4096 toolkit images
// beside QImage::copy of the same rectangles. Each figure is CPU time per
// copy (allocation included on both sides); the two sides alternate in
// pairs within one run, and the medians and ranges are printed with their
// ratio. Aim: the toolkit within 1.1 times Qt's time.
#include "bench/bench_runtime.h"
#include "bench/cpu_figures.h"
#include "runtime/scheduler/task.h"
#include "toolkit/image/vimage.h"

#include <QImage>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

using keldar_bench::Figures;
using keldar_bench::figures;

// Cpu milliseconds per call, over about 40 ms of calls.
double per_call(const std::function<void()>& op) { return keldar_bench::per_call(op, 40, 1 << 20); }


struct Case {
  const char* name;
  int w, h;
  bool partial;
  s_rect rect;
};

struct Run {
  bool done = false;
};

void run_cases(void* argument) {
  const Case cases[] = {
      {"600x400 copy", 600, 400, false, {}},
      {"600x400 partial 500x320", 600, 400, true, {50, 40, 550, 360}},
      {"4096x4096 copy", 4096, 4096, false, {}},
      {"4096x4096 partial 3900x3900", 4096, 4096, true, {100, 96, 4000, 3996}},
  };
  constexpr int kPairs = 9;
  for (const Case& c : cases) {
    VImage* image = v_image_new(c.w, c.h, 32);
    v_image_draw_start(image, 0);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) image->pixels[y * image->row_length + x] = 0xFF000000u ^ (x * 2654435761u) ^ y;
    QImage qt = v_image_qimage_view(image).copy();
    v_image_draw_end(image);
    QRect rect(c.rect.left, c.rect.top, c.rect.right - c.rect.left, c.rect.bottom - c.rect.top);
    std::vector<double> ours, theirs;
    for (int pair = 0; pair < kPairs; ++pair) {
      auto toolkit_side = [&] {
        ours.push_back(per_call([&] {
          VImage* made = c.partial ? v_image_partial(image, &c.rect) : v_image_copy(image);
          v_image_unref(made);
        }));
      };
      auto qt_side = [&] {
        theirs.push_back(per_call([&] {
          QImage made = c.partial ? qt.copy(rect) : qt.copy();
          (void)made.constBits();
        }));
      };
      // Which side goes first alternates too.
      if (pair % 2 == 0) toolkit_side(), qt_side();
      else qt_side(), toolkit_side();
    }
    Figures o = figures(ours), t = figures(theirs);
    std::printf("%-28s toolkit median %.4f ms (%.4f-%.4f)  Qt median %.4f ms (%.4f-%.4f)  toolkit/Qt %.2f\n", c.name,
                o.median, o.low, o.high, t.median, t.low, t.high, o.median / t.median);
    v_image_unref(image);
  }
  static_cast<Run*>(argument)->done = true;
}

}  // namespace

int main() {
  Run run;
  keldar_bench::loop();  // the runtime first: the task and the images allocate through it
  create_task(&run_cases, &run, 3, "bench_vimage");
  while (!run.done) keldar_bench::loop().pass();
  std::printf("aim: toolkit/Qt at most 1.10 (CPU time on a machine shared with other builds)\n");
  return 0;
}
