// Lambda: a new function value in either order.
#include "builtins/define/function_maker.h"
#include "builtins/define/order.h"
#include "builtins/registry/registrars.h"
#include "builtins/registry/support.h"

namespace {

qn_sexp* format_error(qn_sexp* form) {
  return error_at(form, kErrMalformed, "Lambda",
                  List(str_value("format error in lambda argment"), get_integer(raw_type(form), nullptr), form,
                       kListEnd));
}

}  // namespace

// (Lambda environment parameters [body]) and
// ([Lambda Order="Normal"] parameters body [body]). The environment as
// written must be null or an environment value.
QN_NATIVE(qn_Lambda) {
  call_order order = read_call_order(attributes);
  made_function made;
  if (order == call_order::normal) {
    made = make_normal_function(item(form, 1), rest_after(form, 1));
  } else if (order == call_order::applicative) {
    qn_sexp* environment = item(form, 1);
    int type = get_type(environment);
    if (type != SEXP_NULL && type != SEXP_ENV) return format_error(form);
    made = make_applicative_function(env, environment, item(form, 2), rest_after(form, 2));
  } else {
    return format_error(form);
  }
  if (made.error != nullptr) return made.error;
  if (made.format_error()) return format_error(form);
  return made.function;
}

void init_Lambda(qnisp_env* env) { register_native(env, "Lambda", &qn_Lambda, 0, nullptr, 3, 4); }
