// EE: runs its forms with the parts of an element bound as variables: "tag"
// to the element's tag, and each child's tag to the child's single content
// value, or to the list of its content when it has several values or its
// tag is listed in raw.mode.tag. With mode="list" the element step runs on
// each element of a list, giving the list of the results.
#include "builtins/element/names.h"
#include "builtins/element/registrars.h"
#include "builtins/registry/support.h"

#include <vector>

namespace {

struct ee_options {
  bool list_mode = false;
  std::vector<std::vector<l_char>> raw_tags;
  const l_char* target = nullptr;
};

ee_options read_options(qn_sym_field* attributes) {
  ee_options o;
  o.list_mode = text_is(get_sf_attribute(attributes, LIT("mode")), "list");
  if (const l_char* raw = get_sf_attribute(attributes, LIT("raw.mode.tag"))) {
    std::vector<l_char> name;
    for (const l_char* p = raw;; ++p) {
      if (*p == ',' || *p == 0) {
        name.push_back(0);
        o.raw_tags.push_back(name);
        name.clear();
        if (*p == 0) break;
      } else {
        name.push_back(*p);
      }
    }
  }
  o.target = get_sf_attribute(attributes, LIT("target"));
  if (o.target != nullptr && o.target[0] == '^') ++o.target;
  return o;
}

bool is_raw(const ee_options& o, const l_char* tag) {
  for (const auto& raw : o.raw_tags)
    if (l_strcmp(raw.data(), tag) == 0) return true;
  return false;
}

qn_sexp* element_step(qnisp_env* env, qn_sexp* form, const ee_options& o, qn_sexp* element) {
  GcScope scope("_EE1");
  qnisp_env* local = new_env(env);
  qn_sexp* head = car(element);
  set_env(local, LIT("tag"), get_type(head) == SEXP_SYMBOL ? head : nullptr);
  for (qn_sexp* p = element; get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr) {
    qn_sexp* child = as_pair(p)->car;
    if (get_type(child) != SEXP_PAIR) continue;
    qn_sexp* tag = as_pair(child)->car;
    if (is_error(tag)) return scope.keep(tag);
    if (get_type(tag) != SEXP_SYMBOL) continue;
    const l_char* name = as_symbol(tag)->name;
    qn_sexp* content = as_pair(child)->cdr;
    bool single = list_length(child) == 2 && !is_raw(o, name);
    set_env(local, name, single ? as_pair(content)->car : content);
  }
  qn_sexp* value = nullptr;
  for (qn_sexp* p = rest_after(form, 0); get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr) {
    GcScope step("_EE1 form");
    value = step.keep(eval(local, as_pair(p)->car));
    if (is_error(value)) break;
  }
  return scope.keep(value);
}

}  // namespace

QN_NATIVE(qn_EE) {
  ee_options o = read_options(attributes);
  if (o.target == nullptr) return error_at(form, kErrInvalidParameter, "EE", str_value("target attribute is required"));
  GcScope scope("EE");
  qn_sexp* value = eval(env, get_symbol(o.target));
  if (is_error(value)) return scope.keep(value);
  if (get_type(value) != SEXP_NULL && get_type(value) != SEXP_PAIR) return error_at(form, kErrTypeMismatch, "EE", nullptr);
  if (!o.list_mode) return scope.keep(element_step(env, form, o, value));
  KeptSlot results;  // newest first
  for (qn_sexp* p = value; get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr) {
    qn_sexp* element = as_pair(p)->car;
    if (is_error(element)) return scope.keep(element);
    if (get_type(element) != SEXP_PAIR) continue;
    qn_sexp* result = element_step(env, form, o, element);
    if (is_error(result)) return scope.keep(result);
    results.set(cons(result, results.get()));
  }
  return scope.keep(reverse(results.get()));
}

void init_EE(qnisp_env* env) { register_native(env, "EE", &qn_EE, 0, nullptr, 1, 255); }
