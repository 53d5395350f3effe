// What raster requesters ask of the frames and the data servers: whether
// any frame shows a raster resource, a "qzr64" request to its server, and
// a redraw of the frames' area of it. The old matrices and the tree-node
// cache both start from these.
#pragma once

struct qn_sexp;
struct resource_entry;

// True when some frame shows the resource.
bool raster_frames_show(resource_entry* resource);

// The forms sent as one "qzr64" Get to the resource's server on the
// session; the reply (an error value when there is none).
qn_sexp* send_qzr64(int session, resource_entry* resource, qn_sexp* forms);

// The frames' raster redraw over rect (x0 y0 x1 y1 of the resource), widened
// by 120 cells left and right and 10 up and down.
void mark_raster_layers(resource_entry* resource, const float rect[4]);
