// A tree of 10 rows with 31 children each and 31 grandchildren under each
// child (9,930 rows, three levels) with a check-box, a text and a progress
// column: added row by row through the tree view until every row is shown
// open in a visible window, beside the same rows put into a
// QStandardItemModel shown in a plain QTreeView, opened the same way.
// Figures are CPU milliseconds per tree, the two sides alternating one
// tree at a time; medians and ranges are printed with their ratio. Aim:
// the tree view within 2 times the plain model. Both sides must lay out
// every row (counted once, untimed), else the run fails. Run under the offscreen
// platform:
//   QT_QPA_PLATFORM=offscreen build/bench/bench_tree
#include "bench/cpu_figures.h"
#include "bench/qt_bench.h"
#include "toolkit/layout.h"
#include "toolkit/start/vobject_start.h"
#include "toolkit/tree/data_browser.h"
#include "toolkit/tree/tree_text.h"
#include "toolkit/tree/tree_view.h"
#include "toolkit/window/cwindow.h"
#include "toolkit/window/vwindow.h"

#include <QApplication>
#include <QStandardItemModel>
#include <QTreeView>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kTop = 10;
constexpr int kFan = 31;
constexpr int kTrees = 15;

int rows_made = 0;
// The tree view's time by phase: adding the rows, and showing them open.
double phase_ms[2] = {0, 0};
int phase_runs = 0;

void drain() {
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Opens every row level by level, as clicks on the triangles would.
void open_all(QTreeView* view) {
  QAbstractItemModel* model = view->model();
  std::vector<QModelIndex> level{QModelIndex()};
  while (!level.empty()) {
    std::vector<QModelIndex> next;
    for (const QModelIndex& parent : level) {
      if (parent.isValid()) view->expand(parent);
      for (int r = 0; r < model->rowCount(parent); ++r) {
        QModelIndex child = model->index(r, 0, parent);
        if (model->hasChildren(child)) next.push_back(child);
      }
    }
    level = std::move(next);
  }
}

// The rows the view lays out, walking down from the first: every row once
// when all are open. Counted on the untimed first tree of each side.
bool count_shown = false;
int shown_rows[2] = {0, 0};
int rows_laid_out(QTreeView* view) {
  int n = 0;
  for (QModelIndex i = view->model()->index(0, 0); i.isValid(); i = view->indexBelow(i)) ++n;
  return n;
}

std::string name_of(int id) { return "row " + std::to_string(id); }

void toolkit_tree() {
  VObjectStatus st;
  st.parent = VDisplay::main_display;
  VExError error;
  VObject* window = VObject::create_tmp(&VWindow::internal_new, VT_WINDOW, &st, VSF_PARENT, &error, nullptr);
  std::uint8_t types[3] = {kColCheckBox, kColText, kColProgress};
  std::int16_t widths[3] = {40, 160, 80};
  VTreeViewArg arg{3, types, nullptr, widths};
  st.parent = window;
  st.attr = kTreeSelectMulti | kTreeScrollV;
  auto* view = static_cast<VTreeView*>(
      VObject::create_tmp(&VTreeView::internal_new, VT_TREE_VIEW, &st, VSF_PARENT | VSF_ATTR, &error, &arg));
  double t0 = keldar_bench::cpu_ms();
  VTreeNode row(3);
  int made = 0;
  auto add = [&](std::int32_t id, std::int32_t* parent) {
    l_char* text = v_tree_text_from_utf8(name_of(id).c_str());
    row.id = id;
    row.values[0] = id % 2 != 0 ? -1 : 0;
    row.values[1] = reinterpret_cast<std::intptr_t>(text);
    row.values[2] = id % 101;
    view->add_row(&row, parent, nullptr);
    v_tree_free_text(text);
    ++made;
  };
  std::int32_t id = 1;
  for (int t = 0; t < kTop; ++t) {
    std::int32_t top = id++;
    add(top, nullptr);
    for (int c = 0; c < kFan; ++c) {
      std::int32_t child = id++;
      add(child, &top);
      for (int g = 0; g < kFan; ++g) add(id++, &child);
    }
  }
  row.values[1] = 0;
  rows_made = made;
  double t1 = keldar_bench::cpu_ms();
  VObjectStatus shown;
  shown.visible = 1;
  shown.size = {400, 600};
  window->set_status(&shown, VSF_VISIBLE | VSF_SIZE);
  vobject_layout();
  open_all(view->pane());
  drain();
  if (count_shown) shown_rows[0] = rows_laid_out(view->pane());
  phase_ms[0] += t1 - t0;
  phase_ms[1] += keldar_bench::cpu_ms() - t1;
  ++phase_runs;
  window->destroy();
  drain();
}

void qt_tree() {
  auto* model = new QStandardItemModel(0, 3);
  auto make_row = [&](int id) {
    QList<QStandardItem*> items;
    auto* check = new QStandardItem;
    check->setCheckable(true);
    check->setCheckState(id % 2 != 0 ? Qt::Checked : Qt::Unchecked);
    items << check << new QStandardItem(QString::fromStdString(name_of(id)));
    auto* done = new QStandardItem;
    done->setData(id % 101, Qt::DisplayRole);
    items << done;
    return items;
  };
  auto* view = new QTreeView;
  // Rows of one height, as the tree view's own pane has them: the same
  // layout work on both sides.
  view->setUniformRowHeights(true);
  view->setModel(model);
  view->resize(400, 600);
  int id = 1;
  for (int t = 0; t < kTop; ++t) {
    QList<QStandardItem*> top = make_row(id++);
    model->appendRow(top);
    for (int c = 0; c < kFan; ++c) {
      QList<QStandardItem*> child = make_row(id++);
      top.front()->appendRow(child);
      for (int g = 0; g < kFan; ++g) child.front()->appendRow(make_row(id++));
    }
  }
  view->show();
  drain();
  open_all(view);
  drain();
  if (count_shown) shown_rows[1] = rows_laid_out(view);
  delete view;
  delete model;
  drain();
}

void bench(void*) {
  v_display_create = [] { VDisplay::create(); };
  vobject_init_qz(nullptr, nullptr);
  count_shown = true;
  toolkit_tree();
  qt_tree();
  count_shown = false;
  phase_ms[0] = phase_ms[1] = 0;
  phase_runs = 0;
  std::vector<double> ours, theirs;
  keldar_bench::alternate_pairs(kTrees, &toolkit_tree, &qt_tree, ours, theirs);
  keldar_bench::Figures a = keldar_bench::figures(ours), b = keldar_bench::figures(theirs);
  std::printf("tree of %d rows (three levels) added and shown open, CPU ms per tree (%d each, alternating)\n",
              rows_made, kTrees);
  std::printf("  rows laid out open: tree view %d, plain Qt %d\n", shown_rows[0], shown_rows[1]);
  std::printf("  tree view:           median %.1f  range %.1f..%.1f\n", a.median, a.low, a.high);
  std::printf("  QStandardItemModel:  median %.1f  range %.1f..%.1f\n", b.median, b.low, b.high);
  std::printf("  tree view by phase, ms per tree: add %.1f, show open %.1f\n", phase_ms[0] / phase_runs,
              phase_ms[1] / phase_runs);
  std::printf("  ratio tree view / plain Qt: %.2f (aim: at most 2)\n", a.median / b.median);
  std::fflush(stdout);
  // A tree view that shows fewer rows than it was given measured nothing.
  keldar_bench::qt_exit_code() = shown_rows[0] == rows_made && shown_rows[1] == rows_made ? 0 : 1;
  keldar_bench::end_qt_loop();
}

}  // namespace

int main(int argc, char** argv) { return keldar_bench::run_on_qt_loop(argc, argv, &bench, "bench_tree"); }
