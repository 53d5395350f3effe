/*
 * Brings up one Qt application and toolkit for the whole process, then runs each test body as a
 * scheduler task while the caller sits in the Qt loop. When a body returns, its windows are
 * destroyed, its run is marked done and the loop is told to quit, which gives control back to
 * in_qt_task. A timer quits the same loop when a body takes too long, so the done mark tells the
 * two endings apart. The list of test roots is shared by all bodies, so they must run one after
 * another.
 */
#include "tests/toolkit/qt/qt_harness.h"

#include "app/application.h"
#include "builtins/registry/registration.h"
#include "host/interp/interp.h"
#include "host/stream.h"
#include "lang/eval/eval.h"
#include "lang/eval/eval_run.h"
#include "lang/heap/gc.h"
#include "lang/values/env.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/queues/queue.h"
#include "runtime/scheduler/task.h"
#include "tests/toolkit/null_objects.h"
#include "tests/toolkit/qt/test_root.h"
#include "toolkit/window/vwindow.h"

#include <QApplication>
#include <QDir>
#include <QStyleFactory>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <vector>

namespace toolkit_qt_test {
namespace {

QApplication* g_app = nullptr;
platform::QtLoop* g_loop = nullptr;
VApplication* g_application = nullptr;

struct TaskRun {
  std::function<void()> body;
  bool done = false;
};

// The ids of the roots the running body made; its windows go with it, so
// that no test sees another's windows (the window menu lists them all).
std::vector<std::uint32_t> g_test_roots;

// Roots are looked up by id because a body may already have destroyed its own; missing or dead
// ones are skipped.
void destroy_test_roots() {
  for (std::uint32_t id : g_test_roots)
    if (VObject* root = VObject::get_object_by_id(id); root != nullptr && root->alive()) root->destroy();
  g_test_roots.clear();
}

// The order matters: the windows go while the task still runs, and done is set before quit, since
// in_qt_task reads it as soon as the loop ends.
void run_body(void* argument) {
  auto* run = static_cast<TaskRun*>(argument);
  run->body();
  destroy_test_roots();
  run->done = true;
  g_loop->quit();
}

void start_language() {
  init_script_language();
  init_function(Env0, Env1, 0, nullptr);
  init_gc_task();
  init_interpreter();
}

}  // namespace

// Later calls return at once. That also stops the recursion when in_qt_task below calls start
// again, so g_app and g_loop must be set before it. The argument variables are static because
// QApplication keeps referring to them.
void start() {
  if (g_app != nullptr) return;
  platform::QtLoop::prepare_environment();
  static int argc = 1;
  static char name[] = "toolkit_qt_tests";
  static char* argv[] = {name, nullptr};
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  g_app = new QApplication(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  g_loop = new platform::QtLoop();
  g_application = new VApplication(*g_loop);
  g_application->StartUp();
  // The work-queue locks come with the language host, as in the program.
  if (queue_lock == nullptr) init_queue();
  in_qt_task([] { start_language(); });
}

platform::QtLoop& loop() {
  start();
  return *g_loop;
}

bool in_qt_task(const std::function<void()>& body, int limit_ms, int priority) {
  start();
  auto* run = new TaskRun{body};  // a task cut off by the limit may still use it
  create_task(&run_body, run, priority, "qt_test_body");
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, [] { g_loop->quit(); });
  limit.start(limit_ms);
  g_loop->run();
  bool done = run->done;
  if (done) delete run;
  return done;
}

// Polls about every millisecond from the loop itself, and asks once more at the end, so a
// condition met just at the limit still counts.
bool run_loop_until(const std::function<bool()>& done, int limit_ms) {
  start();
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done()) g_loop->quit();
  });
  check.start(1);
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, [] { g_loop->quit(); });
  limit.start(limit_ms);
  g_loop->run();
  return done();
}

std::string keep_grab(QWidget* widget, const std::string& name) {
  QDir().mkpath("grabs");
  std::string path = "grabs/" + name + ".png";
  widget->grab().save(QString::fromStdString(path));
  return path;
}

// Needs start() to have run. The root is recorded for destruction after the body, and null is
// returned when the window could not be made.
VObject* make_test_root() {
  if (VDisplay::main_display == nullptr) VDisplay::create();
  VObjectStatus st;
  st.attr = VWIN_RESIZABLE;
  VObject* window =
      toolkit_test::make(&VWindow::internal_new, VT_WINDOW, VDisplay::main_display, nullptr, VSF_PARENT | VSF_ATTR, &st);
  if (window == nullptr) return nullptr;
  g_test_roots.push_back(window->id);
  VObjectStatus shown;
  shown.size = {400, 300};
  shown.visible = 1;
  window->set_status(&shown, VSF_SIZE | VSF_VISIBLE);
  return window;
}

}  // namespace toolkit_qt_test
