// lambda: a function of kind 2 whose parameters are a list of symbols.
#include "lang/builtin/support.h"

namespace {

// The longest form a function can take, head included.
constexpr int kMaxFormLength = 127;

}  // namespace

qn_sexp* make_lambda(qn_sexp* form, qn_sexp* parameters, qn_sexp* body) {
  if (is_error(parameters)) return parameters;
  int count = 0;
  qn_sexp* p = parameters;
  for (; get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr, ++count) {
    qn_sexp* name = as_pair(p)->car;
    if (is_error(name)) return name;
    if (get_type(name) != SEXP_SYMBOL) break;
  }
  if (get_type(p) != SEXP_NULL)
    return error_at(form, kErrMalformed, "lambda", List(str_value("format error in lambda argment"), kListEnd));
  // The form length counts the head and is kept in a signed byte: a longer
  // parameter list would wrap and take the wrong number of arguments.
  if (count + 1 > kMaxFormLength)
    return error_at(form, kErrMalformed, "lambda",
                    List(str_value("too many parameters in lambda"), n_get_integer(count, nullptr),
                         str_value("maximum"), n_get_integer(kMaxFormLength - 1, nullptr), kListEnd));
  qn_sexp* made = get_func_prim(nullptr, 1, nullptr, count + 1, count + 1);
  auto* function = as_function(made);
  function->kind = kFuncLambda;
  function->parameters = parameters;
  function->body = body;
  return made;
}

QN_NATIVE(qz_lambda) {
  qn_sexp* rest = as_pair(form)->cdr;
  return make_lambda(form, as_pair(rest)->car, as_pair(rest)->cdr);
}
