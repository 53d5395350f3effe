// Structural comparison for code outside the language: names, texts,
// numbers and lists of them.
#include "lang/ops/ops.h"
#include "lang/ops/ops_numeric.h"
#include "runtime/system/panic.h"

#include <utility>
#include <vector>

namespace {

int sign_of(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

bool same_unit(qn_sexp* a, qn_sexp* b) {
  const l_char* ua = number_unit(a);
  const l_char* ub = number_unit(b);
  if (ua == nullptr || ub == nullptr) return ua == ub;
  return l_strcmp(ua, ub) == 0;
}

// Numbers compare by value (64-bit integers exactly); equal values with
// different unit texts are not the same.
int compare_numbers(qn_sexp* a, qn_sexp* b) {
  int order;
  if (raw_type(a) == SEXP_INTEGER && raw_type(b) == SEXP_INTEGER) {
    std::int64_t x = as_integer(a)->value;
    std::int64_t y = as_integer(b)->value;
    order = x < y ? -1 : (x > y ? 1 : 0);
  } else {
    order = sign_of(number_value(a), number_value(b));
  }
  if (order == 0 && !same_unit(a, b)) return -1;
  return order;
}

bool is_number(int type) { return type == SEXP_INTEGER || type == SEXP_FLOATING; }

// Two values neither of which goes on into a pair walk.
int compare_leaves(qn_sexp* left, qn_sexp* right) {
  int lt = get_type(left);
  int rt = get_type(right);
  if (is_number(lt) && is_number(rt)) return compare_numbers(left, right);
  if (lt != rt) return -1;
  switch (lt) {
    case SEXP_NULL:
      return 0;
    case SEXP_SYMBOL:
      return l_strcmp(as_symbol(left)->name, as_symbol(right)->name) == 0 ? 0 : -1;
    case SEXP_STRING: {
      int order = l_strcmp(as_string(left)->text, as_string(right)->text);
      return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    default:
      er_panic("cmp_sexp(1)");
  }
}

}  // namespace

// Pairs are walked with a stack of the rests still to compare, so that a
// list nested however deep in its first elements needs no native stack.
int cmp_sexp(qn_sexp* left, qn_sexp* right) {
  std::vector<std::pair<qn_sexp*, qn_sexp*>> rests;
  for (;;) {
    if (get_type(left) == SEXP_PAIR && get_type(right) == SEXP_PAIR) {
      rests.emplace_back(as_pair(left)->cdr, as_pair(right)->cdr);
      left = as_pair(left)->car;
      right = as_pair(right)->car;
      continue;
    }
    int order = compare_leaves(left, right);
    if (rests.empty()) return order;
    // Inside a list, anything but equality makes the lists differ.
    if (order != 0) return -1;
    left = rests.back().first;
    right = rests.back().second;
    rests.pop_back();
  }
}
