// Language lists into points, vectors and 2x2 matrices.
#pragma once

#include "lang/units/units.h"
#include "lang/values/value.h"
#include "viewer/resource/geometry/geometry.h"

// (x y) of two integers or floating values into floats. With a unit
// record each value with a unit is converted from it into the record's
// unit in the record's unit environment; without either it is taken as it
// is.
// 0, or -1 when the list has another shape, an item of another type, a
// unit of another dimension, or a value that is not finite.
int get_qzpoint(const c_unit* unit, float out[2], qn_sexp* list);
int list2qzpoint(qz_point* out, const c_unit* unit, qn_sexp* list);
// ((x0 y0) (x1 y1)) into x0, y0, x1, y1 with get_qzpoint for each point;
// -1 at the first that does not read (the points before it are stored).
int get_minrect(const c_unit* unit, float out[4], qn_sexp* list);
// The list (x y) of two floating values without unit.
qn_sexp* qzpoint2list(qz_point point);

// A list of exactly two integers or floats (no unit conversion). 0, or -1
// with an error value in *error: the list's own error for an improper
// list, else 0x80030806 from function_name with ("type missmatch"), placed
// at `where`.
int list2vector(qn_sexp** error, float out[2], qn_sexp* list, const qn_sexp* where, const char* function_name);
// ((m00 m01) (m10 m11)), each row with list2vector; the same errors.
int list2matrix(qn_sexp** error, float out[4], qn_sexp* list, const qn_sexp* where, const char* function_name);
