// Linear chain steps.
#include "viewer/resource/convert/conversions.h"

namespace {

void apply(const affen2d& t, float factor, qz_point* points, float* resolutions, int count) {
  for (int i = 0; i < count; ++i) {
    if (!(resolutions[i] >= 0.0f)) continue;
    if (!point_is_finite(points[i].x, points[i].y)) {
      // The mark lasts through the chain: later kernels skip the point by the test above.
      resolutions[i] = -1.0f;
      continue;
    }
    points[i] = affen_apply(t, points[i].x, points[i].y);
    // Only points that were moved are scaled, so a -1 stays exactly -1.
    resolutions[i] *= factor;
  }
}

}  // namespace

void map_conv_forward_ln(const ln_param* step, qz_point* points, float* resolutions, int count) {
  apply(step->forward, step->forward_factor, points, resolutions, count);
}

void map_conv_reverse_ln(const ln_param* step, qz_point* points, float* resolutions, int count) {
  // Uses the stored reverse transform and inverts nothing, so whoever fills an ln_param must keep
  // both sides matching.
  apply(step->reverse, step->reverse_factor, points, resolutions, count);
}
