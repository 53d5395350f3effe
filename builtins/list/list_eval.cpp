// ListEval: evaluates a list of forms, those named by the items first (in
// item order), then every other form not omitted by the head attribute
// omit (in the order of the forms).
#include "builtins/list/registrars.h"
#include "builtins/registry/support.h"

#include <vector>

namespace {

// The head symbol's name of a form, or the symbol's own name.
const l_char* form_name(qn_sexp* element) {
  if (get_type(element) == SEXP_SYMBOL) return as_symbol(element)->name;
  if (get_type(element) == SEXP_PAIR && get_type(as_pair(element)->car) == SEXP_SYMBOL)
    return as_symbol(as_pair(element)->car)->name;
  return nullptr;
}

bool omitted(const std::vector<std::vector<l_char>>& omit, qn_sexp* element) {
  // Only a form headed by a symbol can be omitted; a bare symbol is still evaluated, although
  // form_name gives it a name.
  if (get_type(element) != SEXP_PAIR || get_type(as_pair(element)->car) != SEXP_SYMBOL) return false;
  const l_char* name = as_symbol(as_pair(element)->car)->name;
  for (const auto& o : omit)
    if (l_strcmp(o.data(), name) == 0) return true;
  return false;
}

std::vector<std::vector<l_char>> omit_names(qn_sym_field* attributes) {
  std::vector<std::vector<l_char>> out;
  const l_char* text = get_sf_attribute(attributes, LIT("omit"));
  if (text == nullptr) return out;
  std::vector<l_char> name;
  for (const l_char* p = text;; ++p) {
    if (*p == ',' || *p == 0) {
      // Empty pieces are dropped, so "a,,b," gives just a and b, whereas read_field_list keeps
      // empty names.
      if (!name.empty()) {
        name.push_back(0);
        out.push_back(name);
      }
      name.clear();
      if (*p == 0) break;
    } else {
      name.push_back(*p);
    }
  }
  return out;
}

}  // namespace

QN_NATIVE(qn_ListEval) {
  qn_sexp* where = item(form, 1);
  qn_sexp* forms = item(form, 2);
  qnisp_env* target = env;
  if (get_type(where) != SEXP_NULL) {
    if (get_type(where) != SEXP_ENV) return error_at(form, kErrTypeMismatch, "ListEval", nullptr);
    target = env_of(where);
  }
  if (get_type(forms) == SEXP_NULL) return nullptr;
  if (get_type(forms) != SEXP_PAIR) return error_at(form, kErrTypeMismatch, "ListEval", nullptr);
  std::vector<qn_sexp*> elements;
  for (qn_sexp* p = forms; get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr) elements.push_back(as_pair(p)->car);
  // Runs parallel to elements: marked[i] records that an item has already evaluated form i.
  std::vector<bool> marked(elements.size(), false);
  auto omit = omit_names(attributes);

  GcScope scope("ListEval");
  KeptSlot results;  // newest first
  for (qn_sexp* p = rest_after(form, 2); get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr) {
    qn_sexp* it = as_pair(p)->car;
    // An item that is not a symbol goes into the result as it stands, unevaluated; a symbol that
    // names no form leaves null in its place.
    qn_sexp* value = it;
    if (get_type(it) == SEXP_SYMBOL) {
      value = nullptr;
      for (std::size_t i = 0; i < elements.size(); ++i) {
        const l_char* name = form_name(elements[i]);
        if (name == nullptr || l_strcmp(name, as_symbol(it)->name) != 0) continue;
        // The mark keeps the second pass from evaluating this form again. It is not tested here,
        // so an item given twice evaluates its form twice, and omit does not hold back a form that
        // an item names.
        marked[i] = true;
        value = eval(target, elements[i]);
        if (is_error(value)) return scope.keep(value);
        // Only the first form of that name is taken; later ones of the same name stay unmarked and
        // are left to the second pass.
        break;
      }
    }
    results.set(cons(value, results.get()));
  }
  // With forms (a 1) (b 2) (c 3), the item c and omit "b", the first pass evaluates (c 3) and this
  // one only (a 1), so the result holds the value of c, then that of a.
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (marked[i] || omitted(omit, elements[i])) continue;
    qn_sexp* value = eval(target, elements[i]);
    if (is_error(value)) return scope.keep(value);
    results.set(cons(value, results.get()));
  }
  return scope.keep(reverse(results.get()));
}

void init_ListEval(qnisp_env* env) { register_native(env, "ListEval", &qn_ListEval, 1, nullptr, 3, 255); }
