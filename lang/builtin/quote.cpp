// quote and the substituting copy behind it: ($ expression) inside a
// quoted list stands for the expression's value, an attribute value $name
// for the text of the variable name.
#include "lang/builtin/support.h"
#include "lang/heap/heap.h"

#include <cstdio>
#include <vector>

namespace {

bool is_dollar_form(qn_sexp* list_value) {
  qn_sexp* head = as_pair(list_value)->car;
  return get_type(head) == SEXP_SYMBOL && l_strcmp(as_symbol(head)->name, LIT("$")) == 0 &&
         list_length(list_value) == 2;
}

// The text an attribute gets from a variable's value; false for a type
// that has none. A floating value without unit is written as its integer
// part.
bool quoted_text(LText& out, qn_sexp* value) {
  if (get_type(value) == SEXP_FLOATING) {
    const l_char* unit = as_floating(value)->unit;
    if (unit == nullptr || unit[0] == 0) {
      char digits[16];
      std::snprintf(digits, sizeof digits, "%i", static_cast<int>(as_floating(value)->value));
      out.add_ascii(digits);
      return true;
    }
  }
  return value_text(out, value);
}

qn_sexp* quote_symbol(qnisp_env* env, qn_sexp* symbol) {
  qn_sym_field* own = as_symbol(symbol)->fields;
  if (!chain_has_value_starting(own, '$')) return symbol;
  std::vector<std::pair<const qn_sym_field*, const l_char*>> values;
  for (const qn_sym_field* f = own; f != nullptr; f = f->next) {
    const l_char* value = f->value;
    if (starts_with(value, '$')) {
      qn_sexp* name = get_symbol(value + 1);
      inherit(name, symbol);  // an error about the variable points at the quoted symbol
      qn_sexp* variable = eval_kept(env, name);
      if (is_error(variable)) return variable;
      LText text;
      if (!quoted_text(text, variable)) return error_at(symbol, kErrTypeMismatch, "quote attribute $", variable);
      value = heap_copy_lstr(text.text());
    }
    values.emplace_back(f, value);
  }
  qn_sym_field* chain = nullptr;
  for (auto it = values.rbegin(); it != values.rend(); ++it) chain = new_sym_field(it->first->name, it->second, chain);
  qn_sexp* copy = get_symbol(as_symbol(symbol)->name);
  as_symbol(copy)->fields = chain;
  return copy;
}

// The elements copied one by one; the tail of an improper list is kept.
qn_sexp* quote_list(qnisp_env* env, qn_sexp* list_value) {
  std::vector<qn_sexp*> copies;
  qn_sexp* cell = list_value;
  for (; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* element = as_pair(cell)->car;
    if (is_error(element)) return element;
    qn_sexp* copy = quote_trace(env, element);
    if (is_error(copy)) return copy;
    copies.push_back(copy);
  }
  qn_sexp* result = cell;
  for (auto it = copies.rbegin(); it != copies.rend(); ++it) result = cons(*it, result);
  return result;
}

qn_sexp* invalid_type(qn_sexp* value) {
  return error_at(value, kErrInvalidParameter, "quote", List(str_value("invalid type attribute"), kListEnd));
}

}  // namespace

qn_sexp* quote_trace(qnisp_env* env, qn_sexp* value) {
  GcScope scope("quote_trace");
  switch (get_type(value)) {
    case SEXP_PAIR:
      // Nested lists are copied recursively: too deep a nesting is an
      // error value, not a stack overflow.
      if (qn_sexp* stop = eval_depth_stop(value)) return stop;
      if (is_dollar_form(value)) return scope.keep(eval(env, item(value, 1)));
      return scope.keep(quote_list(env, value));
    case SEXP_SYMBOL:
      return scope.keep(quote_symbol(env, value));
    default:
      return value;
  }
}

qn_sexp* qz_quote_trace(qnisp_env* env, qn_sexp* value, const l_char* type) {
  if (type == nullptr || l_strcmp(type, LIT("normal")) == 0) return quote_trace(env, value);
  if (l_strcmp(type, LIT("direct")) == 0) return value;
  return invalid_type(value);
}

QN_NATIVE(qz_quote_long) {
  return qz_quote_trace(env, item(form, 1), get_sf_attribute(attributes, LIT("type")));
}
