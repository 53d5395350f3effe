// "^" references in attribute values: ^name is replaced by the text of the
// variable name, ^^text stands for the text ^text.
#include "lang/eval/eval.h"
#include "lang/eval/eval_text.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"

#include <vector>

namespace {

// A new attribute node that shares the name text of the old one.
qn_sym_field* field_sharing_name(const qn_sym_field* old, l_char* value, qn_sym_field* next) {
  lock_mem();
  auto* field = static_cast<qn_sym_field*>(mmalloc(sizeof(qn_sym_field), &gc_qz_sym_field));
  field->next = next;
  field->name = old->name;
  field->value = value;
  unlock_mem();
  return field;
}

// The substituted value of one attribute of the head, or null with the
// error stored in *error.
l_char* substitute(qn_sexp** error, qnisp_env* env, qn_sexp* head, l_char* value) {
  *error = nullptr;
  if (!starts_with(value, '^')) return value;
  if (value[1] == '^') return heap_copy_lstr(value + 1);
  const l_char* name = value + 1;
  qn_sexp* variable = nullptr;
  if (_eval_symbol(&variable, env, name) != 0) {
    *error = error_at(head, kErrUndefinedSymbol, "eval(attribute symbol)",
                      List(str_value("eval:undefined symbol-1"), head, get_string(name), kListEnd));
    return nullptr;
  }
  if (get_type(variable) == SEXP_ERROR) {
    *error = variable;
    return nullptr;
  }
  LText text;
  if (!value_text(text, variable)) {
    *error = error_at(head, kErrTypeMismatch, "eval(attribute symbol)",
                      List(str_value("eval:type missmatch"), head, kListEnd));
    return nullptr;
  }
  return heap_copy_lstr(text.text());
}

}  // namespace

qn_sexp* get_sym_field(qn_sym_field** result, qnisp_env* env, qn_sexp* head) {
  std::vector<std::pair<const qn_sym_field*, l_char*>> values;
  for (const qn_sym_field* f = as_symbol(head)->fields; f != nullptr; f = f->next) {
    qn_sexp* error = nullptr;
    l_char* value = substitute(&error, env, head, f->value);
    if (error != nullptr) return error;
    values.emplace_back(f, value);
  }
  qn_sym_field* chain = nullptr;
  for (auto it = values.rbegin(); it != values.rend(); ++it) chain = field_sharing_name(it->first, it->second, chain);
  *result = chain;
  return nullptr;
}

const l_char* eval_carret(qn_sexp** error, qnisp_env* env, const l_char* text, qn_sexp* form) {
  *error = nullptr;
  if (!starts_with(text, '^')) return text;
  if (text[1] == '^') return heap_copy_lstr(text + 1);
  qn_sexp* name = get_symbol(text + 1);
  inherit(name, form);  // an undefined name is reported at the form
  qn_sexp* variable = eval(env, name);
  if (raw_type(variable) == SEXP_ERROR) {
    *error = variable;
    return nullptr;
  }
  LText out;
  if (!value_text(out, variable)) {
    *error = error_at(form, kErrTypeMismatch, "eval(attribute symbol)",
                      List(str_value("symbol attr field:type missmatch"), get_string(text), kListEnd));
    return nullptr;
  }
  return heap_copy_lstr(out.text());
}

qn_sexp* qz_null_func(qnisp_env*, qn_sexp*, qnisp_env*, qn_sym_field*, std::intptr_t) { return nullptr; }
