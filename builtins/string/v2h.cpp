// V2H: a nested list from a flat one, a level function telling for each
// element how deep below its predecessor's level it goes; h2v: a nested
// list taken back apart.
//
// The tree under construction keeps each level newest first: its first
// element is the newest node of the top level, and a node that has
// children is a list whose first element is its newest child.
#include "builtins/list/call.h"
#include "builtins/registry/support.h"
#include "builtins/string/registrars.h"

namespace {

// A level outside the tree: the descent would leave the lists.
struct bad_level {};

// A finished level into reading order, closing its newest element first.
qn_sexp* close_level(qn_sexp* x) {
  if (get_type(x) != SEXP_PAIR) return x;
  if (eval_depth_stop(x) != nullptr) throw bad_level{};
  return reverse(cons(close_level(as_pair(x)->car), as_pair(x)->cdr));
}

// Closes the newest node at depth d.
qn_sexp* open_at(qn_sexp* tree, std::int32_t d) {
  if (get_type(tree) != SEXP_PAIR) throw bad_level{};
  if (d == 0) return cons(close_level(as_pair(tree)->car), as_pair(tree)->cdr);
  if (eval_depth_stop(tree) != nullptr) throw bad_level{};
  return cons(open_at(as_pair(tree)->car, d - 1), as_pair(tree)->cdr);
}

// Inserts v as the newest node at depth d; each level descended also takes
// the first element of the value.
qn_sexp* insert_at(qn_sexp* tree, qn_sexp* v, std::int32_t d) {
  if (d == 0) return cons(v, tree);
  if (get_type(tree) != SEXP_PAIR) throw bad_level{};
  return cons(insert_at(as_pair(tree)->car, car(v), d - 1), as_pair(tree)->cdr);
}

qn_sexp* transformed(qnisp_env* env, qn_sexp* transform, qn_sexp* x) {
  return transform == nullptr ? x : call_with_one(env, transform, x);
}

qn_sexp* level_error(qn_sexp* form) { return error_msg_at(form, kErrInvalidParameter, "V2H", "level out of range"); }

}  // namespace

QN_NATIVE(qn_V2H) {
  qn_sexp* list = item(form, 1);
  qn_sexp* level = item(form, 2);
  qn_sexp* transform = argument_count(form) == 3 ? item(form, 3) : nullptr;
  if (get_type(list) == SEXP_NULL && get_type(level) == SEXP_FUNCTION) return nullptr;
  if (get_type(list) != SEXP_PAIR || get_type(level) != SEXP_FUNCTION)
    return error_at(form, kErrTypeMismatch, "V2H", str_value("type missmatch"));
  GcScope scope("V2H");
  KeptSlot tree;
  qn_sexp* previous = as_pair(list)->car;
  qn_sexp* first = transformed(env, transform, previous);
  if (is_error(first)) return scope.keep(first);
  tree.set(List(first, kListEnd));
  bool out_of_range = false;
  try {
    for (qn_sexp* p = as_pair(list)->cdr; get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr) {
      qn_sexp* x = as_pair(p)->car;
      call_result d = call_with_two(env, level, previous, x, false);
      if (!d.is_integer) {
        if (is_error(d.other)) return scope.keep(d.other);
        return scope.keep(error_at(form, kErrTypeMismatch, "V2H", str_value("type missmatch the return of cmp function")));
      }
      std::int32_t depth = static_cast<std::int32_t>(d.integer);
      if (depth < 0) return scope.keep(level_error(form));
      qn_sexp* t = transformed(env, transform, x);
      if (is_error(t)) return scope.keep(t);
      GcScope step("V2H step");
      tree.set(insert_at(open_at(tree.get(), depth), t, depth));
      previous = x;
    }
    tree.set(reverse(open_at(tree.get(), 0)));
  } catch (const bad_level&) {
    out_of_range = true;
  }
  return scope.keep(out_of_range ? level_error(form) : tree.get());
}

// (x1 ... xn) gives x1 when n is 1 or the rest is not a list, else
// ((h2v (x2 ... xn)) x1); built from the end, so any length is taken.
QN_NATIVE(qn_h2v) {
  qn_sexp* list = item(form, 1);
  if (get_type(list) == SEXP_NULL) return nullptr;
  if (get_type(list) != SEXP_PAIR) return error_at(form, kErrTypeMismatch, "h2v", str_value("type missmatch"));
  std::vector<qn_sexp*> items;
  qn_sexp* p = list;
  for (; get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr) items.push_back(as_pair(p)->car);
  GcScope scope("h2v");
  qn_sexp* result = items.back();
  for (std::size_t i = items.size() - 1; i-- > 0;) result = List(result, items[i], kListEnd);
  return scope.keep(result);
}

void init_V2H(qnisp_env* env) {
  register_native(env, "V2H", &qn_V2H, 1, nullptr, 3, 4);
  register_native(env, "h2v", &qn_h2v, 1, nullptr, 2, 2);
}
