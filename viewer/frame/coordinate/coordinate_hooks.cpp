// The QN hooks of a coordinate system: the "initial" forms run after a
// browse attached something, the "button-action" cases run for a button,
// and the frames' "qv-set-status" of coordinate systems.
#include "viewer/frame/coordinate/coordinate_row.h"

#include "host/stream.h"
#include "lang/builtin/support.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "lang/printer/print.h"
#include "lang/values/env.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/system/panic.h"
#include "viewer/frame/frame_tasks.h"
#include "viewer/resource/builtins/resource_builtins.h"
#include "viewer/resource/coordinate/qv_coordinate.h"
#include "viewer/resource/entry/resource_ptr.h"

#include <cstdio>
#include <string>

namespace {

// Prints the value into an in-memory stream. The text is copied into a std::string before s_close,
// so the result does not depend on the stream's buffer; a null text becomes "()".
std::string text_of(qn_sexp* value) {
  stream* out = s_open_string_write(&utf8_cm);
  print_sexp(out, value, 0);
  const char* text = s_get_string(out);
  std::string copy = text != nullptr ? text : "()";
  s_close(out);
  return copy;
}

// A null text and a failed conversion both give an empty string, so a caller that must tell a
// missing attribute from an empty one has to test the pointer first, as bad_case does.
std::string bytes_of(const l_char* text) {
  const char* bytes = text != nullptr ? n_string(&utf8_cm, text) : nullptr;
  return bytes != nullptr ? bytes : std::string();
}

// Lookups go to the coordinate type's environment, then to Env0.
qnisp_env* hook_env(resource_entry* coordinate) {
  // The current resource is bound in a new environment on each call, not in the shared type
  // environment. While the coordinate type has no environment yet, lookups go straight to Env0.
  qnisp_env* type_env = qv_resource_env[kResourceCoordinate];
  qnisp_env* env = new_env(type_env != nullptr ? new_env_pair(type_env, Env0) : Env0);
  bind_current_resource(env, coordinate);
  return env;
}


// The reason a button-action element is not a usable case, or null.
const char* bad_case(qn_sexp* element) {
  // The order matters: car needs a pair, and as_symbol needs a symbol, so each test makes the next
  // step valid. A usable element is a list headed by the symbol case, with the attributes action,
  // mode and target on that symbol.
  if (get_type(element) != SEXP_PAIR) return "not list element";
  qn_sexp* head = car(element);
  if (get_type(head) != SEXP_SYMBOL) return "not symbol tag";
  if (bytes_of(as_symbol(head)->name) != "case") return "not case tag";
  const qn_sym_field* fields = as_symbol(head)->fields;
  if (get_sf_attribute(fields, LIT("action")) == nullptr) return "undefine action";
  if (get_sf_attribute(fields, LIT("mode")) == nullptr) return "undefine mode";
  if (get_sf_attribute(fields, LIT("target")) == nullptr) return "undefine target";
  return nullptr;
}

QN_NATIVE(qv_set_status_coordinate_daviri) {
  return qv_set_status_coordinate(env, form, bound, attributes, user_data);
}

}  // namespace

void do_initial(resource_entry* coordinate) {
  GcScope scope("do_initial");
  qnisp_env* env = hook_env(coordinate);
  // A value that is not a list ends the loop at once, so a system without initial forms runs
  // nothing. All forms share the one environment made above.
  for (qn_sexp* cell = coordinate->coordinate.initial_forms; get_type(cell) == SEXP_PAIR; cell = cdr(cell)) {
    qn_sexp* result = eval(env, car(cell));
    if (is_error(result)) std::fprintf(stderr, "%s\n", text_of(result).c_str());
  }
}

bool do_button_action(resource_entry* coordinate, const char* action, const char* target) {
  GcScope scope("do_button_action");
  qnisp_env* env = hook_env(coordinate);
  qn_sexp* cases = coordinate->coordinate.button_action_forms;
  for (qn_sexp* cell = cases; get_type(cell) == SEXP_PAIR; cell = cdr(cell)) {
    qn_sexp* element = car(cell);
    if (const char* reason = bad_case(element)) {
      // The message prints the whole case list, not just the rejected element. The search then
      // goes on, so one bad case does not hide a good one behind it.
      std::fprintf(stderr, "invalid case statement in button_action (%s)\n%s\n", reason, text_of(cases).c_str());
      continue;
    }
    const qn_sym_field* fields = as_symbol(car(element))->fields;
    if (bytes_of(get_sf_attribute(fields, LIT("action"))) != action ||
        bytes_of(get_sf_attribute(fields, LIT("target"))) != target)
      continue;
    // The mode is set before the body runs, so it stays set even when a form of the body fails.
    // Such errors do not change the answer either: a match returns true.
    drawing_of(coordinate).button_mode = bytes_of(get_sf_attribute(fields, LIT("mode")));
    for (qn_sexp* body = cdr(element); get_type(body) == SEXP_PAIR; body = cdr(body)) {
      qn_sexp* result = eval(env, car(body));
      if (is_error(result)) std::fprintf(stderr, "button-action error\n%s\n", text_of(result).c_str());
    }
    return true;
  }
  return false;
}

void init_coordinate_browse() {
  // Registration needs the coordinate environment, so a start in the wrong order stops here
  // instead of registering into null.
  if (coordinate_env == nullptr) er_panic("init_coordinate_browse");
  GcScope scope("init_coordinate_browse");
  register_native(coordinate_env, "qv-set-status", &qv_set_status_coordinate_daviri, 1, nullptr, 1, 255);
}

void load_coordinate_option() { assert_ls_all(15); }
