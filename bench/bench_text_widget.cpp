// 10,000 mixed Japanese and English characters written into a text widget
// in VDraw mode, 400 pixels a line, until its picture is stable, beside
// QTextDocument laying the same text out at width 400, painting it into a
// QImage and showing it in a window as the widget's drawing area shows its
// picture (the widget repaints at once when its picture is made). Each run makes a fresh widget (or document); the figures are
// process CPU milliseconds per run (the widget's layout task runs on the
// same thread), the two sides alternating in pairs within one run, with
// medians, ranges and their ratio. Aim: within 1.5 times QTextDocument and
// under 100 ms (the exit status is 1 when it is missed). QTextDocument's
// lines are set 1.5 times their height, as the widget's are. Run offscreen
// or on an X server:
//   QT_QPA_PLATFORM=offscreen build/bench/bench_text_widget
#include "bench/cpu_figures.h"
#include "bench/qt_bench.h"
#include "lang/eval/eval_run.h"
#include "lang/values/env.h"
#include "text/sequence/tr_sequence.h"
#include "text/widget/ver_ivod.h"
#include "toolkit/bindings/vobj_env.h"
#include "toolkit/draw/custom_draw.h"
#include "toolkit/draw/vdraw.h"
#include "toolkit/start/vobject_start.h"
#include "toolkit/window/vwindow.h"
#include "tools/qn/language.h"

#include <QImage>
#include <QPainter>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QWidget>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using keldar_bench::Figures;
using keldar_bench::figures;

constexpr int kChars = 10000;
constexpr int kWidth = 400;

std::u32string mixed_text() {
  const std::u32string pieces[] = {U"日本語の文章と", U"English words ", U"が混じった段落です。", U"The quick brown fox ",
                                   U"行の長さは四百ピクセルまで、", U"jumps over the lazy dog. "};
  std::u32string text;
  for (int i = 0; static_cast<int>(text.size()) < kChars; ++i) text += pieces[i % 6];
  text.resize(kChars);
  return text;
}

// FNV-1a of the picture's pixels: a speed-up must leave it as it is.
std::uint64_t pixels_checksum(VImage* image) {
  std::uint64_t h = 14695981039346656037ull;
  if (v_image_draw_start(image, 0) != 0) return 0;
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x) {
      h ^= image->pixels[static_cast<std::ptrdiff_t>(y) * image->row_length + x];
      h *= 1099511628211ull;
    }
  v_image_draw_end(image);
  return h;
}

// Shows the QTextDocument's painted image as the widget's drawing area
// shows its picture: unscaled at the top left of a shown window, repainted
// at once.
class ImageViewer : public QWidget {
 public:
  QImage image;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), image);
  }
};

VerIvod* make_widget(VObject* parent) {
  _VerIvodStatus st = default_VerIvodStatus;
  st.algorithm = VERIVOD_VDRAW;
  st.max_line = kWidth;
  VerIvodArg arg{&st, VERIVOD_ALGORITHM | VERIVOD_BOX};
  VObjectStatus vs;
  vs.parent = parent;
  VExError error;
  return static_cast<VerIvod*>(
      VObject::create_tmp(&VerIvod::internal_new, VT_ER_IVOD, &vs, VSF_PARENT, &error, &arg));
}

void bench(void*) {
  start_language();
  char name[] = "bench_text_widget";
  char* argv[] = {name, nullptr};
  start_library(1, argv);
  v_display_create = [] { VDisplay::create(); };
  vobject_init_qz(nullptr, nullptr);
  init_vobj_function_qz();
  eval_text(new_env(Env1), "(en ([space data=\" \"]))", "rules", nullptr);
  VObjectStatus st;
  st.parent = VDisplay::main_display;
  // A window that shows the first screen of the text.
  st.size = {kWidth, 300};
  VExError error;
  VObject* window =
      VObject::create_tmp(&VWindow::internal_new, VT_WINDOW, &st, VSF_PARENT | VSF_SIZE, &error, nullptr);
  const std::u32string text = mixed_text();
  std::vector<std::uint32_t> codes(text.begin(), text.end());
  const QString qtext = QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()));
  int height = 0;
  int qt_height = 0;
  std::uint64_t checksum = 0;
  VerIvod* last = nullptr;
  // QTextDocument's image is shown in a window of the widget's window's size.
  ImageViewer* viewer = new ImageViewer;
  auto ours = [&] {
    VerIvod* w = make_widget(window);
    w->_s_write(w->text_stream, codes.data(), static_cast<int>(codes.size() * 4));
    tr_wait_stable_sequence(w->sequence);
    last = w;
  };
  // The last widget's picture, outside the timing.
  auto look_at_last = [&] {
    VImage* image = static_cast<VDraw*>(last->inner)->get_image();
    height = image != nullptr ? image->height : 0;
    checksum = image != nullptr ? pixels_checksum(image) : 0;
    if (image != nullptr) v_image_unref(image);
    last->destroy();
    last = nullptr;
  };
  auto theirs = [&] {
    QTextDocument doc;
    // The widget's size: 16 pixels (160 tenths).
    QFont font("IPAGothic");
    font.setPixelSize(16);
    doc.setDefaultFont(font);
    doc.setPlainText(qtext);
    // The widget's lines are 1.5 times the glyphs' extent (pitch 15): the
    // same here, so both sides fill pictures of about one size.
    QTextCursor cursor(&doc);
    cursor.select(QTextCursor::Document);
    QTextBlockFormat lines;
    lines.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
    cursor.mergeBlockFormat(lines);
    doc.setTextWidth(kWidth);
    const QSizeF size = doc.size();
    QImage image(kWidth, static_cast<int>(size.height()) + 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    doc.drawContents(&painter);
    painter.end();
    qt_height = image.height();
    viewer->image = image;
    viewer->repaint();
  };
  // One untimed run of each side first: the font list, the font engines'
  // caches and Qt's font database are made once per process.
  ours();
  const QWidget* shown = static_cast<VDraw*>(last->inner)->pane()->window();
  viewer->resize(shown->size());
  viewer->show();
  theirs();
  look_at_last();
  std::vector<double> a, b;
  constexpr int kPairs = 11;
  for (int i = 0; i < kPairs; ++i) {
    // The side that goes first swaps from pair to pair.
    if (i % 2 == 0) {
      a.push_back(keldar_bench::cpu_of(ours));
      b.push_back(keldar_bench::cpu_of(theirs));
    } else {
      b.push_back(keldar_bench::cpu_of(theirs));
      a.push_back(keldar_bench::cpu_of(ours));
    }
    look_at_last();
  }
  const int viewer_w = viewer->width(), viewer_h = viewer->height();
  delete viewer;
  Figures fa = figures(a), fb = figures(b);
  std::printf("%d mixed characters at %d pixels, CPU ms per run (%d pairs), shown in %d x %d windows\n", kChars, kWidth,
              kPairs, viewer_w, viewer_h);
  std::printf("  text widget (VDraw, until stable): median %.2f  range %.2f..%.2f  (picture %d pixels high, checksum %016llx)\n",
              fa.median, fa.low, fa.high, height, static_cast<unsigned long long>(checksum));
  std::printf("  QTextDocument layout and paint:    median %.2f  range %.2f..%.2f  (image %d pixels high)\n",
              fb.median, fb.low, fb.high, qt_height);
  std::printf("  ratio widget / QTextDocument: %.2f (aim: at most 1.5; widget under 100 ms)\n", fa.median / fb.median);
  std::fflush(stdout);
  // Short of the aim, or no picture on either side, is a failure.
  const bool met = fa.median <= 1.5 * fb.median && fa.median < 100 && height > 0 && qt_height > 0;
  keldar_bench::qt_exit_code() = met ? 0 : 1;
  keldar_bench::end_qt_loop();
}

}  // namespace

int main(int argc, char** argv) { return keldar_bench::run_on_qt_loop(argc, argv, &bench, "bench_text_widget"); }
