// Making a window of 40 standard controls (four each of push button, check
// box, radio button, popup, edit field, slider, separator, progress bar,
// group box and tab view), showing it and destroying it, through the
// toolkit, beside the same window made directly from the Qt classes in a
// column layout. Each figure is CPU milliseconds per window, the two
// sides alternating one window at a time for 100 windows each; the
// medians and ranges are printed with their ratio. Aim: the toolkit within
// 1.5 times plain Qt. Run under the offscreen platform:
//   QT_QPA_PLATFORM=offscreen build/bench/bench_controls
#include "app/application.h"
#include "bench/cpu_figures.h"
#include "bench/qt_bench.h"
#include "platform/qt_loop.h"
#include "runtime/queues/queue.h"
#include "runtime/scheduler/task.h"
#include "toolkit/controls/button.h"
#include "toolkit/controls/edit_text.h"
#include "toolkit/controls/group_box.h"
#include "toolkit/controls/popup_button.h"
#include "toolkit/controls/progress_bar.h"
#include "toolkit/controls/separator.h"
#include "toolkit/controls/slider.h"
#include "toolkit/controls/tab_view.h"
#include "toolkit/layout.h"
#include "toolkit/start/vobject_start.h"
#include "toolkit/views/align_view.h"
#include "toolkit/window/cwindow.h"
#include "toolkit/window/vwindow.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QIntValidator>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using keldar_bench::Figures;
using keldar_bench::figures;

// Counted per side. The warm-up window that bench() makes first comes on top, so the toolkit side
// builds 101 in all.
constexpr int kWindows = 100;
constexpr int kEachKind = 4;


// Widens each char to one l_char and ends the text with a 0, because callers pass only data() on,
// without a length. "One" becomes four elements.
std::vector<l_char> codes(const std::string& ascii) {
  std::vector<l_char> v(ascii.begin(), ascii.end());
  v.push_back(0);
  return v;
}

// Works on a copy of extra, since the parent field is overwritten here. VSF_PARENT is added to the
// flags, so callers name only the other fields they filled in.
VObject* make(VObject::Factory factory, long type, VObject* parent, void* arg = nullptr, std::uint32_t flags = 0,
              const VObjectStatus* extra = nullptr) {
  VObjectStatus st;
  if (extra != nullptr) st = *extra;
  st.parent = parent;
  VExError error;
  return VObject::create_tmp(factory, type, &st, flags | VSF_PARENT, &error, arg);
}

void titled(VObject* obj, const std::vector<l_char>& text) {
  VObjectStatus st;
  st.descriptor = const_cast<l_char*>(text.data());
  obj->set_status(&st, VSF_DESC);
}

// Flushes what the windows left to the loop: shows, paints, deletions.
void drain() {
  QApplication::processEvents();
  // An explicit processEvents() does not deliver deferred deletions posted at the same loop level,
  // so they are sent by type; the null receiver means for every object. Left queued, one window's
  // deletions could be charged to a later measurement.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

int toolkit_controls = 0;
// The toolkit side's time by phase: making, showing with its layout, and
// destroying.
double phase_ms[3] = {0, 0, 0};

void toolkit_window() {
  // Static, so the conversion is done once, in the warm-up window, and before t0 is read.
  static const std::vector<l_char> title = codes("Title"), one = codes("One"), two = codes("Two");
  double t0 = keldar_bench::cpu_ms();
  auto* window = static_cast<VWindow*>(make(&VWindow::internal_new, VT_WINDOW, VDisplay::main_display));
  VObject* column = make(&VVAlignView::internal_new, VT_VALIGN_VIEW, window);
  VRadioButton* leader = nullptr;
  // The pointers lead into the static vectors above. The popups and the tab views share this one
  // array.
  l_char* items[] = {const_cast<l_char*>(one.data()), const_cast<l_char*>(two.data())};
  VTabViewArg tabs{2, items};
  VSliderArg range{0, 100, 10};
  VEditTextArg field{32767, 10};
  int made = 0;
  for (int i = 0; i < kEachKind; ++i) {
    titled(make(&VPushButton::internal_new, VT_PUSH_BUTTON, column), title);
    titled(make(&VCheckBox::internal_new, VT_CHECK_BOX, column), title);
    auto* radio = static_cast<VRadioButton*>(make(&VRadioButton::internal_new, VT_RADIO_BUTTON, column));
    titled(radio, title);
    // The first radio button leads and the other three join it, making one group of four like the
    // QButtonGroup on the Qt side.
    if (leader == nullptr) leader = radio;
    else radio->set_radio_group(leader);
    static_cast<VPopupButton*>(make(&VPopupButton::internal_new, VT_POPUP_BUTTON, column))->set_list(2, items, nullptr);
    make(&VEditText::internal_new, VT_EDIT_TEXT, column, &field);
    make(&VSlider::internal_new, VT_SLIDER, column, &range);
    make(&VHSeparator::internal_new, VT_HSEPARATOR, column);
    make(&VProgressBar::internal_new, VT_PROGRESS_BAR, column);
    titled(make(&VGroupBox::internal_new, VT_GROUP_BOX, column), title);
    make(&VTabView::internal_new, VT_TAB_VIEW, column, &tabs);
    // Counted by hand: it must equal the number of controls made in one turn. Four turns give the
    // 40 that is printed; the window and its column are not included.
    made += 10;
  }
  toolkit_controls = made;
  double t1 = keldar_bench::cpu_ms();
  VObjectStatus st;
  st.visible = 1;
  window->set_status(&st, VSF_VISIBLE);
  // Layout is run explicitly before the drain, so that its cost falls in the second phase.
  vobject_layout();
  drain();
  double t2 = keldar_bench::cpu_ms();
  window->destroy();
  // Inside the third phase, so that deletions still queued count as destruction and do not spill
  // into the Qt window that follows.
  drain();
  double t3 = keldar_bench::cpu_ms();
  // Summed over every call, the warm-up window included, which is why bench() divides by kWindows
  // + 1.
  phase_ms[0] += t1 - t0;
  phase_ms[1] += t2 - t1;
  phase_ms[2] += t3 - t2;
}

void qt_window() {
  auto* window = new QWidget;
  auto* column = new QVBoxLayout(window);
  auto* group = new QButtonGroup(window);
  for (int i = 0; i < kEachKind; ++i) {
    // The layout is already installed on the window, so each added widget becomes the window's
    // child and goes when the window is deleted.
    column->addWidget(new QPushButton("Title"));
    column->addWidget(new QCheckBox("Title"));
    auto* radio = new QRadioButton("Title");
    group->addButton(radio);
    column->addWidget(radio);
    auto* popup = new QComboBox;
    popup->addItems({"One", "Two"});
    column->addWidget(popup);
    auto* edit = new QLineEdit;
    edit->setMaxLength(32767);
    column->addWidget(edit);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 10);
    slider->setTickPosition(QSlider::TicksBelow);
    column->addWidget(slider);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
    auto* progress = new QProgressBar;
    progress->setRange(0, 100);
    column->addWidget(progress);
    column->addWidget(new QGroupBox("Title"));
    auto* tabs = new QTabBar;
    tabs->addTab("One");
    tabs->addTab("Two");
    column->addWidget(tabs);
  }
  window->show();
  drain();
  delete window;
  drain();
}

// The two large inputs: a popup list of 100,000 items and a megabyte into
// an edit field of the usual maximum length.
void large_inputs() {
  auto* window = static_cast<VWindow*>(make(&VWindow::internal_new, VT_WINDOW, VDisplay::main_display));
  VObject* column = make(&VVAlignView::internal_new, VT_VALIGN_VIEW, window);
  auto* popup = static_cast<VPopupButton*>(make(&VPopupButton::internal_new, VT_POPUP_BUTTON, column));
  constexpr int kItems = 100000;
  // Owns the characters that texts points to, so it must outlive the set_list call. Moving an
  // inner vector keeps its buffer, so the pointers stay valid.
  std::vector<std::vector<l_char>> storage;
  std::vector<l_char*> texts;
  storage.reserve(kItems);
  for (int i = 0; i < kItems; ++i) {
    storage.push_back(codes("Item " + std::to_string(i)));
    texts.push_back(storage.back().data());
  }
  // The longest the event loop went without serving a timer meanwhile.
  using Clock = std::chrono::steady_clock;
  Clock::time_point last = Clock::now();
  double longest_wait = 0;
  QTimer beat;
  beat.setInterval(1);
  QObject::connect(&beat, &QTimer::timeout, [&] {
    Clock::time_point now = Clock::now();
    longest_wait = std::max(longest_wait, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  });
  beat.start();
  QApplication::processEvents();
  // The timer has had a chance to fire by now. Clock and maximum start afresh, so that the setup
  // above does not count as waiting.
  last = Clock::now();
  longest_wait = 0;
  double t0 = keldar_bench::cpu_ms();
  popup->set_list(kItems, texts.data(), nullptr);
  double t1 = keldar_bench::cpu_ms();
  // The gap still open when set_list returns counts too. With beats 10 and 45 ms into a 60 ms
  // call, the gaps are 10, 35 and 15, giving 35; with no beat at all, the whole 60 is reported.
  // This is wall-clock time, whereas t1 - t0 is CPU time.
  double list_wait = std::max(longest_wait, std::chrono::duration<double, std::milli>(Clock::now() - last).count());
  beat.stop();
  VEditTextArg field{32767, 10};
  VObject* edit = make(&VEditText::internal_new, VT_EDIT_TEXT, column, &field);
  // 1,048,576 characters and the terminator, far beyond the 32767 given to the field.
  std::vector<l_char> megabyte(1 << 20, 'x');
  megabyte.push_back(0);
  VObjectStatus st;
  st.descriptor = megabyte.data();
  double t2 = keldar_bench::cpu_ms();
  edit->set_status(&st, VSF_DESC);
  double t3 = keldar_bench::cpu_ms();
  std::printf("  a popup list of %d items: %.1f ms (the event loop waited at most %.1f ms); 1 MB into an edit field: "
              "%.1f ms\n",
              kItems, t1 - t0, list_wait, t3 - t2);
  window->destroy();
  drain();
}

void bench(void*) {
  // Set before the start-up call, and both come before the first window, which takes
  // VDisplay::main_display as its parent.
  v_display_create = [] { VDisplay::create(); };
  vobject_init_qz(nullptr, nullptr);
  // One of each first, so that fonts, styles and caches are warm.
  toolkit_window();
  qt_window();
  std::vector<double> ours, theirs;
  keldar_bench::alternate_pairs(kWindows, &toolkit_window, &qt_window, ours, theirs);
  Figures a = figures(ours), b = figures(theirs);
  std::printf("window of %d controls made, shown and destroyed, CPU ms per window (%d each, alternating)\n",
              toolkit_controls, kWindows);
  std::printf("  toolkit:  median %.3f  range %.3f..%.3f\n", a.median, a.low, a.high);
  std::printf("  plain Qt: median %.3f  range %.3f..%.3f\n", b.median, b.low, b.high);
  // These are means over 101 windows, warm-up included, so their sum need not match the median
  // printed above.
  std::printf("  toolkit by phase, ms per window: make %.3f, show and lay out %.3f, destroy %.3f\n",
              phase_ms[0] / (kWindows + 1), phase_ms[1] / (kWindows + 1), phase_ms[2] / (kWindows + 1));
  // A ratio of the two medians, not a median of per-pair ratios. It is only printed: the exit code
  // is set to 0 whatever it shows.
  std::printf("  ratio toolkit / plain Qt: %.3f (aim: at most 1.5)\n", a.median / b.median);
  large_inputs();
  std::fflush(stdout);
  keldar_bench::qt_exit_code() = 0;
  keldar_bench::end_qt_loop();
}

}  // namespace

int main(int argc, char** argv) { return keldar_bench::run_on_qt_loop(argc, argv, &bench, "bench_controls"); }
