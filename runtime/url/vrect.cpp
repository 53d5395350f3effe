/*
 * Unites two rectangles in place by taking the lower minimum and the higher maximum on each axis.
 */
#include "runtime/url/vrect.h"

#include <algorithm>

void marge_vrect(vrect* into, const vrect* other) {
  if (into->x0 >= into->x1) {
    *into = *other;
    return;
  }
  into->x0 = std::min(into->x0, other->x0);
  into->y0 = std::min(into->y0, other->y0);
  into->x1 = std::max(into->x1, other->x1);
  into->y1 = std::max(into->y1, other->y1);
}
