// vobjrun FILE.qn [WINDOW-FUNCTION]: starts the toolkit and its QN binding
// on the Qt loop, evaluates the file's forms in Env0, calls the window
// function (in the "vobj" environment, so that its creators are found),
// shows the first window it made at the screen's corner and runs until a
// handler calls (Quit). Handler results are logged on standard output by
// the event glue; the file's own errors go to standard error. Once shown,
// "window shown ID TOP" gives the window's id and the content's top edge.
#include "app/application.h"
#include "app/mapframe/flame/vobj_flame.h"
#include "app/mapframe/query/vobj_query_list.h"
#include "host/stream.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "lang/printer/print.h"
#include "platform/qt_loop.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/queues/queue.h"
#include "runtime/scheduler/task.h"
#include "toolkit/bindings/vobj_env.h"
#include "toolkit/start/vobject_start.h"
#include "toolkit/window/cwindow.h"
#include "toolkit/window/vwindow.h"
#include "tools/qn/language.h"
#include "tools/qn/script_run.h"
#include "viewer/frame/coordinate/coordinate_row.h"
#include "viewer/frame/frame.h"
#include "viewer/frame/frame_tasks.h"
#include "viewer/frame/info/click_info.h"
#include "viewer/radar/radar.h"
#include "viewer/radar/style/style_cache.h"

#include <QApplication>
#include <QWidget>

#include <fcntl.h>

#include <cstdio>
#include <string>

namespace {

std::string script_path;
std::string window_function;

// The first window among the entries the window function returned.
VWindow* first_window(qn_sexp* entries) {
  for (qn_sexp* l = entries; get_type(l) == SEXP_PAIR; l = as_pair(l)->cdr) {
    qn_sexp* id = get_el(as_pair(l)->car, 1);
    if (get_type(id) != SEXP_INTEGER) continue;
    if (auto* w = dynamic_cast<VWindow*>(vobj_live(as_integer(id)->value))) return w;
  }
  return nullptr;
}

void run_file(void*) {
  GcScope scope("vobjrun");
  stream* input = s_open_file(script_path.c_str(), O_RDONLY, 0);
  if (input == nullptr) {
    std::fprintf(stderr, "vobjrun: cannot open %s\n", script_path.c_str());
    std::exit(2);
  }
  script_outcome outcome = run_script(Env0, input, script_path.c_str(), nullptr);
  s_close(input);
  if (outcome.errors != 0) std::fprintf(stderr, "vobjrun: %lld forms of the file gave errors\n",
                                        static_cast<long long>(outcome.errors));
  if (window_function.empty()) return;
  qn_sexp* head = n_get_symbol(window_function.c_str());
  set_attribute(head, to_l_string(std_cm, "visible"), to_l_string(std_cm, "0"));
  qn_sexp* entries = eval(vobj_env, List(head, kListEnd));
  if (get_type(entries) == SEXP_ERROR) {
    stream* err = s_task_stderr();
    s_printf(err, "vobjrun: %s gave ", window_function.c_str());
    print_sexp(err, entries, 0);
    s_printf(err, "\n");
    s_flush(err);
    std::exit(1);
  }
  // The handlers run in the "vobj" environment: there they name the
  // window's objects through its object list.
  set_env(vobj_env, to_l_string(std_cm, "__object_list"), entries);
  VWindow* window = first_window(entries);
  if (window == nullptr) {
    std::fprintf(stderr, "vobjrun: %s made no window\n", window_function.c_str());
    std::exit(1);
  }
  window->platform_window()->move(0, 0);
  VObjectStatus st;
  st.visible = 1;
  window->set_status(&st, VSF_VISIBLE);
  vobject_layout();
  // Where the content starts below the window's menu bar: positions that
  // GetStatus reports are counted from there.
  QWidget* header = window->platform_window()->header();
  std::printf("window shown %u %d\n", vobj_id_of(window), header != nullptr ? header->y() : 0);
  std::fflush(stdout);
}

void viewer_start(void*) {
  start_language();
  char name[] = "vobjrun";
  char* argv[] = {name, nullptr};
  start_library(1, argv);
  v_display_create = [] { VDisplay::create(); };
  vobject_init_qz(nullptr, nullptr);
  init_vobj_function_qz();
  // The frames with their radar, for map-frame widgets in local mode.
  init_win_flame();
  init_load_structure();
  init_coordinate_row();
  init_radar();
  // The information of clicked objects, as the widget's handler gets it.
  init_style();
  init_click_info();
  init_flame_creators();
  init_query_list_creators();
  create_task(&run_file, nullptr, 3, "vobjrun_file");
  vobject_main();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: vobjrun FILE.qn [WINDOW-FUNCTION]\n");
    return 2;
  }
  script_path = argv[1];
  if (argc == 3) window_function = argv[2];
  platform::QtLoop::prepare_environment();
  QApplication qt(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  platform::QtLoop loop;
  VApplication application(loop);
  application.StartUp();
  if (queue_lock == nullptr) init_queue();
  create_task(&viewer_start, nullptr, 5, "viewer_start");
  loop.run();
  return 0;
}
