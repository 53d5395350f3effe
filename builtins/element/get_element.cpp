// GetElement (also GE): an element's item by index, its first child with a
// tag and given attribute values, or the end of a path of tags.
#include "builtins/element/names.h"
#include "builtins/element/registrars.h"
#include "builtins/registry/support.h"

#include <cstdlib>
#include <vector>

namespace {

qn_sexp* mismatch(qn_sexp* form) { return error_at(form, kErrTypeMismatch, "GetElement", str_value("type missmatch")); }

// True when some attribute of the chain has exactly this name and value.
bool carries(const qn_sym_field* chain, const l_char* name, const l_char* value) {
  for (; chain != nullptr; chain = chain->next)
    if (l_strcmp(chain->name, name) == 0 && l_strcmp(chain->value, value) == 0) return true;
  return false;
}

// The path is resolved by get_el_c, which also receives the "default" attribute. With an "el"
// attribute, a list result is narrowed to one of its items by get_el; any other result is returned
// as it stands.
qn_sexp* path_mode(qn_sexp* form, qn_sym_field* attributes, const l_char* path) {
  qn_sexp* container = item(form, 1);
  qn_sexp* found = get_el_c(container, path, get_sf_attribute(attributes, LIT("default")));
  const l_char* el = get_sf_attribute(attributes, LIT("el"));
  if (el == nullptr || get_type(found) != SEXP_PAIR) return found;
  // The attribute is text and is read as a decimal number; text that does not start with one
  // counts as 0.
  return get_el(found, static_cast<int>(std::strtol(n_string(std_cm, el), nullptr, 10)));
}

// Counts down while walking the list, so position 0 is the head: in (a b c), index 1 drops to 0 at
// the second cell and gives b. An index past the end gives null, or the error value that ends the
// list.
qn_sexp* by_index(qn_sexp* form, qn_sexp* container, std::int64_t index) {
  if (index < 0) return error_at(form, kErrInvalidParameter, "GetElement", str_value("parameter error"));
  qn_sexp* p = container;
  for (; get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr, --index)
    if (index == 0) return as_pair(p)->car;
  return is_error(p) ? p : nullptr;
}

// Reads all conditions before looking at a child, so a bad condition is reported even when nothing
// would match. The vector only borrows the texts of the strings in the form.
qn_sexp* by_tag(qn_sexp* form, qn_sexp* container, const l_char* tag) {
  // The conditions: (name value) string pairs; a name without value ends them.
  std::vector<const l_char*> conditions;
  qn_sexp* c = rest_after(form, 2);
  for (; get_type(c) == SEXP_PAIR && get_type(as_pair(c)->cdr) == SEXP_PAIR; c = as_pair(as_pair(c)->cdr)->cdr) {
    qn_sexp* name = as_pair(c)->car;
    qn_sexp* value = as_pair(as_pair(c)->cdr)->car;
    if (is_error(name)) return name;
    if (is_error(value)) return value;
    if (get_type(name) != SEXP_STRING || get_type(value) != SEXP_STRING) return mismatch(form);
    conditions.push_back(as_string(name)->text);
    conditions.push_back(as_string(value)->text);
  }
  for (qn_sexp* p = container; get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr) {
    qn_sexp* element = as_pair(p)->car;
    // Errors are noticed only up to the first match; later items are not looked at.
    if (is_error(element)) return element;
    if (get_type(element) != SEXP_PAIR) continue;
    qn_sexp* head = as_pair(element)->car;
    if (is_error(head)) return head;
    if (!is_child_with_tag(element, tag)) continue;
    bool all = true;
    // Without conditions the loop does not run, and the first child with the tag wins. The tag
    // test above has established that head is a symbol.
    for (std::size_t i = 0; i + 1 < conditions.size() && all; i += 2)
      all = carries(as_symbol(head)->fields, conditions[i], conditions[i + 1]);
    if (all) return element;
  }
  return nullptr;
}

}  // namespace

QN_NATIVE(qn_GetElement) {
  // Path mode comes first because it needs no selector, and it skips the container checks below.
  if (const l_char* path = get_sf_attribute(attributes, LIT("path"))) return path_mode(form, attributes, path);
  qn_sexp* container = item(form, 1);
  if (is_error(container)) return container;
  // A null container gives null before the selector is even examined.
  if (get_type(container) == SEXP_NULL) return nullptr;
  if (get_type(container) != SEXP_PAIR) return mismatch(form);
  qn_sexp* selector = item(form, 2);
  switch (get_type(selector)) {
    case SEXP_ERROR:
      return selector;
    case SEXP_INTEGER:
      return by_index(form, container, as_integer(selector)->value);
    case SEXP_SYMBOL:
      return by_tag(form, container, as_symbol(selector)->name);
    default:
      return mismatch(form);
  }
}

// One function value under both names.
void init_GetElement(qnisp_env* env) {
  GcScope scope("init_GetElement");
  qn_sexp* function = get_func_prim(&qn_GetElement, 1, nullptr, 2, kFormLengthUnlimited);
  set_env(env, LIT("GetElement"), function);
  set_env(env, LIT("GE"), function);
}
