// List construction: list, cons, append, car, cdr and Append.
#include "lang/builtin/support.h"
#include "lang/eval/eval_shortcut.h"

#include <vector>

QN_NATIVE(qz_list) {
  std::vector<qn_sexp*> values;
  for (qn_sexp* cell = as_pair(form)->cdr; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* value = eval_kept(env, as_pair(cell)->car);
    if (is_error(value)) return value;
    values.push_back(value);
  }
  qn_sexp* result = nullptr;
  for (auto it = values.rbegin(); it != values.rend(); ++it) result = cons(*it, result);
  return result;
}

namespace {

// Both items evaluated, the first one first; false with the error in *a
// when one fails.
bool two_values(qnisp_env* env, qn_sexp* form, qn_sexp** a, qn_sexp** b) {
  *a = eval_kept(env, item(form, 1));
  if (is_error(*a)) return false;
  *b = eval_kept(env, item(form, 2));
  if (is_error(*b)) {
    *a = *b;
    return false;
  }
  return true;
}

}  // namespace

QN_NATIVE(qz_cons) {
  qn_sexp *a, *b;
  if (!two_values(env, form, &a, &b)) return a;
  return cons(a, b);
}

QN_NATIVE(qz_append) {
  qn_sexp *a, *b;
  if (!two_values(env, form, &a, &b)) return a;
  return append(a, b);
}

namespace {

qn_sexp* cons_values(qnisp_env*, qn_sexp* a, qn_sexp* b) { return cons(a, b); }
qn_sexp* append_values(qnisp_env*, qn_sexp* a, qn_sexp* b) { return append(a, b); }

}  // namespace

// cons and append evaluate their two items, first to last, and use nothing
// else of the form: the evaluator may hand them the two values directly.
void init_list_shortcuts() {
  set_binary_shortcut(&qz_cons, &cons_values);
  set_binary_shortcut(&qz_append, &append_values);
}

QN_NATIVE(qz_car) { return car(item(form, 1)); }

QN_NATIVE(qz_cdr) { return cdr(item(form, 1)); }

namespace {

// a's first symbol with every attribute of b's first symbol set over its
// own, in the order of b's chain.
qn_sexp* merged_head(qn_sexp* a_head, qn_sexp* b_head) {
  qn_sym_field* chain = as_symbol(a_head)->fields;
  for (const qn_sym_field* f = as_symbol(b_head)->fields; f != nullptr; f = f->next)
    chain = set_sym_field(chain, f->name, f->value);
  qn_sexp* head = get_symbol(as_symbol(a_head)->name);
  as_symbol(head)->fields = chain;
  return head;
}

}  // namespace

QN_NATIVE(qn_Append) {
  qn_sexp* a = item(form, 1);
  qn_sexp* b = item(form, 2);
  if (get_type(a) == SEXP_NULL) return b;
  if (get_type(b) == SEXP_NULL) return a;
  if (get_type(a) != SEXP_PAIR || get_type(b) != SEXP_PAIR || list_length(a) < 0 || list_length(b) < 0)
    return error_at(form, kErrTypeMismatch, "Append", nullptr);
  qn_sexp* joined = append(a, b);
  qn_sexp* a_head = as_pair(a)->car;
  qn_sexp* b_head = as_pair(b)->car;
  if (get_type(a_head) == SEXP_SYMBOL && get_type(b_head) == SEXP_SYMBOL)
    as_pair(joined)->car = merged_head(a_head, b_head);
  return joined;
}
