// Field lists and the comparison of records by fields.
#include "builtins/list/fields.h"

#include "builtins/registry/support.h"
#include "lang/ops/ops.h"

field_list read_field_list(qn_sym_field* attributes) {
  field_list out;
  const l_char* text = get_sf_attribute(attributes, LIT("field"));
  if (text == nullptr) return out;
  out.present = true;
  // Empty text still counts as present, so Sort compares by fields instead of asking for a compare
  // function, though there are no names to compare by.
  if (*text == 0) return out;
  std::vector<l_char> name;
  // The closing zero is handled like a comma before the loop ends, which is what stores the last
  // name: "a,b" gives a at the comma and b at the zero.
  for (const l_char* p = text;; ++p) {
    if (*p == ',' || *p == 0) {
      name.push_back(0);
      out.names.push_back(get_symbol(name.data()));
      name.clear();
      if (*p == 0) break;
    } else {
      name.push_back(*p);
    }
  }
  return out;
}

bool sort_option(qn_sym_field* attributes, const char* name) {
  const l_char* text = get_sf_attribute(attributes, to_l_string(std_cm, name));
  return !text_is(text, "off");
}

qn_sexp* record_field(qn_sexp* record, qn_sexp* field) {
  int type = get_type(record);
  if (type == SEXP_NULL) return nullptr;
  // An error passes through unchanged, so the caller sees the first failure and not a type
  // mismatch about it.
  if (type == SEXP_ERROR) return record;
  if (type != SEXP_PAIR) return error_at(record, kErrTypeMismatch, "GetElement", str_value("type missmatch"));
  return get_el_by_symbol_v(record, as_symbol(field)->name, nullptr, 0);
}

namespace {

// 1 when x < y, 0 when not, or the failure.
call_result less(qnisp_env* env, qn_sexp* x, qn_sexp* y) {
  GcScope scope("compare_by_fields");
  qn_sexp* result = binary(lt_t, env, x, y);
  if (get_type(result) == SEXP_INTEGER) return {true, as_integer(result)->value != 0 ? 1 : 0, nullptr};
  return {false, 0, scope.keep(result)};
}

}  // namespace

call_result compare_by_fields(qnisp_env* env, const std::vector<qn_sexp*>& fields, qn_sexp* a, qn_sexp* b) {
  // With no fields each pair would count as equal; a result that is no integer stops the sort or
  // join instead.
  if (fields.empty()) return {false, 0, nullptr};
  GcScope scope("compare_by_fields");
  for (qn_sexp* field : fields) {
    qn_sexp* x = record_field(a, field);
    if (is_error(x)) return {false, 0, scope.keep(x)};
    qn_sexp* y = record_field(b, field);
    if (is_error(y)) return {false, 0, scope.keep(y)};
    // Equality is inferred from two less-than tests, and the first unequal field decides. For 3
    // and 2 the first test gives 0 and the swapped one 1, so the result is 1; for 2 and 2 both
    // give 0 and the next field is tried.
    call_result lt = less(env, x, y);
    if (!lt.is_integer) return {false, 0, scope.keep(lt.other)};
    if (lt.integer != 0) return {true, -1, nullptr};
    call_result gt = less(env, y, x);
    if (!gt.is_integer) return {false, 0, scope.keep(gt.other)};
    if (gt.integer != 0) return {true, 1, nullptr};
  }
  return {true, 0, nullptr};
}
