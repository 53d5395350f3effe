/*
 * Builds plane transforms from matched point pairs, measures their mean scale, and tests or
 * extends simple shapes. The two builders solve the linear part from differences between points,
 * then choose the offset so that the first source point lands on its target. Both return -1 for
 * degenerate or non-finite source points and leave the output untouched in that case. The
 * functions share no state.
 */
#include "viewer/resource/geometry/geometry.h"

#include <cmath>

int get_rol(affen2d* out, qz_point s1, qz_point d1, qz_point s2, qz_point d2) {
  double dx = static_cast<double>(s1.x) - s2.x;
  double dy = static_cast<double>(s1.y) - s2.y;
  double ex = static_cast<double>(d1.x) - d2.x;
  double ey = static_cast<double>(d1.y) - d2.y;
  double l = dx * dx + dy * dy;
  // A coordinate that is not finite gives a length that is not either; it
  // fails like coincident points, so callers fall back the same way.
  if (l == 0.0 || !std::isfinite(l) || !std::isfinite(ex) || !std::isfinite(ey)) return -1;
  // Treats both difference vectors as complex numbers and divides target by source, giving a + bi.
  // For s1 (0,0), s2 (1,0), d1 (0,0), d2 (0,2) this yields a = 0 and b = 2, a quarter turn with
  // scale 2.
  double a = (ex * dx + ey * dy) / l;
  double b = (ey * dx - ex * dy) / l;
  out->m00 = static_cast<float>(a);
  out->m01 = static_cast<float>(-b);
  out->m10 = static_cast<float>(b);
  out->m11 = static_cast<float>(a);
  out->offset.x = static_cast<float>(d1.x - (a * s1.x - b * s1.y));
  out->offset.y = static_cast<float>(d1.y - (b * s1.x + a * s1.y));
  return 0;
}

int get_matrix(affen2d* out, qz_point s1, qz_point d1, qz_point s2, qz_point d2, qz_point s3,
               qz_point d3) {
  double p12x = static_cast<double>(s1.x) - s2.x, p12y = static_cast<double>(s1.y) - s2.y;
  double p13x = static_cast<double>(s1.x) - s3.x, p13y = static_cast<double>(s1.y) - s3.y;
  // The cross product of two source edges, which is zero for collinear points; it is the divisor
  // of Cramer's rule below.
  double u = p12x * p13y - p13x * p12y;
  if (u == 0.0 || !std::isfinite(u)) return -1;
  double q12x = static_cast<double>(d1.x) - d2.x, q13x = static_cast<double>(d1.x) - d3.x;
  double q12y = static_cast<double>(d1.y) - d2.y, q13y = static_cast<double>(d1.y) - d3.y;
  double m00 = (p13y * q12x - p12y * q13x) / u;
  double m01 = (p12x * q13x - p13x * q12x) / u;
  double m10 = (p13y * q12y - p12y * q13y) / u;
  double m11 = (p12x * q13y - p13x * q12y) / u;
  double ox = d1.x - (m00 * s1.x + m01 * s1.y);
  double oy = d1.y - (m10 * s1.x + m11 * s1.y);
  // One infinite or NaN element makes the sum non-finite, so a single test covers all four.
  if (!std::isfinite(ox) || !std::isfinite(oy) || !std::isfinite(m00 + m01 + m10 + m11)) return -1;
  *out = affen2d{{static_cast<float>(ox), static_cast<float>(oy)}, static_cast<float>(m00),
                 static_cast<float>(m01), static_cast<float>(m10), static_cast<float>(m11)};
  return 0;
}

float puseudo_rate(const affen2d& t) {
  float ax = t.m00, ay = t.m10;                        // image of (1, 0)
  float bx = t.m01, by = t.m11;                        // image of (0, 1)
  float cx = t.m00 + t.m01, cy = t.m10 + t.m11;        // image of (1, 1)
  float dx = t.m00 - t.m01, dy = t.m10 - t.m11;        // image of (1, -1)
  // The diagonal directions have length root 2, so their squares count half. A uniform scale of 3
  // gives 9 + 9 + 9 + 9 = 36, and half the root is 3.
  float sum = ax * ax + ay * ay + bx * bx + by * by + 0.5f * (cx * cx + cy * cy) +
              0.5f * (dx * dx + dy * dy);
  return 0.5f * std::sqrt(sum);
}

int inside_triangle(const qz_point triangle[3], qz_point q) {
  float e1x = triangle[1].x - triangle[0].x, e1y = triangle[1].y - triangle[0].y;
  float e2x = triangle[2].x - triangle[0].x, e2y = triangle[2].y - triangle[0].y;
  float vx = q.x - triangle[0].x, vy = q.y - triangle[0].y;
  float det = e2x * e1y - e2y * e1x;
  if (det == 0.0f) return (vx * e1y - vy * e1x) == 0.0f ? 0 : -1;
  // Solves v = a * e2 + b * e1. Dividing by the signed det makes the result independent of the
  // triangle's winding.
  float a = (vx * e1y - vy * e1x) / det;
  float b = (e2x * vy - e2y * vx) / det;
  // Written as the inside condition so that a coordinate that is not a
  // number lands outside.
  return (a >= 0.0f && b >= 0.0f && a + b <= 1.0f) ? 0 : -1;
}

qz_point* p_avg(qz_point* out, qz_point a, qz_point b) {
  out->x = (a.x + b.x) * 0.5f;
  out->y = (a.y + b.y) * 0.5f;
  return out;
}

void widen_rect(qz_rect* r, float x, float y) {
  // An empty rectangle must be replaced, not widened, or the corners of (0, 0, -1, -1) would stay
  // in the result.
  if (rect_is_empty(*r)) {
    *r = qz_rect{x, y, x, y};
    return;
  }
  if (x < r->x0) r->x0 = x;
  if (x > r->x1) r->x1 = x;
  if (y < r->y0) r->y0 = y;
  if (y > r->y1) r->y1 = y;
}
