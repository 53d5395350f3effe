// DefineDefault and DeleteDefaultDefine: the function an environment
// applies to forms whose head names nothing along its chain.
#include "builtins/define/function_maker.h"
#include "builtins/define/order.h"
#include "builtins/registry/registrars.h"
#include "builtins/registry/support.h"
#include "host/stream.h"

namespace {

qn_sexp* order_error(qn_sexp* form, const char* message) {
  return error_at(form, kErrMalformed, "DefineDefault", List(str_value(message), kListEnd));
}

}  // namespace

// (DefineDefault environment [parameters [body]]) and
// ([DefineDefault Order="Normal"] parameters [body [body]]). Parameters of
// a kind no function takes leave the default as it was (result null).
QN_NATIVE(qn_DefineDefault) {
  made_function made;
  switch (read_call_order(attributes)) {
    case call_order::not_order_name:
      return order_error(form, "format error: Order is required");
    case call_order::bad_value:
      return order_error(form, "format error: Order value");
    case call_order::normal: {
      qn_sexp* parameters = item(form, 1);
      if (is_error(parameters)) return parameters;
      if (!parameters_kind_ok(parameters)) return nullptr;
      made = make_normal_function(parameters, rest_after(form, 1));
      break;
    }
    case call_order::applicative: {
      qn_sexp* environment = item(form, 1);
      int type = get_type(environment);
      if (type != SEXP_NULL && type != SEXP_ENV)
        return error_at(form, kErrTypeMismatch, "DefineDefault", List(str_value("type missmatch"), kListEnd));
      qn_sexp* parameters = item(form, 2);
      if (is_error(parameters)) return parameters;
      if (!parameters_kind_ok(parameters)) return nullptr;
      made = make_applicative_function(env, environment, parameters, rest_after(form, 2));
      break;
    }
  }
  if (made.error != nullptr) return made.error;
  if (made.format_error()) return nullptr;
  if (!set_default_env(env, made.function)) return env_write_refusal(form, "DefineDefault");
  return nullptr;
}

// (DeleteDefaultDefine): clears the default of the nearest table (of both
// halves of a pair). The two trace lines go to standard error, never into
// the program's output data.
QN_NATIVE(qn_DeleteDefaultDefine) {
  s_printf(s_stderr, "DeleteDefaultDefine\n");
  bool cleared = del_default_env(env);
  s_printf(s_stderr, "DeleteDefaultDefine end\n");
  return cleared ? nullptr : env_write_refusal(form, "DeleteDefaultDefine");
}

void init_DefineDefault(qnisp_env* env) {
  register_native(env, "DefineDefault", &qn_DefineDefault, 0, nullptr, 2, 4);
}
void init_DeleteDefaultDefine(qnisp_env* env) {
  register_native(env, "DeleteDefaultDefine", &qn_DeleteDefaultDefine, 1, nullptr, 1, 1);
}
