// What the frame switch asks of a radar beyond its query threads: the
// warp kinds of rc_warp (viewer/radar/zoom/zoom.h) and the beam count.
#pragma once

#include "viewer/radar/radar.h"
#include "viewer/radar/zoom/zoom.h"

// rc_warp's kinds: the rectangle of the resource at a URL, a point of it
// with angle and resolution, or the whole resource.
enum : int { kWarpRectangle = 1, kWarpPoint = 2, kWarpResource = 3 };

// Beams waiting in the radar's beam queue (0 without a radar): the beam
// count of the frame widget's loading report.
int rc_beam_count(radar* r);
