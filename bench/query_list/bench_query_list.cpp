// 1,000 query threads reported to a query-thread list by a radar stand-in
// (a map-frame object that gives each inserted thread its id and raises
// the condition event, as the radar does), timed until the list's rows
// are built and the layout pass has placed them in a shown window, beside
// a QListWidget filled with the same 1,000 row texts and shown with its
// items laid out. Each run makes a fresh list (or QListWidget); the
// figures are process CPU milliseconds per run, the two sides
// alternating in pairs within one run, with medians, ranges and their
// ratio. Aim: within 3 times the QListWidget. Run offscreen or on an X
// server:
//   QT_QPA_PLATFORM=offscreen build/bench/bench_query_list [threads]
// (another thread count, e.g. 250 and 500, shows how the cost grows).
#include "app/mapframe/flame/flame_widget.h"
#include "app/mapframe/query/query_list.h"
#include "app/mapframe/query/vobj_query_list.h"
#include "bench/cpu_figures.h"
#include "bench/qt_bench.h"
#include "runtime/scheduler/task.h"
#include "toolkit/blocks/back_color_view.h"
#include "toolkit/bindings/vobj_env.h"
#include "toolkit/image/vimage.h"
#include "toolkit/layout.h"
#include "toolkit/start/vobject_start.h"
#include "toolkit/views/align_view.h"
#include "toolkit/window/vwindow.h"
#include "tools/qn/language.h"
#include "viewer/radar/query_thread.h"

#include <QCoreApplication>
#include <QListWidget>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using keldar_bench::Figures;
using keldar_bench::figures;

int kThreads = 1000;

radar_text ltext(const std::string& ascii) { return radar_text(ascii.begin(), ascii.end()); }

// Hands out ids and raises the condition event for each insertion.
class StandInRadar : public VqzFlame {
 public:
  VExError destroy_do(VObject*) override { return {}; }
  VExError get_radar_status(VqzFlameRadarStatus*, std::uint32_t) override { return {}; }
  VExError set_radar_status(VqzFlameRadarStatus* in, std::uint32_t flags) override {
    if (flags & kRadarConditionEvent) callback = in->condition_callback, data = in->condition_data;
    if (flags & kRadarInsertQuery)
      for (const query_thread* t = in->insert_list; t != nullptr; t = t->next) {
        query_thread made = *t;
        made.next = nullptr;
        made.id = next_id++;
        if (callback != nullptr) callback(&made, data);
      }
    return {};
  }
  void (*callback)(query_thread*, void*) = nullptr;
  void* data = nullptr;
  std::int32_t next_id = 1;
};

query_thread thread_number(int i) {
  query_thread t;
  t.flags = kQueryActive;
  t.title = ltext("Layer " + std::to_string(i));
  t.url = ltext("qnp://127.0.0.1:9/layers/" + std::to_string(i) + ".crd");
  return t;
}

// A chain of n threads without ids.
query_thread* chain_of(int n) {
  query_thread* chain = nullptr;
  for (int i = n - 1; i >= 0; --i) {
    auto* t = new query_thread(thread_number(i));
    t->next = chain;
    chain = t;
  }
  return chain;
}

// A window (shown from its creation, as a window is) holding a list bound
// to a fresh stand-in radar.
VObject* list_window(VImage* eyes, VqzQueryIndicate** list) {
  VObjectStatus st;
  st.parent = VDisplay::main_display;
  st.attr = VWIN_RESIZABLE;
  VExError error;
  VObject* window = VObject::create_tmp(&VWindow::internal_new, VT_WINDOW, &st, VSF_PARENT | VSF_ATTR, &error,
                                        nullptr);
  auto* frame = new StandInRadar;
  _VqzQueryIndicateStatus qs;
  qs.frame = frame;
  qs.eye_picture = v_image_ref(eyes);
  qs.eye_rect[0] = {0, 0, 16, 16};
  qs.eye_rect[1] = {16, 0, 32, 16};
  VqzQueryIndicateCreate record{&qs, kQindFrame | kQindEyePicture};
  VObjectStatus ls;
  ls.parent = window;
  *list = static_cast<VqzQueryIndicate*>(VObject::create_tmp(&VqzQueryIndicate::internal_new, VT_QZ_QUERY_INDICATE,
                                                             &ls, VSF_PARENT, &error, &record));
  free_VqzQueryIndicateStatus(&qs);
  return window;
}

// The threads go to the radar without ids; the rows come from its
// condition events. Then the window is shown and laid out.
void insert_and_show(VObject* window, VqzQueryIndicate* list, query_thread* chain) {
  _VqzQueryIndicateStatus insert;
  insert.set = chain;
  list->set_queryindicate_status(&insert, kQindSetThreads);
  VObjectStatus st;
  st.visible = 1;
  window->set_status(&st, VSF_VISIBLE);
  vobject_layout();
}

// Rows built whole and shown, and how many the layout pass placed one
// below the other (in their order in the column) before positions reach
// the end of the toolkit's 16-bit coordinates; -1 when a row is missing
// parts, is hidden, or is misplaced before that end.
int rows_placed(VqzQueryIndicate* list) {
  list->vm_lock();
  int rows = 0;
  bool whole = true;
  for (qind_thread* r = list->work()->rows; r != nullptr; r = r->next, ++rows)
    whole = whole && r->background != nullptr && r->eye != nullptr && r->text_column != nullptr;
  list->vm_unlock();
  int shown = 0, placed = 0;
  long last_bottom = -1;
  bool at_end = false;
  for (VObjectList* c = list->work()->column->children; c != nullptr; c = c->next) {
    VObjectStatus st;
    if (c->object->get_status(&st, VSF_VISIBLE | VSF_POSITION | VSF_SIZE).code != 0 || !st.visible) continue;
    ++shown;
    if (at_end) continue;
    if (st.size.h <= 0) return -1;
    if (st.position.h < last_bottom) {
      if (last_bottom + st.size.h <= INT16_MAX) return -1;  // misplaced, not past the end
      at_end = true;
      continue;
    }
    last_bottom = st.position.h + st.size.h;
    ++placed;
  }
  return whole && shown == rows ? placed : -1;
}

// 10,000 threads reported at once: every row is built, shown and placed
// within a bound of cpu time (a hang or a cost that grows with the
// square of the rows fails it), and the memory comes back once the rows
// are gone.
bool bulk_check(VImage* eyes) {
  constexpr int kBulk = 10000;
  constexpr double kBulkBoundMs = 120000;  // 30 to 47 s on a loaded machine
  query_thread* chain = chain_of(kBulk);
  VqzQueryIndicate* list = nullptr;
  VObject* window = list_window(eyes, &list);
  const std::size_t before = mallinfo2().uordblks;
  const double start = keldar_bench::cpu_ms();
  insert_and_show(window, list, chain);
  const double spent = keldar_bench::cpu_ms() - start;
  const int count = list->row_count();
  const int placed = rows_placed(list);
  const std::size_t full = mallinfo2().uordblks;
  // Deleted through the list, while the loop paints the rows still there
  // (a paint once met an eye destroyed while it waited for the eye's lock).
  _VqzQueryIndicateStatus none;
  list->set_queryindicate_status(&none, kQindReplaceThreads);
  vobject_layout();
  const int left = list->row_count();
  window->destroy();
  sleep_sec(1);  // destroyed objects and panes are freed from the loop
  sleep_sec(1);
  const std::size_t after = mallinfo2().uordblks;
  const double grown_mb = (static_cast<double>(full) - static_cast<double>(before)) / 1e6;
  const double kept_mb = (static_cast<double>(after) - static_cast<double>(before)) / 1e6;
  free_query_thread(chain);
  const bool ok = count == kBulk && placed > 0 && spent < kBulkBoundMs && left == 0 && kept_mb < grown_mb / 4;
  std::printf("%d threads at once: %d rows built and shown, %d placed within 16-bit coordinates, %.0f cpu ms (bound %.0f); "
              "heap +%.1f MB with the rows, +%.1f MB after they were deleted (%d left) and the window went: %s\n",
              kBulk, count, placed, spent, kBulkBoundMs, grown_mb, kept_mb, left, ok ? "ok" : "FAILED");
  return ok;
}

void bench(void*) {
  start_language();
  char name[] = "bench_query_list";
  char* argv[] = {name, nullptr};
  start_library(1, argv);
  v_display_create = [] { VDisplay::create(); };
  vobject_init_qz(nullptr, nullptr);
  init_vobj_function_qz();

  std::vector<query_thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.push_back(thread_number(i));
  query_thread* chain = chain_of(kThreads);
  QStringList texts;
  for (const query_thread& t : threads) {
    std::string title(t.title->begin(), t.title->end());
    std::string url(t.url->begin(), t.url->end());
    texts << QString::fromStdString("URL : " + title + "\n" + url);
  }
  VImage* eyes = v_image_new(32, 16, 32);

  int rows = 0, items = 0;
  VObject* last_window = nullptr;
  auto ours = [&] {
    VqzQueryIndicate* list = nullptr;
    last_window = list_window(eyes, &list);
    insert_and_show(last_window, list, chain);
    rows = list->row_count();
  };
  QListWidget* last_list = nullptr;
  auto theirs = [&] {
    auto* list = new QListWidget;
    list->addItems(texts);
    list->show();
    list->doItemsLayout();
    QCoreApplication::processEvents();
    items = list->count();
    last_list = list;
  };
  std::vector<double> a, b;
  constexpr int kPairs = 7;
  keldar_bench::alternate_pairs(1, ours, theirs, a, b);  // warm-up, not counted
  a.clear(), b.clear();
  for (int i = 0; i < kPairs; ++i) {
    keldar_bench::alternate_pairs(1, i % 2 == 0 ? std::function<void()>(ours) : std::function<void()>(theirs),
                                  i % 2 == 0 ? std::function<void()>(theirs) : std::function<void()>(ours),
                                  i % 2 == 0 ? a : b, i % 2 == 0 ? b : a);
    // Outside the timing.
    if (last_window != nullptr) last_window->destroy();
    last_window = nullptr;
    delete last_list;
    last_list = nullptr;
  }
  free_query_thread(chain);
  const bool bulk_ok = bulk_check(eyes);
  v_image_unref(eyes);
  Figures fa = figures(a), fb = figures(b);
  std::printf("%d query threads, CPU ms per run (%d pairs; a loaded machine gives wide ranges)\n", kThreads, kPairs);
  std::printf("  query list (radar events, rows laid out, shown): median %.2f  range %.2f..%.2f  (%d rows)\n",
              fa.median, fa.low, fa.high, rows);
  std::printf("  QListWidget (same texts, shown, laid out):        median %.2f  range %.2f..%.2f  (%d items)\n",
              fb.median, fb.low, fb.high, items);
  std::printf("  ratio list / QListWidget: %.2f (aim: at most 3)\n", fa.median / fb.median);
  std::fflush(stdout);
  keldar_bench::qt_exit_code() = (rows == kThreads && items == kThreads && bulk_ok) ? 0 : 1;
  keldar_bench::end_qt_loop();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) kThreads = std::clamp(std::atoi(argv[1]), 1, 20000);
  return keldar_bench::run_on_qt_loop(argc, argv, &bench, "bench_query_list"); }
