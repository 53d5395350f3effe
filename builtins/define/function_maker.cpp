/*
 * Builds function values for both evaluation orders through one shared routine, which turns a
 * parameter list into call-length limits and the names to bind. The two public makers differ only
 * in whether arguments are evaluated and whether an environment is bound. Callers test error
 * first, then format_error(), and use function after both.
 */
#include "builtins/define/function_maker.h"

#include "builtins/registry/support.h"

namespace {

made_function fail() { return made_function{}; }

made_function made(qn_sexp* function) {
  made_function m;
  m.function = function;
  return m;
}

made_function error_in_parameters(qn_sexp* error) {
  made_function m;
  m.error = error;
  return m;
}

made_function make_function(int eval_args, qnisp_env* bound, qn_sexp* parameters, qn_sexp* body) {
  if (is_error(parameters)) return error_in_parameters(parameters);
  int min_length = 1;
  int max_length = kFormLengthUnlimited;
  qn_sexp* names = parameters;
  if (get_type(parameters) == SEXP_SYMBOL) {
    // One symbol: any number of arguments, bound to the whole form.
  } else if (get_type(parameters) == SEXP_NULL) {
    min_length = 0;
    max_length = 0;
  } else if (get_type(parameters) == SEXP_PAIR) {
    int count = 0;
    qn_sexp* p = parameters;
    for (; get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr, ++count) {
      qn_sexp* name = as_pair(p)->car;
      // An error element has to be caught before the symbol test, or it would be lost as a plain
      // format error.
      if (is_error(name)) return error_in_parameters(name);
      if (get_type(name) != SEXP_SYMBOL) return fail();
    }
    // A dotted tail such as (Arguments a . b) is refused, since the list must end in null.
    if (get_type(p) != SEXP_NULL) return fail();
    // A form length fits in the function's signed byte; 255 reads as no limit.
    if (count >= 127) return fail();
    // For (Arguments a b) count is 3, the length of a call (f 1 2), so both limits are 3 and names
    // becomes (a b).
    min_length = count;
    max_length = count;
    names = as_pair(parameters)->cdr;  // the first stands for the head
  } else {
    return fail();
  }
  qn_sexp* value = get_func_prim(nullptr, eval_args, bound, min_length, max_length);
  auto* function = as_function(value);
  function->kind = kFuncLambda;
  function->parameters = names;
  function->body = body;
  return made(value);
}

}  // namespace

bool parameters_kind_ok(qn_sexp* parameters) {
  int type = get_type(parameters);
  return type == SEXP_NULL || type == SEXP_PAIR || type == SEXP_SYMBOL;
}

made_function make_normal_function(qn_sexp* parameters, qn_sexp* body) {
  return make_function(0, nullptr, parameters, body);
}

made_function make_applicative_function(qnisp_env* env, qn_sexp* environment_form, qn_sexp* parameters,
                                        qn_sexp* body) {
  qn_sexp* environment = eval_kept(env, environment_form);
  qnisp_env* bound = nullptr;
  if (get_type(environment) == SEXP_ENV) {
    bound = as_env_value(environment)->env;
  } else if (get_type(environment) != SEXP_NULL) {
    return fail();
  }
  return make_function(1, bound, parameters, body);
}
