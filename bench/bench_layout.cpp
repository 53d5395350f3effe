// A window of nested rows, columns and tables, about 10,000 objects,
// resized and laid out again: the toolkit's pass over null panes, the same
// pass over real Qt panes (each object's pane a QWidget in its host's
// pane, its geometry set by the pass), and the same tree of QWidgets in
// QBoxLayouts and QGridLayouts, each timed in CPU time from the resize
// until every geometry is set and, for the two with Qt widgets, the events
// Qt posted meanwhile are delivered. The three alternate in one run; the
// medians and ranges are printed with the ratios, and the program fails
// when the null panes are less than 3 times or the Qt panes less than 1
// times as fast as Qt.
#include "bench/bench_runtime.h"
#include "bench/cpu_figures.h"
#include "runtime/queues/queue.h"
#include "runtime/scheduler/task.h"
#include "tests/toolkit/null_objects.h"
#include "tests/toolkit/qt/test_root.h"
#include "toolkit/pane/v_pane.h"
#include "toolkit/views/align_view.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <tuple>
#include <vector>

namespace {

using namespace toolkit_test;

constexpr int kRows = 50, kColumnsPerRow = 4, kLeavesPerColumn = 42, kTableRows = 2, kTableColumns = 3;

// The machine is shared: CPU time of this thread, where all of the work
// of the three sides runs (tasks are fibers on it).
double cpu_ms() { return keldar_bench::cpu_ms(CLOCK_THREAD_CPUTIME_ID); }

// ---- toolkit side ----

// The classes of one toolkit tree: window, row, column, table, leaf; the
// table's cells are placed through `place`.
struct TreeClasses {
  VObject::Factory window, row, column, table, leaf;
  std::function<void(VObject* table, VObject* cell, int row, int column)> place;
};

int objects = 0;
VObject* add(VObject::Factory f, long type, VObject* parent) {
  ++objects;
  VExError error;
  VObject* obj = make(f, type, parent, &error);
  if (obj == nullptr) {
    std::fprintf(stderr, "bench_layout: creating a type %ld object failed with %d\n", type, error.code);
    std::exit(1);
  }
  return obj;
}

VObject* build_toolkit_tree(const TreeClasses& k) {
  objects = 0;
  VObject* display = make_display();
  VObject* window = add(k.window, VT_WINDOW, display);
  VObject* root = add(k.column, VT_VALIGN_VIEW, window);
  for (int r = 0; r < kRows; ++r) {
    VObject* row = add(k.row, VT_HALIGN_VIEW, root);
    for (int c = 0; c < kColumnsPerRow; ++c) {
      VObject* column = add(k.column, VT_VALIGN_VIEW, row);
      VObject* table = add(k.table, VT_TABLE_VIEW, column);
      for (int i = 0; i < kTableRows * kTableColumns; ++i) {
        VObject* cell = add(k.leaf, VT_PUSH_BUTTON, table);
        shape(cell, {12, 8}, {1, 1});
        k.place(table, cell, i / kTableColumns, i % kTableColumns);
      }
      for (int i = 0; i < kLeavesPerColumn; ++i) shape(add(k.leaf, VT_PUSH_BUTTON, column), {20, 6}, {1, 1});
    }
  }
  return window;
}

TreeClasses null_classes() {
  return {new_window, new_row, new_column, []() -> VObject* { return new NullTable(kTableRows, kTableColumns); },
          new_leaf, [](VObject* table, VObject* cell, int row, int column) {
            static_cast<NullTable*>(table)->places[cell] = {row, column, 1, 1};
          }};
}

// ---- toolkit side over Qt panes ----

// A plain object whose pane is a bare QWidget in its host's pane, sized
// and placed by the layout pass; a table lays its cells out with the
// shared table routine. Rows and columns are the toolkit's own views.
class PaneObject : public VObject, public VTableCells {
 public:
  explicit PaneObject(long type) : type_(type) {}
  long get_type() const override { return type_; }
  int max_children() const override { return type_ == VT_TABLE_VIEW ? 1000 : 0; }

  VExError get_status(VObjectStatus* out, std::uint32_t flags) override {
    VOBJ_LOCK(this);
    VExError pane_part{0, flags, 0};
    std::uint32_t rest = flags;
    if (QWidget* pane = v_pane_of(this)) v_get_status_standard(pane_part, out, &rest, pane);
    VExError r = merge_VExError_vstatus_type(pane_part, VObject::get_status(out, rest));
    unlock(this);
    return r;
  }

  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override {
    VOBJ_LOCK(this);
    VExError r{0, flags, 0};
    if (QWidget* pane = v_pane_of(this)) v_set_status_standard(r, in, flags, this, pane);
    std::uint32_t actions = flags & (VSF_CALC_MIN | VSF_LAYOUT);
    VExError stored = VObject::set_status(in, flags & ~actions);
    r = stored.code != 0 ? merge_VExError_vstatus_type(r, stored) : VExError{0, r.flags & stored.flags, 0};
    if (type_ == VT_TABLE_VIEW) {
      v_container_actions(this, actions, [this](VLayout& l, bool calc_min) { layout_in_table_view(l, this, calc_min); });
    }
    r.flags &= ~(VSF_CALC_MIN | VSF_LAYOUT);
    unlock(this);
    return r;
  }

  VExError create_do(const VObjectStatus* status, std::uint32_t, VObject* host, void*) override {
    make_LView(status, this, v_pane_of(host));
    return host->add_child_do(this);
  }
  VExError destroy_do(VObject* host) override {
    host->remove_child_do(this);
    v_release_pane(this);
    return {};
  }

  void get_table_size(int& rows, int& columns) override {
    rows = kTableRows;
    columns = kTableColumns;
  }
  bool get_child_place(VObject* child, int& row, int& column, int& row_span, int& column_span) override {
    auto it = places.find(child);
    if (it == places.end()) return false;
    std::tie(row, column, row_span, column_span) = it->second;
    return true;
  }
  std::map<VObject*, std::tuple<int, int, int, int>> places;

 private:
  long type_;
};

TreeClasses pane_classes() {
  return {toolkit_qt_test::VTestRoot::internal_new, VHAlignView::internal_new, VVAlignView::internal_new,
          []() -> VObject* { return new PaneObject(VT_TABLE_VIEW); },
          []() -> VObject* { return new PaneObject(VT_PUSH_BUTTON); },
          [](VObject* table, VObject* cell, int row, int column) {
            static_cast<PaneObject*>(table)->places[cell] = {row, column, 1, 1};
          }};
}

// Every pane's geometry against its object's place, after a pass: a pass
// that left a pane behind would be timed for less than the work.
int misplaced_panes(VObject* obj) {
  int wrong = 0;
  if (QWidget* pane = v_pane_of(obj); pane != nullptr && obj->get_type() != VT_WINDOW) {
    QRect want(obj->position.w, obj->position.h, std::max<int>(obj->size.w, 0), std::max<int>(obj->size.h, 0));
    if (pane->geometry() != want) ++wrong;
  }
  for (VObjectList* n = obj->children; n != nullptr; n = n->next) wrong += misplaced_panes(n->object);
  return wrong;
}

double toolkit_pass(VObject* window, VSize size) {
  double start = cpu_ms();
  VObjectStatus st;
  st.size = size;
  window->set_status(&st, VSF_SIZE);
  VLayout::mark(window);
  VLayout::layout_marked_window();
  return cpu_ms() - start;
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

std::vector<double> qt_geometry_ms;  // of each Qt pass, the resize and the layouts' activation

double qt_pass(QWidget* window, QSize size) {
  double start = cpu_ms();
  window->resize(size);
  window->layout()->activate();
  qt_geometry_ms.push_back(cpu_ms() - start);
  QApplication::processEvents();
  return cpu_ms() - start;
}

using keldar_bench::Figures;
using keldar_bench::figures;

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  keldar_bench::loop();
  constexpr int kRounds = 21;
  std::vector<double> null_ms, pane_ms, qt_ms;
  std::vector<double> pane_pass_ms;  // of pane_ms, the part on the pass's task
  QWidget* qt_window = build_qt_tree();
  // The toolkit's work runs on tasks; Qt's on the loop's own context.
  struct Shared {
    VObject* null_window = nullptr;
    VObject* pane_window = nullptr;
    int null_objects = 0, pane_objects = 0;
    VSize size;
    double ms = 0;
    bool done = false;
  } shared;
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
    s->null_window = build_toolkit_tree(null_classes());
    s->null_objects = objects;
    s->pane_window = build_toolkit_tree(pane_classes());
    s->pane_objects = objects;
    VLayout::layout_marked_window();
    s->done = true;
  });
  QApplication::processEvents();
  QWidget* top = v_pane_of(shared.pane_window);
  // One pass over a window at the size given; with real panes the events
  // Qt posted on the way are delivered before the clock stops.
  auto toolkit_round = [&](VObject* window, VSize size, bool flush) {
    shared.size = size;
    double before = cpu_ms();
    if (window == shared.null_window) {
      on_task([](void* a) {
        auto* s = static_cast<Shared*>(a);
        s->ms = toolkit_pass(s->null_window, s->size);
        s->done = true;
      });
    } else {
      on_task([](void* a) {
        auto* s = static_cast<Shared*>(a);
        s->ms = toolkit_pass(s->pane_window, s->size);
        s->done = true;
      });
    }
    if (!flush) return shared.ms;
    pane_pass_ms.push_back(shared.ms);
    QApplication::processEvents();
    return cpu_ms() - before;
  };
  for (int i = 0; i < kRounds; ++i) {
    bool wide = i % 2 == 0;
    VSize size = wide ? VSize{1400, 2000} : VSize{1200, 1800};
    QSize qsize(size.w, size.h);
    // The order turns each round, so that no side always follows another.
    switch (i % 3) {
      case 0:
        null_ms.push_back(toolkit_round(shared.null_window, size, false));
        pane_ms.push_back(toolkit_round(shared.pane_window, size, true));
        qt_ms.push_back(qt_pass(qt_window, qsize));
        break;
      case 1:
        pane_ms.push_back(toolkit_round(shared.pane_window, size, true));
        qt_ms.push_back(qt_pass(qt_window, qsize));
        null_ms.push_back(toolkit_round(shared.null_window, size, false));
        break;
      default:
        qt_ms.push_back(qt_pass(qt_window, qsize));
        null_ms.push_back(toolkit_round(shared.null_window, size, false));
        pane_ms.push_back(toolkit_round(shared.pane_window, size, true));
        break;
    }
  }
  int misplaced = misplaced_panes(shared.pane_window);
  // The window grows to what its tree needs along the height.
  VObject* window = shared.pane_window;
  if (misplaced != 0 || top->width() != 1400 || top->size() != QSize(window->size.w, window->size.h)) {
    std::fprintf(stderr, "bench_layout: %d panes not where their objects are; window %dx%d\n", misplaced,
                 top->width(), top->height());
    return 1;
  }
  Figures n = figures(null_ms), p = figures(pane_ms), q = figures(qt_ms);
  std::printf("objects: toolkit %d (null panes), %d (Qt panes), Qt widgets %d; %d rounds, CPU time\n",
              shared.null_objects, shared.pane_objects, widgets, kRounds);
  std::printf("toolkit null panes: median %.2f ms, range %.2f-%.2f\n", n.median, n.low, n.high);
  std::printf("toolkit Qt panes:   median %.2f ms, range %.2f-%.2f\n", p.median, p.low, p.high);
  std::printf("  of which the pass on its task: median %.2f ms\n", figures(pane_pass_ms).median);
  std::printf("Qt layouts:         median %.2f ms, range %.2f-%.2f\n", q.median, q.low, q.high);
  std::printf("  of which the resize and activation: median %.2f ms\n", figures(qt_geometry_ms).median);
  std::printf("Qt / toolkit null panes: %.2f (aim: at least 3)\n", q.median / n.median);
  std::printf("Qt / toolkit Qt panes:   %.2f (aim: at least 1)\n", q.median / p.median);
  // Falling short of an aim is the benchmark's failure.
  return q.median / n.median >= 3 && q.median / p.median >= 1 ? 0 : 1;
}
