/*
 * Two stateless calculations on resolutions, one smoothing a value and one testing bounds with a
 * 10% margin.
 */
#include "viewer/vector/coordinate_reso.h"

double limit_reso_control(double d, double r) {
  if (d < r) return 2.0 * r;
  return 0.99 * d + 0.01 * r;
}

bool child_in_resolution_window(double upper, double lower, double weight_max, double weight_min) {
  // With weight_max 10, an upper bound of 10.5 passes and 12 fails.
  if (upper != 0.0 && upper > 1.1 * weight_max) return false;
  if (lower != 0.0 && lower < 0.9 * weight_min) return false;
  return true;
}
