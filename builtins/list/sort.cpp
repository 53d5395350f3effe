// Sort: the merge sort with a compare function, or ascending by named
// fields.
#include "builtins/list/sort.h"

#include "builtins/list/compare_plan.h"
#include "builtins/list/fields.h"
#include "builtins/list/registrars.h"
#include "builtins/registry/support.h"
#include "lang/eval/eval.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace {

using run = std::pair<std::size_t, std::size_t>;  // [begin, end) in the current buffer

// Comparisons a plan answers between two that go through the evaluator:
// those are the sort's switch points, where other tasks get their turn and
// a cancel or a stop of the interpreter ends the sort.
constexpr unsigned kPlannedPerEvaluated = 1024;

}  // namespace

qn_sexp* sort_list(qn_sexp* list, const sort_compare& compare, bool* failed, qn_sexp** failure) {
  *failed = false;
  *failure = nullptr;
  // The chain of runs starts in reverse order of the list, last element
  // first; the elements stay reachable through the list itself.
  std::vector<qn_sexp*> from;
  for (qn_sexp* p = list; get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr) from.push_back(as_pair(p)->car);
  if (from.empty()) return nullptr;
  std::reverse(from.begin(), from.end());
  std::vector<run> chain(from.size());
  for (std::size_t i = 0; i < from.size(); ++i) chain[i] = {i, i + 1};

  std::vector<qn_sexp*> to(from.size());
  std::vector<run> merged;
  while (chain.size() > 1) {
    merged.clear();
    std::size_t out = 0;
    for (std::size_t r = 0; r < chain.size(); r += 2) {
      std::size_t begin = out;
      if (r + 1 == chain.size()) {
        for (std::size_t i = chain[r].first; i < chain[r].second; ++i) to[out++] = from[i];
      } else {
        std::size_t a = chain[r].first, a_end = chain[r].second;
        std::size_t b = chain[r + 1].first, b_end = chain[r + 1].second;
        while (a < a_end && b < b_end) {
          call_result c = compare(from[a], from[b]);
          if (!c.is_integer) {
            *failed = true;
            *failure = c.other;
            return nullptr;
          }
          to[out++] = c.integer >= 0 ? from[a++] : from[b++];
        }
        while (a < a_end) to[out++] = from[a++];
        while (b < b_end) to[out++] = from[b++];
      }
      merged.push_back({begin, out});
    }
    // Each merged run was pushed onto the front of the new chain.
    chain.assign(merged.rbegin(), merged.rend());
    std::swap(from, to);
  }
  // The result is the one run in reverse order.
  GcScope scope("sort_list");
  qn_sexp* result = nullptr;
  for (std::size_t i = chain[0].first; i < chain[0].second; ++i) result = cons(from[i], result);
  return scope.keep(result);
}

QN_NATIVE(qn_Sort) {
  qn_sexp* list = item(form, 1);
  if (get_type(list) != SEXP_PAIR)
    return error_at(form, kErrTypeMismatch, "Sort", List(str_value("list"), str_value("is type missmatch"), kListEnd));
  GcScope scope("Sort");
  field_list fields = read_field_list(attributes);
  qn_sexp* function = item(form, 2);
  sort_compare compare;
  if (fields.present) {
    compare = [&](qn_sexp* a, qn_sexp* b) { return compare_by_fields(env, fields.names, a, b); };
  } else {
    if (get_type(function) != SEXP_FUNCTION)
      return error_at(form, kErrTypeMismatch, "Sort",
                      List(str_value("compare function"), str_value("is type missmatch"), kListEnd));
    compare = [env, function, plan = compare_plan::make(env, function), planned = 0u](qn_sexp* a,
                                                                                     qn_sexp* b) mutable {
      if (plan) {
        if (++planned % kPlannedPerEvaluated != 0) {
          if (std::optional<std::int64_t> decided = plan->run(a, b)) return call_result{true, *decided, nullptr};
        } else {
          eval_switch_point();
        }
      }
      return call_with_two(env, function, a, b, true);
    };
  }
  bool failed = false;
  qn_sexp* failure = nullptr;
  qn_sexp* sorted = sort_list(list, compare, &failed, &failure);
  if (!failed) return scope.keep(sorted);
  if (is_error(failure)) return scope.keep(failure);
  qn_sexp* where = fields.present ? form : function;
  return scope.keep(error_at(where, kErrTypeMismatch, "Sort", str_value("return value type missmatch of compare function")));
}

void init_Sort(qnisp_env* env) { register_native(env, "Sort", &qn_Sort, 1, nullptr, 2, 3); }
