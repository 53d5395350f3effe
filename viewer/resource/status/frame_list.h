// What the status environments ask of the frames: the frames by id and by
// status bits, their layers and the resources those show, and whether any
// frame shows a resource. The frames install the real answers; until they
// exist, a plain list of frame records stands in, which tests and tools
// fill with wf_add_frame.
#pragma once

#include "viewer/resource/entry/resource_entry.h"

#include <cstdint>

struct qv_frame;

// The frame with that id, or null.
qv_frame* wf_get_qf_from_id(std::int32_t id);
// The next frame after `frame` (the first for null) whose status word has
// one of the bits; null when none.
qv_frame* wf_next_qf(qv_frame* frame, std::uint32_t bits);
// The id of the frame's i-th layer; 0 past the end or for a closing frame.
std::int32_t wf_get(qv_frame* frame, int i);
// The resource the frame's layer shows, or null.
resource_entry* wf_get_resource(qv_frame* frame, std::int32_t layer);
// Non-null when some frame (any, for a null frame) shows the resource.
qv_frame* wf_search(qv_frame* frame, resource_entry* entry);

// The stand-in list: a frame of the id and status word, with layers of
// ids 1, 2, ... showing the entries in order. Frames stay until removed.
qv_frame* wf_add_frame(std::int32_t id, std::uint32_t status, resource_entry* const* layers, int count);
void wf_set_closing(qv_frame* frame, bool closing);
void wf_remove_frame(qv_frame* frame);
