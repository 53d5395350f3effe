// Define: a name bound to a value, or to a new function in either order.
#include "builtins/define/function_maker.h"
#include "builtins/define/order.h"
#include "builtins/registry/registrars.h"
#include "builtins/registry/support.h"

namespace {

qn_sexp* format_error(qn_sexp* form) {
  return error_at(form, kErrMalformed, "Define", List(str_value("format error in Define argment"), kListEnd));
}

// (Define name expression). With the head attribute ignore.delay a value
// still being produced is bound as it is, without waiting for it.
qn_sexp* define_value(qnisp_env* env, qn_sexp* form, qn_sym_field* attributes) {
  qn_sexp* name = item(form, 1);
  if (get_type(name) != SEXP_SYMBOL) return format_error(form);
  qn_sexp* value = eval_kept(env, item(form, 2));
  bool keep_delay = get_sf_attribute(attributes, LIT("ignore.delay")) != nullptr;
  int type = keep_delay ? raw_type(value) : get_type(value);
  if (type == SEXP_ERROR) return value;
  if (!set_env(env, as_symbol(name)->name, value)) return env_write_refusal(name, "Define");
  return name;
}

}  // namespace

// (Define name environment parameters [body]) and
// ([Define Order="Normal"] name parameters body [body]).
QN_NATIVE(qn_Define) {
  if (list_length(form) == 3) return define_value(env, form, attributes);
  call_order order = read_call_order(attributes);
  if (order != call_order::applicative && order != call_order::normal) return format_error(form);
  qn_sexp* name = item(form, 1);
  if (get_type(name) != SEXP_SYMBOL) return format_error(form);
  made_function made;
  if (order == call_order::normal) {
    qn_sexp* parameters = item(form, 2);
    if (is_error(parameters)) return parameters;
    if (!parameters_kind_ok(parameters)) return format_error(form);
    made = make_normal_function(parameters, rest_after(form, 2));
  } else {
    qn_sexp* parameters = item(form, 3);
    if (is_error(parameters)) return parameters;
    if (!parameters_kind_ok(parameters)) return format_error(form);
    // One body form at most: the fifth item.
    qn_sexp* body = rest_after(form, 3);
    made = make_applicative_function(env, item(form, 2), parameters, body);
  }
  if (made.error != nullptr) return made.error;
  if (made.format_error()) return format_error(form);
  if (!set_env(env, as_symbol(name)->name, made.function)) return env_write_refusal(name, "Define");
  return name;
}

void init_Define(qnisp_env* env) { register_native(env, "Define", &qn_Define, 0, nullptr, 3, 5); }
