/*
 * Brings the toolkit up as a chain of layers, each doing its own setup and then calling the next
 * with the same two arguments: the core first, then the macros, then the widget hook. After that,
 * vobject_main serves the main sequence on the calling task or on a new one. vobject_quit asks the
 * callback and, once allowed, ends the event loop through a queued call.
 */
#include "toolkit/start/vobject_start.h"

#include "platform/event_loop.h"
#include "runtime/queues/msequence.h"
#include "runtime/scheduler/lthread.h"
#include "runtime/scheduler/task.h"
#include "runtime/style/style.h"
#include "toolkit/clipboard/clipboard.h"
#include "toolkit/layout.h"
#include "toolkit/macro/vmacro.h"
#include "toolkit/v_queue.h"
#include "toolkit/vobject.h"

#include <QCoreApplication>
#include <QMetaObject>

int (*v_widget_layer_start)() = nullptr;
void (*v_display_create)() = nullptr;
int startup_flag = 0;
vobject_quit_function vobject_quit_callback = nullptr;

namespace {

bool quitting = false;
int quit_posted = 0;

// The toolkit's own fonts come from the platform's font configuration:
// the engine is registered so that writing styles can name it, and opens
// no font of its own.
const font_engine_type toolkit_engine_type = {"QuickDraw", [](wfont*, font_engine*) { return -1; }, nullptr,
                                             nullptr};
font_engine toolkit_engine = {nullptr, "Main", &toolkit_engine_type, nullptr};

// The engine record is a single static object, so it is registered once even when the start runs
// again.
void vobject_init_m1() {
  static bool done = false;
  if (done) return;
  done = true;
  insert_font_engine(&toolkit_engine);
}

int vobject_init_m2() { return 0; }

// The deferred layout pass runs from the event loop's idle passes.
void attach_layout_pass() {
  static VLayoutAttachment* attachment = nullptr;
  platform::EventLoop* loop = platform::EventLoop::current();
  // With no event loop yet, nothing is made and attachment stays null, so a later start can still
  // attach the pass.
  if (attachment != nullptr || loop == nullptr) return;
  attachment = new VLayoutAttachment;  // for the rest of the run
  attachment->StartRepeating();
  loop->add_repeater(attachment);
}

int next_layer(void* a, void* b, const v_start_layer* layer) {
  return layer != nullptr ? layer->start(a, b, layer->next) : 0;
}

// Each record points to the layer after it, so the chain is written from its end backwards.
const v_start_layer widget_layer = {&_vobject_init_qz, nullptr};
const v_start_layer composite_layer = {&_vobject_init_qn, &widget_layer};

void serve_main_sequence(void*) { ms_loop(); }

}  // namespace

int _vobject_init(void* a, void* b, const v_start_layer* layer) {
  vobject_init_m1();
  v_register_class();
  init_v_queue();
  init_clipboard();
  VObject::init();
  attach_layout_pass();
  return next_layer(a, b, layer);
}

int _vobject_init_qn(void* a, void* b, const v_start_layer* layer) {
  init_VMacro();
  return next_layer(a, b, layer);
}

int _vobject_init_qz(void* a, void* b, const v_start_layer* layer) {
  if (v_widget_layer_start != nullptr) v_widget_layer_start();
  // The widget hook runs before any deeper layer and the display is created after them all, so the
  // display finds every layer started. The value returned is the deeper layers' alone.
  int r = next_layer(a, b, layer);
  if (v_display_create != nullptr) v_display_create();
  vobject_init_m2();
  return r;
}

int vobject_init_qz(void* a, void* b) { return _vobject_init(a, b, &composite_layer); }

int vobject_main() {
  startup_flag = 1;
  // On a task ms_loop does not come back, so the new task is made only on the main thread, which
  // stays free for the platform's own loop.
  if (!LThread::InMainThread()) ms_loop();
  create_task(&serve_main_sequence, nullptr, 5, "ms_loop");
  return 0;
}

int vobject_quit(void* a, void* b) {
  if (quitting) return 1;
  // A refusal returns before quitting is set, so the next request asks the callback again.
  if (vobject_quit_callback != nullptr && vobject_quit_callback(a, b) == 0) return 0;
  quitting = true;
  ++quit_posted;
  // The loop ends from its own dispatch, never inside the caller.
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(
        app,
        [] {
          // The loop is looked up when the queued call runs, on the application's thread, not on
          // that of whoever asked to quit.
          if (platform::EventLoop* loop = platform::EventLoop::current()) loop->quit();
        },
        Qt::QueuedConnection);
  }
  return 1;
}

int vobject_quit_posted() { return quit_posted; }
