// define, set and let: binding names in environments.
#include "lang/builtin/support.h"

namespace {

qn_sexp* symbol_required(qn_sexp* where, const char* builtin) {
  return error_at(where, kErrSymbolRequired, builtin,
                  List(str_value("symbol is required for 1st parameter"), kListEnd));
}

// (define (name parameter ...) body ...): the function is made as lambda
// makes it. A list whose first element is not a symbol binds nothing.
qn_sexp* define_function(qnisp_env* env, qn_sexp* form, qn_sexp* signature) {
  qn_sexp* name = as_pair(signature)->car;
  if (get_type(name) != SEXP_SYMBOL) return symbol_required(signature, "define");
  // For (define (f x y) body) the parameters are (x y), the rest of the signature, and the body is
  // everything after the signature.
  qn_sexp* function = make_lambda(form, as_pair(signature)->cdr, as_pair(as_pair(form)->cdr)->cdr);
  if (is_error(function)) return function;
  if (!set_env(env, as_symbol(name)->name, function)) return env_write_refusal(signature, "define");
  return name;
}

qn_sexp* let_format_error(qn_sexp* form, const char* what) {
  return error_at(form, kErrMalformed, "let", List(str_value("format error"), str_value(what), form, kListEnd));
}

}  // namespace

// The result is the bound name, not its value. The value is evaluated before the binding is made,
// so (define x (+ x 1)) still reads the earlier x.
QN_NATIVE(qz_define) {
  qn_sexp* target = item(form, 1);
  switch (get_type(target)) {
    case SEXP_SYMBOL: {
      qn_sexp* value = eval_kept(env, item(form, 2));
      if (is_error(value)) return value;
      if (!set_env(env, as_symbol(target)->name, value)) return env_write_refusal(target, "define");
      return target;
    }
    case SEXP_PAIR:
      return define_function(env, form, target);
    default:
      return symbol_required(target, "define");
  }
}

// Unlike define, this changes only a name that is already bound; an unknown one is an error.
// Success returns null rather than the value.
QN_NATIVE(qz_set) {
  qn_sexp* name = item(form, 1);
  if (is_error(name)) return name;
  if (get_type(name) != SEXP_SYMBOL) return symbol_required(name, "set");
  qn_sexp* value = eval_kept(env, item(form, 2));
  // With ignore.delay a delay value is stored as it is, not completed.
  bool keep_delay = attributes != nullptr && get_sf_attribute(attributes, LIT("ignore.delay")) != nullptr;
  int type = keep_delay ? raw_type(value) : get_type(value);
  if (type == SEXP_ERROR) return value;
  int assigned = set_op(env, name, value);
  // Tested before the general nonzero check, which would otherwise report a refused write as an
  // undefined symbol.
  if (assigned == kEnvWriteRefused) return env_write_refusal(name, "set");
  if (assigned != 0) {
    return error_at(name, kErrUndefinedSymbol, "set",
                    List(str_value("symbol "), name, str_value(" is undefined"), kListEnd));
  }
  return nullptr;
}

// Values are computed in the calling environment and stored in a new child, where the body then
// runs. In (let ((x 1) (y x)) y) the result is therefore the outer x, not 1.
QN_NATIVE(qz_let) {
  qn_sexp* bindings = item(form, 1);
  if (get_type(bindings) != SEXP_PAIR) return let_format_error(form, "substitution");
  // The binding count is passed along as the number of names the frame is about to receive.
  qnisp_env* local = new_frame_env(env, list_length(bindings));
  for (qn_sexp* b = bindings; get_type(b) == SEXP_PAIR; b = as_pair(b)->cdr) {
    qn_sexp* binding = as_pair(b)->car;
    // The shape is checked binding by binding, so values ahead of a malformed one have already
    // been evaluated when the error is returned.
    if (get_type(binding) != SEXP_PAIR) return let_format_error(form, "substitution element");
    qn_sexp* name = as_pair(binding)->car;
    if (get_type(name) != SEXP_SYMBOL) return let_format_error(form, "substitution symbol");
    // In the calling environment: the bindings do not see each other.
    qn_sexp* value = eval_kept(env, item(binding, 1));
    if (is_error(value)) return value;
    if (!set_env(local, as_symbol(name)->name, value)) return env_write_refusal(name, "let");
  }
  // An empty body leaves this null as the result; otherwise the last value counts, and the first
  // error ends the body early.
  qn_sexp* result = nullptr;
  for (qn_sexp* body = as_pair(as_pair(form)->cdr)->cdr; get_type(body) == SEXP_PAIR; body = as_pair(body)->cdr) {
    result = eval(local, as_pair(body)->car);
    if (is_error(result)) return result;
  }
  return result;
}
