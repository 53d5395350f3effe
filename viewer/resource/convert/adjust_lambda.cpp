// Folding angular coordinates into one turn, with point groups.
#include "viewer/resource/convert/conversions.h"

#include "runtime/memory/d_alloc.h"

#include <cmath>
#include <cstring>

namespace {

// A coordinate this many turns or more away from its range is brought
// back by division; nearer ones take the turns one at a time, so that
// their results are exactly those of stepwise subtraction.
constexpr double kStepwiseTurns = 64.0;
// No stepwise loop runs longer than this: a coordinate or an edge so large
// that a turn is below its float resolution would otherwise never move.
constexpr int kMaxSteps = 68;

std::int32_t clamp_turns(double turns) {
  if (turns > 2147483647.0) return 2147483647;
  if (turns < -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(turns);
}

bool unit_is(const l_char* unit, const char* name) {
  for (; *name != 0; ++unit, ++name)
    if (*unit != static_cast<l_char>(static_cast<unsigned char>(*name))) return false;
  return *unit == 0;
}

// Latitude above 0: "while phi > T: phi -= T" with its count in turns.
float fold_up(float phi, float t, double* turns) {
  if (static_cast<double>(phi) / t > kStepwiseTurns) {
    // The remainder is exact; an exact multiple ends on T, as the steps do.
    double r = std::fmod(static_cast<double>(phi), t);
    double k = std::round((static_cast<double>(phi) - r) / t);
    if (r == 0.0) {
      r = t;
      k -= 1.0;
    }
    *turns += k;
    phi = static_cast<float>(r);
  }
  for (int i = 0; phi > t && i < kMaxSteps; ++i) {
    phi -= t;
    *turns += 1.0;
  }
  return phi;
}

// Latitude at or below 0: "while phi < -T: phi += T".
float fold_down(float phi, float t, double* turns) {
  if (-static_cast<double>(phi) / t > kStepwiseTurns) {
    double r = std::fmod(static_cast<double>(phi), t);  // in (-T, 0]
    double k = std::round((r - static_cast<double>(phi)) / t);
    if (r == 0.0) {
      r = -static_cast<double>(t);
      k -= 1.0;
    }
    *turns -= k;
    phi = static_cast<float>(r);
  }
  for (int i = 0; phi < -t && i < kMaxSteps; ++i) {
    phi += t;
    *turns -= 1.0;
  }
  return phi;
}

// Longitude into [left, left + T].
float fold_longitude(float lambda, float t, float left, double* turns) {
  double far = (static_cast<double>(left) - lambda) / t;
  if (far > kStepwiseTurns || -far > kStepwiseTurns + 1.0) {
    double offset = static_cast<double>(lambda) - left;
    double r = std::fmod(offset, t);
    if (r < 0.0) r += t;
    *turns += std::round((offset - r) / t);
    lambda = static_cast<float>(left + r);
  }
  for (int i = 0; lambda < left && i < kMaxSteps; ++i) {
    lambda += t;
    *turns -= 1.0;
  }
  float right = left + t;
  for (int i = 0; lambda > right && i < kMaxSteps; ++i) {
    lambda -= t;
    *turns += 1.0;
  }
  return lambda;
}

}  // namespace

float angle_turn(const l_char* unit) {
  if (unit == nullptr) return 0.0f;
  if (unit_is(unit, "rad")) return 6.2831855f;
  if (unit_is(unit, "degree")) return 360.0f;
  if (unit_is(unit, "'")) return 21600.0f;
  if (unit_is(unit, "''")) return 1296000.0f;
  return 0.0f;
}

point_group_set* new_gs(const float* resolutions, const std::uint16_t* groups, int count) {
  auto* set = static_cast<point_group_set*>(d_alloc(sizeof(point_group_set)));
  bool any = false;
  std::uint16_t largest = 0;
  for (int i = 0; i < count; ++i) {
    if (!(resolutions[i] >= 0.0f)) continue;
    if (!any || groups[i] > largest) largest = groups[i];
    any = true;
  }
  set->next_free = any ? static_cast<std::uint16_t>(largest + 1) : 0;
  set->groups = nullptr;
  return set;
}

std::uint16_t new_group(point_group_set* set, std::uint16_t old_group, std::int32_t longitude_turns,
                        std::int32_t latitude_turns) {
  point_group* previous = nullptr;
  for (point_group* g = set->groups; g != nullptr; previous = g, g = g->next) {
    if (g->longitude_turns != longitude_turns || g->latitude_turns != latitude_turns || g->old_group != old_group)
      continue;
    if (previous != nullptr) {
      previous->next = g->next;
      g->next = set->groups;
      set->groups = g;
    }
    return g->new_group;
  }
  auto* g = static_cast<point_group*>(d_alloc(sizeof(point_group)));
  *g = point_group{set->groups, longitude_turns, latitude_turns, old_group, set->next_free++};
  set->groups = g;
  return g->new_group;
}

void free_gs(point_group_set* set) {
  point_group* g = set->groups;
  while (g != nullptr) {
    point_group* next = g->next;
    d_f_ree(g);
    g = next;
  }
  d_f_ree(set);
}

void adjust_lambda_turn(float t, float left, qz_point* points, float* resolutions, std::uint16_t* groups,
                        int count) {
  point_group_set* set = groups != nullptr ? new_gs(resolutions, groups, count) : nullptr;
  for (int i = 0; i < count; ++i) {
    if (!(resolutions[i] >= 0.0f)) continue;
    float lambda = points[i].x, phi = points[i].y;
    // Stepping by turns never ends on an infinite coordinate and means
    // nothing on a missing one.
    if (!point_is_finite(lambda, phi)) {
      resolutions[i] = -1.0f;
      continue;
    }
    double m = 0.0, n = 0.0;
    if (phi > 0.0f) {
      phi = fold_up(phi, t, &m);
      if (phi > t / 4.0f) {
        if (phi <= 3.0f * t / 4.0f) {
          lambda += t / 2.0f;
          phi = t / 2.0f - phi;
        } else {
          phi -= t;
        }
      }
    } else {
      phi = fold_down(phi, t, &m);
      if (phi < -t / 4.0f) {
        if (phi >= -3.0f * t / 4.0f) {
          lambda += t / 2.0f;
          phi = -t / 2.0f - phi;
        } else {
          phi += t;
        }
      }
    }
    // Without a finite left edge there is no turn to fold into.
    if (std::isfinite(left)) lambda = fold_longitude(lambda, t, left, &n);
    points[i] = {lambda, phi};
    if (set != nullptr) groups[i] = new_group(set, groups[i], clamp_turns(n), clamp_turns(m));
  }
  if (set != nullptr) free_gs(set);
}

void adjust_lambda(const l_char* unit, float left, qz_point* points, float* resolutions,
                   std::uint16_t* groups, int count) {
  float t = angle_turn(unit);
  if (t == 0.0f) return;
  adjust_lambda_turn(t, left, points, resolutions, groups, count);
}
