// FormatEval: evaluates a template in an environment. Forms (lists headed
// by a symbol or a function) give their values, other lists are processed
// level by level, texts and numbers give the value of (__text item) and
// then themselves, and every other item is evaluated. The environment
// supplies the function __text.
#include "builtins/element/registrars.h"
#include "builtins/registry/support.h"

namespace {

qn_sexp* format_loop(qnisp_env* env, qn_sexp* items) {
  if (qn_sexp* deep = eval_depth_stop(items)) return deep;
  GcScope scope("FormatEval_loop");
  KeptSlot out;  // newest first
  for (qn_sexp* p = items; get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr) {
    qn_sexp* x = as_pair(p)->car;
    switch (get_type(x)) {
      case SEXP_ERROR:
        return scope.keep(x);
      case SEXP_PAIR: {
        qn_sexp* head = as_pair(x)->car;
        int head_type = get_type(head);
        if (head_type == SEXP_ERROR) return scope.keep(head);
        qn_sexp* value = head_type == SEXP_SYMBOL || head_type == SEXP_FUNCTION ? eval(env, x) : format_loop(env, x);
        out.set(cons(value, out.get()));
        break;
      }
      case SEXP_STRING:
      case SEXP_INTEGER:
      case SEXP_FLOATING:
        out.set(cons(eval(env, List(n_get_symbol("__text"), x, kListEnd)), out.get()));
        out.set(cons(x, out.get()));
        break;
      default:
        out.set(cons(eval(env, x), out.get()));
        break;
    }
  }
  return scope.keep(reverse(out.get()));
}

}  // namespace

QN_NATIVE(qn_FormatEval) {
  qnisp_env* target = env_of(item(form, 1));
  if (target == nullptr) return error_at(form, kErrTypeMismatch, "FormatEval", nullptr);
  return format_loop(target, rest_after(form, 1));
}

void init_FormatEval(qnisp_env* env) { register_native(env, "FormatEval", &qn_FormatEval, 1, nullptr, 3, 255); }
