// Rings of a globe frame that run behind the horizon. The globe's forward
// mapping cannot place a point on the far side, so a ring that crosses the
// horizon has runs of points without cells. Filling only the visible
// points would cut the ring with a chord; the horizon itself is the edge
// of what shows, so each hidden run is replaced by the arc of the horizon
// circle between where the ring leaves the disc and where it comes back.
#pragma once

#include "viewer/resource/geometry/geometry.h"

#include <vector>

// The visible disc of a globe frame in the cells the points map to.
struct horizon_circle {
  float cx, cy, r;
};

struct ring_vertex {
  float x, y;    // the mapped cell; meaningless when hidden
  bool visible;  // false: behind the globe
};

// The ring with every run of hidden vertices replaced by the horizon arc
// (the shorter way round) from the last visible vertex before it to the
// first one after it, each carried out radially onto the circle. Empty
// when no vertex is visible; the vertices themselves when none is hidden.
std::vector<qz_point> ring_on_horizon(const std::vector<ring_vertex>& ring, const horizon_circle& horizon);
