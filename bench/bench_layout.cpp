// A window of nested rows, columns and tables, about 10,000 objects,
// resized and laid out again: the toolkit's pass over null panes against
// the same tree of QWidgets in QBoxLayouts and QGridLayouts, timed from
// the resize until every geometry is set. The two alternate in one run;
// the medians and ranges are printed with their ratio.
#include "bench/bench_runtime.h"
#include "runtime/queues/queue.h"
#include "runtime/scheduler/task.h"
#include "tests/toolkit/null_objects.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using namespace toolkit_test;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 50, kColumnsPerRow = 4, kLeavesPerColumn = 42, kTableRows = 2, kTableColumns = 3;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// ---- toolkit side ----

int objects = 0;
VObject* add(VObject::Factory f, long type, VObject* parent) {
  ++objects;
  return make(f, type, parent);
}

VObject* build_toolkit_tree() {
  VObject* display = make_display();
  VObject* window = add(new_window, VT_WINDOW, display);
  VObject* root = add(new_column, VT_VALIGN_VIEW, window);
  for (int r = 0; r < kRows; ++r) {
    VObject* row = add(new_row, VT_HALIGN_VIEW, root);
    for (int c = 0; c < kColumnsPerRow; ++c) {
      VObject* column = add(new_column, VT_VALIGN_VIEW, row);
      auto* table = static_cast<NullTable*>(
          add([]() -> VObject* { return new NullTable(kTableRows, kTableColumns); }, VT_TABLE_VIEW, column));
      for (int i = 0; i < kTableRows * kTableColumns; ++i) {
        VObject* cell = add(new_leaf, VT_PUSH_BUTTON, table);
        shape(cell, {12, 8}, {1, 1});
        table->places[cell] = {i / kTableColumns, i % kTableColumns, 1, 1};
      }
      for (int i = 0; i < kLeavesPerColumn; ++i) shape(add(new_leaf, VT_PUSH_BUTTON, column), {20, 6}, {1, 1});
    }
  }
  return window;
}

double toolkit_pass(VObject* window, VSize size) {
  auto start = Clock::now();
  VObjectStatus st;
  st.size = size;
  window->VObject::set_status(&st, VSF_SIZE);
  VLayout::mark(window);
  VLayout::layout_marked_window();
  return ms_since(start);
}

// ---- Qt side ----

int widgets = 0;
QWidget* leaf(QWidget* parent, int w, int h) {
  auto* wdg = new QWidget(parent);
  wdg->setMinimumSize(w, h);
  ++widgets;
  return wdg;
}

QWidget* build_qt_tree() {
  auto* window = new QWidget;
  auto* root = new QVBoxLayout(window);
  widgets += 1;
  for (int r = 0; r < kRows; ++r) {
    auto* row = new QWidget(window);
    ++widgets;
    auto* row_layout = new QHBoxLayout(row);
    for (int c = 0; c < kColumnsPerRow; ++c) {
      auto* column = new QWidget(row);
      ++widgets;
      auto* column_layout = new QVBoxLayout(column);
      auto* table = new QWidget(column);
      ++widgets;
      auto* grid = new QGridLayout(table);
      for (int i = 0; i < kTableRows * kTableColumns; ++i)
        grid->addWidget(leaf(table, 12, 8), i / kTableColumns, i % kTableColumns);
      column_layout->addWidget(table);
      for (int i = 0; i < kLeavesPerColumn; ++i) column_layout->addWidget(leaf(column, 20, 6));
      row_layout->addWidget(column);
    }
    root->addWidget(row);
  }
  window->show();
  QApplication::processEvents();
  return window;
}

double qt_pass(QWidget* window, QSize size) {
  auto start = Clock::now();
  window->resize(size);
  window->layout()->activate();
  QApplication::processEvents();
  return ms_since(start);
}

struct Figures {
  double median, low, high;
};
Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  keldar_bench::loop();
  constexpr int kRounds = 9;
  std::vector<double> toolkit_ms, qt_ms;
  QWidget* qt_window = build_qt_tree();
  // The toolkit's work runs on tasks; Qt's on the loop's own context.
  struct Shared {
    VObject* window = nullptr;
    VSize size;
    std::vector<double>* toolkit_ms;
    bool done = false;
  } shared;
  shared.toolkit_ms = &toolkit_ms;
  auto on_task = [&](task_func body) {
    shared.done = false;
    create_task(body, &shared, 3, "bench_layout");
    while (!shared.done) keldar_bench::loop().pass();
  };
  on_task([](void* a) {
    auto* s = static_cast<Shared*>(a);
    // The base start-up of the benchmarks leaves the queues to their users.
    if (queue_lock == nullptr) init_queue();
    VObject::init();
    s->window = build_toolkit_tree();
    VLayout::layout_marked_window();
    s->done = true;
  });
  for (int i = 0; i < kRounds; ++i) {
    bool wide = i % 2 == 0;
    shared.size = wide ? VSize{1400, 2000} : VSize{1200, 1800};
    on_task([](void* a) {
      auto* s = static_cast<Shared*>(a);
      s->toolkit_ms->push_back(toolkit_pass(s->window, s->size));
      s->done = true;
    });
    qt_ms.push_back(qt_pass(qt_window, wide ? QSize(1400, 2000) : QSize(1200, 1800)));
  }
  Figures t = figures(toolkit_ms), q = figures(qt_ms);
  std::printf("objects: toolkit %d, Qt widgets %d\n", objects, widgets);
  std::printf("toolkit null panes: median %.2f ms, range %.2f-%.2f\n", t.median, t.low, t.high);
  std::printf("Qt offscreen:       median %.2f ms, range %.2f-%.2f\n", q.median, q.low, q.high);
  std::printf("Qt / toolkit: %.2f (aim: at least 3)\n", q.median / t.median);
  return 0;
}
