// The orthographic globe projection step, both ways.
#include "viewer/resource/convert/conversions.h"

#include <cmath>
#include <numbers>

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// atan2(p, s) by quadrants, with p = 0 and s < 0 giving -pi.
float longitude_of(float p, float s) {
  if (s == 0.0f && p == 0.0f) return 0.0f;
  if (s > std::fabs(p)) return std::atan(p / s);
  if (s > p && s <= -p) return -kPi / 2.0f - std::atan(s / p);
  if (s <= p && s > -p) return kPi / 2.0f - std::atan(s / p);
  if (s <= -std::fabs(p) && p > 0.0f) return kPi + std::atan(p / s);
  return -kPi + std::atan(p / s);
}

}  // namespace

void map_conv_forward_pp(const pp_param* step, qz_point* points, float* resolutions, int count) {
  const float k = step->angle_factor, lambda0 = step->central_longitude;
  const float (*r)[3] = step->rotation;
  const affen2d& plane = step->plane;
  for (int i = 0; i < count; ++i) {
    if (!(resolutions[i] >= 0.0f)) continue;
    if (!point_is_finite(points[i].x, points[i].y)) {
      resolutions[i] = -1.0f;
      continue;
    }
    float lambda = (points[i].x - lambda0) * k, phi = points[i].y * k;
    float cos_phi = std::cos(phi);
    float v0 = cos_phi * std::sin(lambda), v1 = -std::sin(phi), v2 = cos_phi * std::cos(lambda);
    float r2 = r[2][0] * v0 + r[2][1] * v1 + r[2][2] * v2;
    if (r2 < 0.0f) {
      resolutions[i] = -1.0f;
      continue;
    }
    float r0 = r[0][0] * v0 + r[0][1] * v1 + r[0][2] * v2;
    float r1 = r[1][0] * v0 + r[1][1] * v1 + r[1][2] * v2;
    resolutions[i] /= r2;
    points[i] = affen_apply(plane, r0, r1);
  }
}

void map_conv_reverse_pp(const pp_param* step, qz_point* points, float* resolutions, int count) {
  const float k = step->angle_factor, lambda0 = step->central_longitude;
  const float (*r)[3] = step->inverse_rotation;
  for (int i = 0; i < count; ++i) {
    if (!(resolutions[i] >= 0.0f)) continue;
    if (!point_is_finite(points[i].x, points[i].y)) {
      resolutions[i] = -1.0f;
      continue;
    }
    qz_point v = affen_apply(step->inverse_plane, points[i].x, points[i].y);
    float rho2 = v.x * v.x + v.y * v.y;
    if (rho2 > 1.0f || !std::isfinite(rho2)) {
      resolutions[i] = -1.0f;
      continue;
    }
    float u = static_cast<float>(std::sqrt(1.0 - static_cast<double>(rho2)));
    resolutions[i] *= u;
    float p = r[0][0] * v.x + r[0][1] * v.y + r[0][2] * u;
    float q = r[1][0] * v.x + r[1][1] * v.y + r[1][2] * u;
    float s = r[2][0] * v.x + r[2][1] * v.y + r[2][2] * u;
    // Rounding may carry q a hair past 1 at the poles.
    float sin_phi = -q > 1.0f ? 1.0f : (-q < -1.0f ? -1.0f : -q);
    points[i] = {longitude_of(p, s) + lambda0 * k, std::asin(sin_phi)};
  }
  // The turn is centred on the first point that came back from the plane:
  // an unmapped point still holds its plane coordinates, which are no
  // longitude.
  int first = 0;
  while (first < count && !(resolutions[first] >= 0.0f)) ++first;
  if (first < count) adjust_lambda_turn(2.0f * kPi, points[first].x - kPi, points, resolutions, nullptr, count);
  for (int i = 0; i < count; ++i) {
    if (!(resolutions[i] >= 0.0f)) continue;
    points[i].x /= k;
    points[i].y /= k;
  }
}

void set_pp_centre(pp_param* step, float angle_factor, float central_longitude, float phi0,
                   const affen2d& plane) {
  // The point (0, phi0) of the shifted longitudes onto the view axis: a
  // turn about the view x axis by phi0. View y points south in the unit
  // vector's frame, so north is its negative.
  double p = static_cast<double>(phi0) * angle_factor;
  float c = static_cast<float>(std::cos(p)), s = static_cast<float>(std::sin(p));
  const float rotation[3][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, c, s}, {0.0f, -s, c}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      step->rotation[i][j] = rotation[i][j];
      step->inverse_rotation[j][i] = rotation[i][j];
    }
  step->angle_factor = angle_factor;
  step->central_longitude = central_longitude;
  // View y is south-positive: the plane transform given for north-positive
  // view coordinates takes the negated y.
  step->plane = affen2d{plane.offset, plane.m00, -plane.m01, plane.m10, -plane.m11};
  double det = static_cast<double>(step->plane.m00) * step->plane.m11 -
               static_cast<double>(step->plane.m01) * step->plane.m10;
  double i00 = step->plane.m11 / det, i01 = -step->plane.m01 / det;
  double i10 = -step->plane.m10 / det, i11 = step->plane.m00 / det;
  step->inverse_plane = affen2d{
      {static_cast<float>(-(i00 * plane.offset.x + i01 * plane.offset.y)),
       static_cast<float>(-(i10 * plane.offset.x + i11 * plane.offset.y))},
      static_cast<float>(i00), static_cast<float>(i01), static_cast<float>(i10), static_cast<float>(i11)};
}
