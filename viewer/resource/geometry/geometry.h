// Points, 2-D affine transforms and the plane geometry the maps and the
// mapping chains build on: similarity and affine transforms from point
// pairs, the mean scale of a linear map, the point-in-triangle test.
//
// Values are single-precision floats, as the map records keep them; the
// builders solve in double precision and round once when they store.
#pragma once

#include <cmath>

struct qz_point {
  float x;
  float y;
};

// An offset followed by a 2x2 matrix by rows: p maps to
// (m00 px + m01 py + ox, m10 px + m11 py + oy).
struct affen2d {
  qz_point offset;
  float m00, m01, m10, m11;
};

// A rectangle x0, y0, x1, y1; x0 > x1 (as in (0, 0, -1, -1)) is empty.
struct qz_rect {
  float x0, y0, x1, y1;
};

constexpr qz_rect kEmptyRect{0.0f, 0.0f, -1.0f, -1.0f};
constexpr affen2d kIdentityAffen{{0.0f, 0.0f}, 1.0f, 0.0f, 0.0f, 1.0f};

inline qz_point affen_apply(const affen2d& t, float x, float y) {
  return {t.offset.x + t.m00 * x + t.m01 * y, t.offset.y + t.m10 * x + t.m11 * y};
}

inline bool point_is_finite(float x, float y) { return std::isfinite(x) && std::isfinite(y); }

// The similarity (rotation, uniform scale, shift) taking s1 onto d1 and s2
// onto d2. -1 when s1 and s2 coincide (or a coordinate is not finite), else 0.
int get_rol(affen2d* out, qz_point s1, qz_point d1, qz_point s2, qz_point d2);

// The affine transform taking s1, s2, s3 onto d1, d2, d3. -1 when the
// source points are collinear (or a coordinate is not finite), else 0.
int get_matrix(affen2d* out, qz_point s1, qz_point d1, qz_point s2, qz_point d2, qz_point s3,
               qz_point d3);

// Root mean square of the lengths of the images of four unit directions
// (0, 45, 90 and 135 degrees) under the matrix of t.
float puseudo_rate(const affen2d& t);

// 0 when q lies inside the triangle (edges and vertices included), else -1.
// A point with a coordinate that is not a number is outside.
int inside_triangle(const qz_point triangle[3], qz_point q);

// The midpoint of a and b, written to out.
qz_point* p_avg(qz_point* out, qz_point a, qz_point b);

// Widens r by the point (an empty rectangle becomes the point).
void widen_rect(qz_rect* r, float x, float y);
inline bool rect_is_empty(const qz_rect& r) { return !(r.x0 <= r.x1 && r.y0 <= r.y1); }
// Edges count as inside; a point that is not a number is outside.
inline bool rect_contains(const qz_rect& r, float x, float y) {
  return x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1;
}
