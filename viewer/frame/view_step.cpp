// The plane and globe view steps and the switch of layer-type rows that
// follows a change of projection.
#include "viewer/frame/view_step.h"

#include "viewer/frame/frame.h"
#include "viewer/frame/layer.h"

#include "lang/units/units.h"
#include "runtime/system/panic.h"
#include "viewer/resource/convert/conversions.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr std::uint32_t kKindMask = 0xff000000u;
constexpr std::uint32_t kKindPlane = 0x01000000u;
constexpr std::uint32_t kKindAngular = 0x02000000u;

const l_char kRad[] = {'r', 'a', 'd', 0};

// The base point under the centre cell through the current step.
void centre_from_view(daviri_flame* frame) {
  qz_point p{static_cast<float>(frame->width / 2), static_cast<float>(frame->height / 2)};
  float w = 1.0f;
  map_from_flame(&frame->view, &p, &w, 1);
  if (w >= 0.0f && std::isfinite(p.x) && std::isfinite(p.y)) {
    frame->cx = p.x;
    frame->cy = p.y;
  }
}
}  // namespace

float axis_sx(const resource_entry* r) { return (r->coordinate.geometry & 0x1) != 0 ? -1.0f : 1.0f; }
float axis_sy(const resource_entry* r) { return (r->coordinate.geometry & 0x2) != 0 ? 1.0f : -1.0f; }

double radians_per_unit(const resource_entry* r) {
  const l_char* unit = r->unit.unit;
  if (unit == nullptr) return 1.0;
  if (r->unit.unit_env != nullptr) {
    int status = 0;
    const double k = conv_unit(&status, r->unit.unit_env, 1.0, unit, kRad);
    if (status == 0 && k > 0.0 && std::isfinite(k)) return k;
  }
  float turn = angle_turn(unit);
  // Catalogues name degrees "deg" too, sometimes as a length of the
  // equator, which the unit environment cannot turn into radians.
  const l_char deg[] = {'d', 'e', 'g', 0};
  if (turn <= 0.0f && l_strcmp(unit, deg) == 0) turn = 360.0f;
  return turn > 0.0f ? 2.0 * M_PI / turn : 1.0;
}

float globe_radius(const daviri_flame* frame) {
  if (frame->base == nullptr || frame->base->resource == nullptr) return 0.0f;
  // Cells per base unit over radians per base unit: cells per radian.
  return static_cast<float>(frame->resolution / radians_per_unit(frame->base->resource));
}

qz_rect sample_rect(const daviri_flame* frame, const qz_rect& cells) {
  if (frame->view.kind != kStepProjection) return cells;
  // Just inside the horizon, where rounding cannot turn a point behind.
  const float r = globe_radius(frame) * 0.999f;
  if (!(r > 0.0f)) return cells;
  const float cx = frame->width / 2.0f, cy = frame->height / 2.0f;
  const qz_rect disc{std::max(cells.x0, cx - r), std::max(cells.y0, cy - r), std::min(cells.x1, cx + r),
                     std::min(cells.y1, cy + r)};
  if (!(disc.x0 < disc.x1) || !(disc.y0 < disc.y1)) return cells;
  return disc;
}

void calc_pitch_ln(daviri_flame* frame, int keep_centre) {
  if (keep_centre == 0) centre_from_view(frame);
  const resource_entry* base = frame->base->resource;
  const double sx = axis_sx(base), sy = axis_sy(base);
  const double W = frame->width, H = frame->height, cx = frame->cx, cy = frame->cy, s = frame->resolution;
  const double c = std::cos(frame->angle), n = std::sin(frame->angle);
  ln_param& ln = frame->view.ln;
  ln.forward = affen2d{{static_cast<float>(W / 2 - s * (sx * cx * c - sy * cy * n)),
                        static_cast<float>(H / 2 - s * (sx * cx * n + sy * cy * c))},
                       static_cast<float>(sx * s * c), static_cast<float>(-sy * s * n),
                       static_cast<float>(sx * s * n), static_cast<float>(sy * s * c)};
  ln.reverse = affen2d{{static_cast<float>(cx - sx * (W * c + H * n) / (2 * s)),
                        static_cast<float>(cy - sy * (H * c - W * n) / (2 * s))},
                       static_cast<float>(sx * c / s), static_cast<float>(sx * n / s),
                       static_cast<float>(-sy * n / s), static_cast<float>(sy * c / s)};
  ln.forward_factor = 1.0f;
  ln.reverse_factor = 1.0f;
  frame->view.kind = kStepLinear;
  frame->view.direction = 1;
  frame->view.next = nullptr;
}

void calc_pitch_pp(daviri_flame* frame, int keep_centre) {
  if (keep_centre == 0) centre_from_view(frame);
  const resource_entry* base = frame->base->resource;
  const double sx = axis_sx(base), sy = axis_sy(base);
  const double k = radians_per_unit(base);
  const double W = frame->width, H = frame->height;
  const double R = frame->resolution / k;
  const double c = std::cos(frame->angle), n = std::sin(frame->angle);
  // The globe works on (sx X, -sy Y): the longitude and latitude with the
  // base's axis flips undone. Centre and conversions both use it, and the
  // sign step after the globe turns the signs back for the base.
  const double lambda_c = sx * frame->cx, phi_c = -sy * frame->cy;
  const double phi0 = phi_c * k;
  const float cp = static_cast<float>(std::cos(phi0)), sp = static_cast<float>(std::sin(phi0));
  pp_param& pp = frame->view.pp;
  const float rotation[3][3] = {{1, 0, 0}, {0, cp, sp}, {0, -sp, cp}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      pp.rotation[i][j] = rotation[i][j];
      pp.inverse_rotation[j][i] = rotation[i][j];
    }
  pp.plane = affen2d{{static_cast<float>(W / 2), static_cast<float>(H / 2)},
                     static_cast<float>(R * c), static_cast<float>(-R * n),
                     static_cast<float>(R * n), static_cast<float>(R * c)};
  pp.inverse_plane = affen2d{{static_cast<float>(-(W * c + H * n) / (2 * R)), static_cast<float>((W * n - H * c) / (2 * R))},
                             static_cast<float>(c / R), static_cast<float>(n / R),
                             static_cast<float>(-n / R), static_cast<float>(c / R)};
  pp.angle_factor = static_cast<float>(k);
  pp.central_longitude = static_cast<float>(lambda_c);
  frame->view.kind = kStepProjection;
  frame->view.direction = 1;
  frame->view.next = nullptr;
  if (sx != 1.0 || sy != -1.0) {
    // (x, y) -> (sx x, -sy y) is its own inverse.
    const affen2d flip{{0, 0}, static_cast<float>(sx), 0, 0, static_cast<float>(-sy)};
    frame->view_sign.kind = kStepLinear;
    frame->view_sign.direction = 1;
    frame->view_sign.next = nullptr;
    frame->view_sign.ln = ln_param{flip, flip, 1.0f, 1.0f};
    frame->view.next = &frame->view_sign;
  }
}

void _calc_pitch(daviri_flame* frame, int keep_centre) {
  if (!wf_locked(frame)) er_panic("_calc_pitch");
  if (frame->base == nullptr || frame->base->resource == nullptr) return;
  const std::uint32_t kind = frame->base->resource->coordinate.geometry & kKindMask;
  if (kind == kKindAngular) {
    calc_pitch_pp(frame, keep_centre);
    _change_table(frame, 2);
  } else if (kind == kKindPlane) {
    calc_pitch_ln(frame, keep_centre);
    _change_table(frame, 1);
  } else {
    er_panic("calc_pitch(1)");
  }
}

void _change_table(daviri_flame* frame, int projection) {
  for (win_flame* layer = frame->layers; layer != nullptr; layer = layer->next)
    _change_win_flame(frame, layer, projection, 0);
}
