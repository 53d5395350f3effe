// The turn of a globe view by a drag: the globe point that lay under the
// drag's start comes under its end, which gives the new centre and angle.
#include "viewer/frame/gesture/gestures.h"

#include "viewer/frame/gesture/gesture_index.h"
#include "viewer/frame/view_step.h"

#include "runtime/system/report.h"

#include <cmath>

namespace {

// The direction of (x, y) from the y axis towards x.
double angle_from_y_axis(double x, double y) {
  if (x == 0 && y == 0) return 0;
  if (x < y && x < -y) return -M_PI / 2 - std::atan(y / x);
  if (x < y) return std::atan(x / y);
  if (x < -y) return std::atan(x / y) + (x < 0 ? -M_PI : M_PI);
  return M_PI / 2 - std::atan(y / x);
}

}  // namespace

int new_rotate_and_center(daviri_flame* f, float x0, float y0, float x1, float y1) {
  if (f->base == nullptr || f->base->resource == nullptr) return -1;
  const resource_entry* base = f->base->resource;
  const double r = globe_radius(f);
  const double cw = f->width / 2, ch = f->height / 2;
  float m[9];
  if (get_gmatrix(m, x0 - cw, y0 - ch, x1 - cw, y1 - ch, r) != 0) return -1;
  const double k = radians_per_unit(base);
  if (!(k > 0.0) || !std::isfinite(k)) return -1;
  // The globe works on the longitude and latitude with the base's axis
  // flips undone, as the view step does.
  const double sx = axis_sx(base), sy = -axis_sy(base);
  const double lambda = sx * f->cx * k, phi = sy * f->cy * k;
  float L[9], P[9], T[9], turn[9];
  get_round_matrix3d_lambda(L, lambda);
  get_round_matrix3d_phi(P, phi);
  get_round_matrix3d_cita(T, f->angle);
  matrix3_multiply(turn, T, m);
  matrix3_multiply(turn, P, turn);
  matrix3_multiply(turn, L, turn);
  double p[3], q[3], position[2];
  matrix3_apply(p, turn, 0, 0, 1);
  get_globe_position3d(position, p[0], p[1], p[2]);
  matrix3_apply(q, turn, 0, 1, 0);
  float back[9], undo_phi[9];
  get_round_matrix3d_lambda(back, -position[0]);
  get_round_matrix3d_phi(undo_phi, -position[1]);
  matrix3_multiply(back, undo_phi, back);
  double qv[3];
  matrix3_apply(qv, back, q[0], q[1], q[2]);
  const double angle = angle_from_y_axis(qv[0], qv[1]);
  const float cx = static_cast<float>(sx * position[0] / k), cy = static_cast<float>(sy * position[1] / k);
  log_printf(LOG_MESSAGE, LOG_QZ, nullptr, "NEW %f %f - %f\n", static_cast<double>(cx), static_cast<double>(cy), angle);
  f->cx = cx;
  f->cy = cy;
  f->angle = static_cast<float>(angle);
  _calc_pitch(f, 1);
  return 0;
}
