// Sample points of a rectangle and what they give back on the other side.
#include "viewer/resource/chains/mh.h"

#include "runtime/memory/d_alloc.h"

#include <cstring>

void set_surp(surp* s, const qz_rect& r, float resolution) {
  const qz_point centre{(r.x0 + r.x1) / 2.0f, (r.y0 + r.y1) / 2.0f};
  // The corners go round the outline, so each one and its successor share a side; % 4 joins the
  // last to the first for midpoint 7.
  const qz_point corner[4] = {{r.x0, r.y0}, {r.x0, r.y1}, {r.x1, r.y1}, {r.x1, r.y0}};
  for (int c = 0; c < 4; ++c) {
    s->points[2 * c] = corner[c];
    p_avg(&s->points[2 * c + 1], corner[c], corner[(c + 1) % 4]);
  }
  for (int ring = 1; ring <= 3; ++ring)
    for (int j = 0; j < 8; ++j) {
      const qz_point& outer = s->points[j];
      // Weighted between centre and outer point: with outer x 8 and centre x 4, ring 1 gives (8 +
      // 3 * 4) / 4 = 5, a quarter of the way out.
      s->points[8 * ring + j] = {(ring * outer.x + (4 - ring) * centre.x) / 4.0f,
                                 (ring * outer.y + (4 - ring) * centre.y) / 4.0f};
    }
  s->points[32] = centre;
  for (int i = 0; i < kSurpPoints; ++i) {
    s->resolutions[i] = resolution;
    s->groups[i] = 0;
  }
}

int surp_group_optimize(surp* s) {
  std::uint16_t seen[kSurpPoints];
  int count = 0;
  for (int i = 0; i < kSurpPoints; ++i) {
    // The negated test also skips a NaN resolution. Skipped points keep their old group number, so
    // groups must be read for mapped points only.
    if (!(s->resolutions[i] >= 0.0f)) continue;
    int k = 0;
    while (k < count && seen[k] != s->groups[i]) ++k;
    // Groups 7, 7, 2, 7 become 0, 0, 1, 0. Each point adds at most one entry, so seen cannot
    // overflow.
    if (k == count) seen[count++] = s->groups[i];
    s->groups[i] = static_cast<std::uint16_t>(k);
  }
  return count;
}

qz_rect* get_surp_rect(int* count, surp* s, const resource_entry* coordinate) {
  // Folding comes before the renumbering because it gives points moved by different turns
  // different groups, and so separate rectangles.
  if (coordinate != nullptr)
    adjust_lambda(coordinate->unit.unit, coordinate->minrect.x0, s->points, s->resolutions, s->groups,
                  kSurpPoints);
  int groups = surp_group_optimize(s);
  *count = 0;
  if (groups == 0) return nullptr;
  auto* rects = static_cast<qz_rect*>(d_alloc(static_cast<std::int32_t>(groups * sizeof(qz_rect))));
  // The numbers come from mapped points, so every rectangle here receives at least one point
  // below.
  for (int g = 0; g < groups; ++g) rects[g] = kEmptyRect;
  for (int i = 0; i < kSurpPoints; ++i)
    if (s->resolutions[i] >= 0.0f) widen_rect(&rects[s->groups[i]], s->points[i].x, s->points[i].y);
  *count = groups;
  return rects;
}

qz_rect* get_surp_rect_rate(int* count, surp* s, float rate, const resource_entry* coordinate) {
  qz_rect* rects = get_surp_rect(count, s, coordinate);
  // With no mapped point the count is 0, so the null array is not touched.
  for (int g = 0; g < *count; ++g) {
    qz_rect& r = rects[g];
    // Both sizes are taken before an edge moves: width 10 at rate 0.1 grows by 1 on each side, to
    // 12.
    float w = (r.x1 - r.x0) * rate, h = (r.y1 - r.y0) * rate;
    r.x0 -= w;
    r.x1 += w;
    r.y0 -= h;
    r.y1 += h;
  }
  return rects;
}

// Gives 0 when no point is mapped.
float surp_reso_max(const float* resolutions) {
  float best = 0.0f;
  for (int i = 0; i < kSurpPoints; ++i)
    if (resolutions[i] != -1.0f && resolutions[i] > best) best = resolutions[i];
  return best;
}

float surp_reso_min(const float* resolutions) {
  float best = 0.0f;
  for (int i = 0; i < kSurpPoints; ++i) {
    if (resolutions[i] == -1.0f) continue;
    // A running minimum of 0 counts as unset.
    if (best == 0.0f || resolutions[i] < best) best = resolutions[i];
  }
  return best;
}

float get_surp_reso(const surp* s) {
  float sum = 0.0f;
  for (int i = 0; i < kSurpPoints; ++i)
    if (s->resolutions[i] >= 0.0f) sum += s->resolutions[i];
  // The divisor is fixed, so unmapped points count as 0: 11 points at 3 and 22 unmapped ones give
  // 1.
  return sum / static_cast<float>(kSurpPoints);
}
