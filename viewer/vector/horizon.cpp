#include "viewer/vector/horizon.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Arc points are at most this many cells apart along the circle.
constexpr double kArcStepCells = 4.0;
// A bound on the points of one arc, whatever the radius.
constexpr int kMaxArcSteps = 720;

// From the horizon point radially outside a to the one outside b, both
// included, the shorter way round.
void append_arc(std::vector<qz_point>& out, const ring_vertex& a, const ring_vertex& b, const horizon_circle& h) {
  const double a0 = std::atan2(a.y - h.cy, a.x - h.cx);
  const double a1 = std::atan2(b.y - h.cy, b.x - h.cx);
  double turn = a1 - a0;
  if (turn > std::numbers::pi) turn -= 2 * std::numbers::pi;
  if (turn < -std::numbers::pi) turn += 2 * std::numbers::pi;
  const int steps = std::clamp(static_cast<int>(std::ceil(std::fabs(turn) * h.r / kArcStepCells)), 1, kMaxArcSteps);
  for (int i = 0; i <= steps; ++i) {
    const double t = a0 + turn * i / steps;
    out.push_back({static_cast<float>(h.cx + h.r * std::cos(t)), static_cast<float>(h.cy + h.r * std::sin(t))});
  }
}

}  // namespace

std::vector<qz_point> ring_on_horizon(const std::vector<ring_vertex>& ring, const horizon_circle& horizon) {
  std::vector<qz_point> out;
  const std::size_t n = ring.size();
  if (n == 0) return out;
  // Start at a visible vertex whose predecessor is hidden, so every hidden
  // run lies between two visible vertices of the walk.
  std::size_t start = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (ring[i].visible && !ring[(i + n - 1) % n].visible) {
      start = i;
      break;
    }
  }
  if (start == n) {
    if (!ring[0].visible) return out;  // wholly behind the globe
    for (const ring_vertex& v : ring) out.push_back({v.x, v.y});
    return out;
  }
  out.reserve(n + 64);
  std::size_t k = 0;
  while (k < n) {
    const ring_vertex& v = ring[(start + k) % n];
    if (v.visible) {
      out.push_back({v.x, v.y});
      ++k;
      continue;
    }
    std::size_t j = k;
    while (j < n && !ring[(start + j) % n].visible) ++j;
    // k >= 1 here, since the walk starts at a visible vertex; j == n wraps
    // back to the start.
    append_arc(out, ring[(start + k - 1) % n], ring[(start + j) % n], horizon);
    k = j;
  }
  return out;
}
