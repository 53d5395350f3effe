// UnitSystem: builds a unit environment from System and Alias items and
// attaches it to the calling environment.
//
//   (UnitSystem inherit="name" name="name"
//     (System name="pt" dim="l" 72 1) ...   ; 72 pt in one base unit
//     (Alias name="dot/pt" dim="pt^-1") ...)
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "lang/units/units.h"
#include "runtime/charcode/code_manager.h"

namespace {

const l_char* attribute(const qn_sym_field* chain, const char* name) {
  return get_sf_attribute(chain, to_l_string(std_cm, name));
}

bool text_is(const l_char* text, const char* ascii) {
  return text != nullptr && l_strcmp(text, to_l_string(std_cm, ascii)) == 0;
}

// The head symbol of an item when it is "System" or "Alias", else null.
qn_symbol* item_head(qn_sexp* item) {
  if (get_type(item) != SEXP_PAIR) return nullptr;
  qn_sexp* head = as_pair(item)->car;
  if (get_type(head) != SEXP_SYMBOL) return nullptr;
  if (!text_is(as_symbol(head)->name, "System") && !text_is(as_symbol(head)->name, "Alias")) return nullptr;
  return as_symbol(head);
}

qn_sexp* item_error(qn_sexp* where, std::uint32_t code, const char* message) {
  return error_at(where, code, "UnitSystem/System", n_get_string(message));
}

qn_sexp* item_error_list(qn_sexp* where, std::uint32_t code, const char* message) {
  return error_msg_at(where, code, "UnitSystem/System", message);
}

int dimension_of(const l_char* dim) {
  if (text_is(dim, "l")) return kDimLength;
  if (text_is(dim, "t")) return kDimTime;
  if (text_is(dim, "w")) return kDimMass;
  return -1;  // angle units cannot be added
}

// Evaluates a number of a System item into *out; null, or the error.
qn_sexp* item_number(qnisp_env* env, qn_sexp* item, qn_sexp* form, double* out) {
  qn_sexp* value = eval(env, form);
  int type = get_type(value);
  if (type == SEXP_ERROR) return value;
  if (type == SEXP_INTEGER) {
    *out = static_cast<double>(as_integer(value)->value);
  } else if (type == SEXP_FLOATING) {
    *out = as_floating(value)->value;
  } else {
    return item_error_list(item, kErrTypeMismatch, "type missmatch");
  }
  return nullptr;
}

// (System first second) name=... dim=...: first base units are second of
// the new unit, so A = second and B = first.
qn_sexp* system_item(qnisp_env* env, uenv* ue, qn_symbol* head, qn_sexp* item) {
  if (list_length(item) != 3) return item_error(item, kErrFormLength, "invalid param length");
  const l_char* name = attribute(head->fields, "name");
  const l_char* dim = attribute(head->fields, "dim");
  if (name == nullptr || dim == nullptr)
    return item_error(item, kErrInvalidParameter, "invalid attribute parameter");
  int dimension = dimension_of(dim);
  if (dimension < 0) return item_error_list(item, kErrTypeMismatch, "type missmatch");
  double first = 0;
  double second = 0;
  if (qn_sexp* error = item_number(env, item, get_el(item, 1), &first)) return error;
  if (qn_sexp* error = item_number(env, item, get_el(item, 2), &second)) return error;
  new_su(ue, dimension, name, second, first);  // a name already present is ignored
  return nullptr;
}

// (Alias) name=... dim=...: dim is a unit text of the new environment. The
// attribute "rate" is accepted and has no effect.
qn_sexp* alias_item(uenv* ue, qn_symbol* head, qn_sexp* item) {
  if (list_length(item) != 1) return item_error(item, kErrFormLength, "invalid param length");
  const l_char* name = attribute(head->fields, "name");
  const l_char* dim = attribute(head->fields, "dim");
  if (name == nullptr || dim == nullptr)
    return item_error(item, kErrInvalidParameter, "invalid attribute parameter");
  dim_vector vector;
  name2dim(ue, &vector, dim);
  new_ua(ue, vector, name);  // an existing name or vector is ignored
  return nullptr;
}

// The aliases come after every system unit is known: each unit as an alias
// of itself, then the starting environment's aliases.
void add_first_aliases(uenv* ue, const uenv* start) {
  system_unit_alias(ue);
  if (start != nullptr) copy_uenv2(ue, start);
}

}  // namespace

qn_sexp* qn_UnitSystem(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field* attributes, std::intptr_t) {
  GcScope scope("UnitSystem");
  const l_char* inherit_name = attribute(attributes, "inherit");
  uenv* start = nullptr;
  if (inherit_name == nullptr) {
    start = get_uenv(env);
    if (start == nullptr) start = new_uenv();
  } else if (!text_is(inherit_name, "new")) {
    start = search_uenv_name(inherit_name);
    if (start == nullptr)
      return scope.keep(error_msg_at(form, kErrUnknownUnitEnv, "UnitSystem", "undefined unit environment"));
  }
  // Kept alive while items are evaluated, even if another task unregisters it.
  if (start != nullptr) gc_set(start, &gc_uenv);

  qn_sexp* items = cdr(form);
  if (get_type(items) != SEXP_PAIR) {
    if (!set_uenv(env, start)) return scope.keep(env_write_refusal(form, "UnitSystem"));
    return nullptr;
  }
  // The named unit environments are the process's: a peer may make and
  // use its own, but not register one under a name.
  if (!env_writable(first_table(env)) || (current_env_owner() != 0 && attribute(attributes, "name") != nullptr))
    return scope.keep(env_write_refusal(form, "UnitSystem"));

  uenv* ue = start != nullptr ? copy_uenv1(start) : new_uenv();
  bool aliases_started = false;
  for (qn_sexp* cell = items; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* item = as_pair(cell)->car;
    qn_symbol* head = item_head(item);
    if (head == nullptr)
      return scope.keep(error_msg_at(cell, kErrTypeMismatch, "UnitSystem", "invalid tag in UnitSystem element"));
    qn_sexp* error;
    if (text_is(head->name, "System")) {
      if (aliases_started)
        return scope.keep(error_msg_at(cell, kErrTypeMismatch, "UnitSystem", "System tag after Alias tags"));
      error = system_item(env, ue, head, item);
    } else {
      if (!aliases_started) add_first_aliases(ue, start);
      aliases_started = true;
      error = alias_item(ue, head, item);
    }
    if (error != nullptr) return scope.keep(error);
  }
  if (!aliases_started) add_first_aliases(ue, start);

  if (const l_char* name = attribute(attributes, "name")) {
    del_uenv_name(name);
    set_uenv_name(ue, name);
  }
  if (!set_uenv(env, ue)) return scope.keep(env_write_refusal(form, "UnitSystem"));
  return nullptr;
}
