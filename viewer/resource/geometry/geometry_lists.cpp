/*
 * Reads language lists into float arrays and points, in two families that differ in how they fail.
 * The get_qzpoint family converts units, refuses non-finite values and answers a bare -1. The
 * list2vector family ignores units and also hands out an error value placed at the caller's form.
 * In both, the nested reader calls the pair reader for each row and stops at the first failure.
 */
#include "viewer/resource/geometry/geometry_lists.h"

#include "lang/ops/ops_numeric.h"

#include <cmath>

namespace {

bool is_number(qn_sexp* v) {
  int type = get_type(v);
  return type == SEXP_INTEGER || type == SEXP_FLOATING;
}

qn_sexp* mismatch(const qn_sexp* where, const char* function_name) {
  return error_msg_at(where, kErrTypeMismatch, function_name, "type missmatch");
}

}  // namespace

int get_qzpoint(const c_unit* unit, float out[2], qn_sexp* list) {
  // The test also refuses improper lists, for which list_length is negative.
  if (list_length(list) != 2) return -1;
  for (int i = 0; i < 2; ++i) {
    qn_sexp* item = get_el(list, i);
    if (!is_number(item)) return -1;
    double value = number_value(item);
    // A number without a unit is already in the record's unit.
    const l_char* own = number_unit(item);
    // Conversion needs both a unit environment in the record and a non-empty unit on the number;
    // otherwise the value is stored as it stands.
    if (unit != nullptr && unit->unit_env != nullptr && own != nullptr && own[0] != 0) {
      int status = 0;
      value = conv_unit(&status, unit->unit_env, value, own, unit->unit);
      if (status != 0) return -1;
    }
    float stored = static_cast<float>(value);
    // Tested after narrowing, so a finite double such as 1e300, which is too large for a float, is
    // refused as well.
    if (!std::isfinite(stored)) return -1;
    out[i] = stored;
  }
  return 0;
}

int list2qzpoint(qz_point* out, const c_unit* unit, qn_sexp* list) {
  // The local pair keeps out unchanged when the second item fails after the first was stored.
  float xy[2];
  if (get_qzpoint(unit, xy, list) != 0) return -1;
  *out = {xy[0], xy[1]};
  return 0;
}

int get_minrect(const c_unit* unit, float out[4], qn_sexp* list) {
  if (list_length(list) != 2) return -1;
  if (get_qzpoint(unit, out, get_el(list, 0)) != 0) return -1;
  return get_qzpoint(unit, out + 2, get_el(list, 1));
}

qn_sexp* qzpoint2list(qz_point point) {
  return list(get_floating(point.x, nullptr), get_floating(point.y, nullptr));
}

int list2vector(qn_sexp** error, float out[2], qn_sexp* list, const qn_sexp* where, const char* function_name) {
  int length = list_length(list);
  if (length < 0) {
    // An error value inside the list is handed out; any other improper end
    // is a wrong shape.
    qn_sexp* list_fault = list_error(list);
    *error = get_type(list_fault) == SEXP_ERROR ? list_fault : mismatch(where, function_name);
    return -1;
  }
  if (length != 2 || !is_number(get_el(list, 0)) || !is_number(get_el(list, 1))) {
    *error = mismatch(where, function_name);
    return -1;
  }
  out[0] = static_cast<float>(number_value(get_el(list, 0)));
  out[1] = static_cast<float>(number_value(get_el(list, 1)));
  return 0;
}

int list2matrix(qn_sexp** error, float out[4], qn_sexp* list, const qn_sexp* where, const char* function_name) {
  int length = list_length(list);
  if (length < 0) {
    // An error value inside the list is handed out; any other improper end
    // is a wrong shape.
    qn_sexp* list_fault = list_error(list);
    *error = get_type(list_fault) == SEXP_ERROR ? list_fault : mismatch(where, function_name);
    return -1;
  }
  if (length != 2) {
    *error = mismatch(where, function_name);
    return -1;
  }
  // Rows go into out[0..1] and out[2..3]. If the second row fails, the first has already been
  // written, so out is meaningful only on 0.
  if (list2vector(error, out, get_el(list, 0), where, function_name) != 0) return -1;
  return list2vector(error, out + 2, get_el(list, 1), where, function_name);
}
