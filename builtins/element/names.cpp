// Names from values and child-element tests.
#include "builtins/element/names.h"

bool name_of_value(qn_sexp* value, LText& out) {
  if (get_type(value) == SEXP_SYMBOL) {
    out.add(as_symbol(value)->name);
    return true;
  }
  return value_text(out, value);
}

bool is_child_element(qn_sexp* value) {
  return get_type(value) == SEXP_PAIR && get_type(as_pair(value)->car) == SEXP_SYMBOL;
}

// The child test must come first: the name can be read only once the head is known to be a symbol.
bool is_child_with_tag(qn_sexp* value, const l_char* tag) {
  return is_child_element(value) && l_strcmp(as_symbol(as_pair(value)->car)->name, tag) == 0;
}
