// GetAttribute, SetAttribute, GetTag and GetSymbolCore: a tag symbol's
// attributes read, a copy with one set, and the bare tag. None of them
// changes its input: attribute chains are shared between symbols.
#include "builtins/element/names.h"
#include "builtins/element/registrars.h"
#include "builtins/registry/support.h"

#include <vector>

namespace {

// Looks the symbol up by name alone, which leaves its attributes behind; SetAttribute then hangs a
// chain of its own on the result.
qn_sexp* bare_symbol(qn_sexp* symbol) { return get_symbol(as_symbol(symbol)->name); }

qn_sexp* mismatch_list(qn_sexp* form, const char* function) {
  return error_msg_at(form, kErrTypeMismatch, function, "type missmatch");
}

}  // namespace

QN_NATIVE(qn_GetAttribute) {
  qn_sexp* symbol = item(form, 1);
  auto mismatch = [&] { return error_at(form, kErrTypeMismatch, "GetAttribute", str_value("type missmatch")); };
  if (get_type(symbol) != SEXP_SYMBOL) return mismatch();
  qn_sym_field* chain = as_symbol(symbol)->fields;
  if (argument_count(form) == 2) {
    qn_sexp* name = item(form, 2);
    if (get_type(name) != SEXP_STRING) return mismatch();
    const l_char* value = get_sf_attribute(chain, as_string(name)->text);
    // An attribute that is not there gives null, not an error.
    return value != nullptr ? get_string(value) : nullptr;
  }
  GcScope scope("GetAttribute");
  qn_sexp* pairs = nullptr;  // consing in chain order gives the reverse order
  // A chain a=1, b=2 comes out as ((b "2") (a "1")).
  for (qn_sym_field* f = chain; f != nullptr; f = f->next)
    pairs = cons(List(get_symbol(f->name), get_string(f->value), kListEnd), pairs);
  return scope.keep(pairs);
}

QN_NATIVE(qn_SetAttribute) {
  qn_sexp* target = item(form, 1);
  qn_sexp* name = item(form, 2);
  LText value;
  qn_sexp* tag = get_type(target) == SEXP_PAIR ? as_pair(target)->car : target;
  // name_of_value also fills value, so value.text() is used only once this test has passed.
  if (get_type(name) != SEXP_STRING || !name_of_value(item(form, 3), value) || get_type(tag) != SEXP_SYMBOL)
    return mismatch_list(form, "SetAttribute");
  const l_char* attribute = as_string(name)->text;
  GcScope scope("SetAttribute");
  qn_sexp* symbol = bare_symbol(tag);
  qn_sym_field* chain = nullptr;
  // Entries are copied into new nodes, dropping those with the name being set, because the old
  // chain may belong to other symbols. The copy is reversed and the new attribute goes first:
  // setting b to 9 on a=1, b=2, c=3 gives b=9, c=3, a=1. Code that reads only the first attribute,
  // as read_call_order does, therefore sees the one just set.
  for (qn_sym_field* f = as_symbol(tag)->fields; f != nullptr; f = f->next)
    if (l_strcmp(f->name, attribute) != 0) chain = new_sym_field(f->name, f->value, chain);
  as_symbol(symbol)->fields = new_sym_field(attribute, value.text(), chain);
  if (get_type(target) == SEXP_SYMBOL) return scope.keep(symbol);
  // Only the first cell is new; the rest of the list is shared with the target.
  return scope.keep(cons(symbol, as_pair(target)->cdr));
}

QN_NATIVE(qn_GetTag) {
  qn_sexp* symbol = item(form, 1);
  // An error value as argument is reported as a mismatch here, while GetSymbolCore hands it back
  // unchanged.
  if (get_type(symbol) != SEXP_SYMBOL) return mismatch_list(form, "GetTag");
  return bare_symbol(symbol);
}

QN_NATIVE(qn_GetSymbolCore) {
  qn_sexp* symbol = item(form, 1);
  if (is_error(symbol)) return symbol;
  if (get_type(symbol) != SEXP_SYMBOL)
    return error_at(form, kErrTypeMismatch, "GetSymbolCore", str_value("type missmatch"));
  return bare_symbol(symbol);
}

// The length limits count the head, so 2 and 3 admit a symbol alone or a symbol and a name.
void init_GetAttribute(qnisp_env* env) { register_native(env, "GetAttribute", &qn_GetAttribute, 1, nullptr, 2, 3); }
void init_SetAttribute(qnisp_env* env) { register_native(env, "SetAttribute", &qn_SetAttribute, 1, nullptr, 4, 4); }
void init_GetTag(qnisp_env* env) { register_native(env, "GetTag", &qn_GetTag, 1, nullptr, 2, 2); }
void init_GetSymbolCore(qnisp_env* env) {
  register_native(env, "GetSymbolCore", &qn_GetSymbolCore, 1, nullptr, 2, 2);
}
