// The main task: the start-up script "main.qn" of the peripheral folder,
// form by form, then the main window. A window function that fails still
// leaves the user a window: one showing the error.
#include "app/shell/first_paint.h"
#include "app/shell/shell.h"
#include "app/shell/startup_script.h"
#include "builtins/load/encoding_declaration.h"
#include "host/interp/interp.h"
#include "host/stream.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "lang/printer/print.h"
#include "lang/builtin/support.h"
#include "lang/values/env.h"
#include "runtime/charcode/code_manager.h"
#include "toolkit/bindings/vobj_env.h"
#include "toolkit/start/vobject_start.h"
#include "toolkit/vobject.h"
#include "toolkit/window/cwindow.h"
#include "toolkit/window/vwindow.h"

#include <cstdio>
#include <string>

namespace {

// The text is copied out before the stream is closed, so the result does not depend on the
// stream's buffer.
std::string printed(qn_sexp* value) {
  stream* s = s_open_string_write(std_cm);
  print_sexp(s, value, 0);
  const char* text = s_get_string(s);
  std::string out = text != nullptr ? text : "";
  s_close(s);
  return out;
}

// The first-paint report is set up before the object becomes visible, and only for a VWindow; the
// layout pass comes after the status change.
void show(VObject* object) {
  if (auto* window = dynamic_cast<VWindow*>(object)) report_first_paint(window->platform_window());
  VObjectStatus st;
  st.visible = 1;
  object->set_status(&st, VSF_VISIBLE);
  vobject_layout();
}

}  // namespace

// Builds a VWindow form with one VStaticText form nested in it as its child and evaluates it like
// any other window form. The window is only created here; call_window_function shows it by the
// same path as the main window.
qn_sexp* error_window(const std::string& text) {
  GcScope scope("error_window");
  qn_sexp* window = n_get_symbol("VWindow");
  set_attribute(window, LIT("name"), LIT("main"));
  set_attribute(window, LIT("descriptor"), LIT("KELDAR"));
  set_attribute(window, LIT("size"), LIT("600,400"));
  set_attribute(window, LIT("resizable"), LIT("1"));
  qn_sexp* label = n_get_symbol("VStaticText");
  set_attribute(label, LIT("name"), LIT("error"));
  set_attribute(label, LIT("descriptor"), to_l_string(std_cm, text.c_str()));
  qn_sexp* form = list(window, list(label));
  return eval(vobj_env, form);
}

// Runs in the caller's GcScope, since it opens none itself. The window is created hidden, its
// object is looked up by the ID in the returned list, and only then is it shown. When a step
// fails, the reason is printed and the result returned with nothing shown.
qn_sexp* call_window_function(const char* name) {
  std::printf("CALL WINDOW\n");
  std::fflush(stdout);
  qn_sexp* head = n_get_symbol(name);
  set_attribute(head, LIT("visible"), LIT("0"));
  qn_sexp* result = eval(vobj_env, list(head));
  gc_set(result, &gc_qz_sexp);
  if (get_type(result) == SEXP_ERROR) {
    std::string text = "The main window could not be made: " + printed(result);
    std::fprintf(stderr, "%s\n", text.c_str());
    // The replacement is tried once: if it fails too, its result is no pair and is printed below.
    // It comes out of error_window's own scope, so it is registered again here.
    result = error_window(text);
    gc_set(result, &gc_qz_sexp);
  }
  if (get_type(result) != SEXP_PAIR) {
    std::printf("%s\n", printed(result).c_str());
    return result;
  }
  // The handlers name the window's objects through its object list.
  set_env(vobj_env, LIT("__object_list"), result);
  qn_sexp* id = get_el(as_pair(result)->car, 1);
  if (get_type(id) != SEXP_INTEGER) {
    std::printf("invalid type for ID\n%s\n", printed(get_el(as_pair(result)->car, 1)).c_str());
    return result;
  }
  // The ID is only a number, so it is resolved to an object that still exists before anything is
  // done with it.
  VObject* object = vobj_live(as_integer(id)->value);
  if (object == nullptr) {
    std::printf("invalid object ID = %lld\n", static_cast<long long>(as_integer(id)->value));
    return result;
  }
  show(object);
  std::printf("window shown %lld\n", static_cast<long long>(as_integer(id)->value));
  std::fflush(stdout);
  return result;
}

// The order matters: the interpreter is needed for any evaluation, the script runs before the
// window function is called, and the documents come last. A script form that fails is reported
// without ending the task, so the window is still attempted.
void main_task(void*) {
  open_self_interpreter(Env0);
  {
    GcScope scope("main_task");
    loading_file("local");
  }
  {
    GcScope scope("main_task window");
    call_window_function("main-window");
  }
  open_documents();
}
