/*
 * Finds the first entry of a QN list headed by the wanted name and writes its second element into
 * a native variable, through a converter picked by request type and value type. get_field turns
 * its variadic arguments into requests and hands them one at a time to set_data, which walks the
 * list again from its head for each. No state is kept between calls.
 */
#include "runtime/fields/get_field.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>

namespace {

// A floating value as a 32-bit integer: truncated toward zero, and held to
// the type's range (NaN gives 0) so that no value is out of bounds.
std::int32_t truncate_to_int32(double v) {
  // NaN compares false with both limits below, so without this test it would reach the cast, which
  // is undefined for it.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  // Strictly between the limits the cast is defined and drops the fraction: -2.9 gives -2.
  return static_cast<std::int32_t>(v);
}

using converter = void (*)(qn_sexp* value, void* destination, l_char** unit);

// The converters cast without checking: find_converter must have matched the value's type, and d
// must point at the matching native type. The unit pointer is handed over as it is; a null unit
// skips it.
void int_to_i(qn_sexp* v, void* d, l_char** unit) {
  *static_cast<std::int32_t*>(d) = static_cast<std::int32_t>(static_cast<qn_integer*>(v)->value);
  if (unit != nullptr) *unit = static_cast<qn_integer*>(v)->unit;
}
void float_to_i(qn_sexp* v, void* d, l_char** unit) {
  *static_cast<std::int32_t*>(d) = truncate_to_int32(static_cast<qn_floating*>(v)->value);
  if (unit != nullptr) *unit = static_cast<qn_floating*>(v)->unit;
}
void int_to_f(qn_sexp* v, void* d, l_char** unit) {
  *static_cast<float*>(d) = static_cast<float>(static_cast<qn_integer*>(v)->value);
  if (unit != nullptr) *unit = static_cast<qn_integer*>(v)->unit;
}
void float_to_f(qn_sexp* v, void* d, l_char** unit) {
  *static_cast<float*>(d) = static_cast<float>(static_cast<qn_floating*>(v)->value);
  if (unit != nullptr) *unit = static_cast<qn_floating*>(v)->unit;
}
void int_to_lf(qn_sexp* v, void* d, l_char** unit) {
  *static_cast<double*>(d) = static_cast<double>(static_cast<qn_integer*>(v)->value);
  if (unit != nullptr) *unit = static_cast<qn_integer*>(v)->unit;
}
void float_to_lf(qn_sexp* v, void* d, l_char** unit) {
  *static_cast<double*>(d) = static_cast<qn_floating*>(v)->value;
  if (unit != nullptr) *unit = static_cast<qn_floating*>(v)->unit;
}
void string_to_s(qn_sexp* v, void* d, l_char**) { *static_cast<l_char**>(d) = static_cast<qn_string*>(v)->text; }
void any_to_sexp(qn_sexp* v, void* d, l_char**) { *static_cast<qn_sexp**>(d) = v; }

// By requested type (1-5) and value type.
converter find_converter(int type, int value_type) {
  switch (type) {
    case FIELD_I: return value_type == SEXP_INTEGER ? int_to_i : value_type == SEXP_FLOATING ? float_to_i : nullptr;
    case FIELD_F: return value_type == SEXP_INTEGER ? int_to_f : value_type == SEXP_FLOATING ? float_to_f : nullptr;
    case FIELD_LF: return value_type == SEXP_INTEGER ? int_to_lf : value_type == SEXP_FLOATING ? float_to_lf : nullptr;
    case FIELD_S: return value_type == SEXP_STRING ? string_to_s : nullptr;
    case FIELD_SEXP: return value_type <= SEXP_FLOATING ? any_to_sexp : nullptr;
    default: return nullptr;
  }
}

int type_number(const char* type) {
  if (type == nullptr) return 0;
  if (std::strcmp(type, "i") == 0) return FIELD_I;
  if (std::strcmp(type, "f") == 0) return FIELD_F;
  if (std::strcmp(type, "lf") == 0) return FIELD_LF;
  if (std::strcmp(type, "s") == 0) return FIELD_S;
  if (std::strcmp(type, "sexp") == 0) return FIELD_SEXP;
  return 0;
}

bool has_unit(int type) { return type == FIELD_I || type == FIELD_F || type == FIELD_LF; }

}  // namespace

int set_data(qn_sexp* list, const l_char* name, int type, void* destination, l_char** unit, int* status) {
  qn_sexp* cell = list;
  for (;;) {
    const int cell_type = get_type(cell);
    if (cell_type == SEXP_NULL) break;
    if (cell_type != SEXP_PAIR) {
      *status = FIELD_BAD_LIST;
      return -1;
    }
    qn_sexp* entry = static_cast<qn_pair*>(cell)->car;
    cell = static_cast<qn_pair*>(cell)->cdr;
    if (get_type(entry) != SEXP_PAIR) continue;  // not a list: skipped
    qn_sexp* head = static_cast<qn_pair*>(entry)->car;
    if (get_type(head) != SEXP_SYMBOL) {
      *status = FIELD_BAD_LIST;
      return -1;
    }
    // The first match ends the walk, so a later entry of the same name, or a malformed tail, is
    // not noticed.
    if (l_strcmp(static_cast<qn_symbol*>(head)->name, name) != 0) continue;
    qn_sexp* rest = static_cast<qn_pair*>(entry)->cdr;
    qn_sexp* value = get_type(rest) == SEXP_PAIR ? static_cast<qn_pair*>(rest)->car : nullptr;
    const converter convert = find_converter(type, get_type(value));
    // The field was found, so the result is still 0; destination and unit keep what they held.
    if (convert == nullptr) {
      *status = FIELD_WRONG_TYPE;
    } else {
      convert(value, destination, unit);
      *status = FIELD_STORED;
    }
    return 0;
  }
  *status = FIELD_ABSENT;
  return -1;
}

int get_field(qn_sexp* list, ...) {
  va_list args;
  va_start(args, list);
  int result = 0;
  for (;;) {
    const l_char* name = va_arg(args, const l_char*);
    if (name == nullptr) break;
    const int type = type_number(va_arg(args, const char*));
    void* destination = va_arg(args, void*);
    int* status = va_arg(args, int*);
    // It is unknown whether a unit argument follows such a type, so the remaining arguments could
    // not be read in step.
    if (type == 0) {
      *status = FIELD_ABSENT;
      result = -1;
      break;
    }
    // Taken from the arguments for numeric types only; a unit passed after an "s" or "sexp"
    // request would be read as the next name.
    l_char** unit = has_unit(type) ? va_arg(args, l_char**) : nullptr;
    // The result is dropped: an absent field or a bad list shows only in its status, and the next
    // request still runs.
    set_data(list, name, type, destination, unit, status);
  }
  va_end(args);
  return result;
}
