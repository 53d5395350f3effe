// Moving a radar's frame to a place named by a resource: the rectangle of
// the resource at a URL, or a point of it with angle and resolution.
#pragma once

#include "viewer/radar/radar.h"

enum : int { kWarpRectangle = 1, kWarpPoint = 2, kWarpResource = 3 };

// Kind 1 fits the rectangle ((x0, y0), (x1, y1)) of the target resource
// into the frame about its centre (the resolution given is not used);
// kind 2 centres the point with the angle and resolution. 0 when the
// frame was asked to go there; -1 for a radar without a live frame, a
// missing target, rectangle or point, an empty rectangle, a kind the
// radar does not know, or kind 3 (the whole resource), for which the
// resource model gives the radar no extent.
int rc_warp(radar* r, int kind, const float* rect, const float* point, float resolution, float angle,
            const l_char* target);

// Beams waiting in the radar's beam queue (0 without a radar): the beam
// count of the frame widget's loading report.
int rc_beam_count(radar* r);
