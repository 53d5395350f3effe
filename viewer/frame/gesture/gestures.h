// The view gestures of a frame: a drag that moves a plane view or turns
// the globe, a zoom about the centre, a rotation drag, and going to a
// point of a resource. Each shifts or remaps what the frame already shows
// as an immediate preview, hands the gesture to every layer through its
// layer type, and leaves the exact redraw to the layers' load tasks; each
// answers a fresh sequence number (0 for a closing frame or a gesture that
// changes nothing).
#pragma once

#include "viewer/frame/frame_types.h"
#include "viewer/resource/status/daviri_plane.h"

#include <cstdint>

// A drag from (x0, y0) to (x1, y1) in cells.
std::int32_t wf_move(daviri_flame* frame, int x0, int y0, int x1, int y1);
// The zoom by ratio (above 1 enlarges); with a plane, the plane gets the
// zoom index (kind kPlaneZoomIndex). 0 for a ratio that is not positive
// and finite.
std::int32_t wf_zoom(daviri_flame* frame, daviri_plane* plane, float ratio);
// A rotation drag about the centre; 0 for an empty drag or one with an end
// on the centre.
std::int32_t wf_rotate(daviri_flame* frame, float x0, float y0, float x1, float y1);
// Goes to (x, y) of the resource at url with the angle and resolution
// (cells per unit of that resource). Always 0.
std::int32_t wf_goto_point(daviri_flame* frame, const l_char* url, float x, float y, float angle, float resolution);

// The turn of a globe view by a drag (cells): the new centre and angle.
// 0, or -1 when the drag has no rotation (a point off the globe).
int new_rotate_and_center(daviri_flame* frame, float x0, float y0, float x1, float y1);

// Frees what a globe frame's moves keep between drags (the globe's depths
// for its radius and size, and the index plane refilled by each move).
void wf_free_globe_cache(daviri_flame* frame);

// ---- Steps, exposed for the tests ----

// Shifts the dirty bytes and colour cells by (dx, dy); exposed bands get
// dirty 1 and white, and join the redraw rectangle (under wf_lock).
void wf_move_redraw_x(daviri_flame* frame, int dx);
void wf_move_redraw_y(daviri_flame* frame, int dy);

// How the frames ask for a resource by URL when no layer shows it: the
// resource loader in a session of its own; tests put a stand-in. Null:
// nothing is loaded.
extern resource_entry* (*frame_goto_loader)(const url_t* url);
