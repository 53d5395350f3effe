// What the resource model asks of the frames: the frames by id and by
// status bits, their layers and the resources those show, whether any
// frame shows a resource, and a re-check of every frame's structure. The
// frames install their answers when they start; until then there are no
// frames: look-ups answer null or 0 and re-checks do nothing.
#pragma once

#include "viewer/resource/entry/resource_entry.h"

#include <cstdint>

// A frame, as the resource model sees it: only ever passed back.
struct qv_frame;

struct frame_answers {
  // The new or open frame with that id, or null.
  qv_frame* (*by_id)(std::int32_t id);
  // The next frame after `frame` (the first for null) whose status word
  // has one of the bits; null when none.
  qv_frame* (*next)(qv_frame* frame, std::uint32_t bits);
  // The id of the frame's i-th layer; 0 past the end or for a closing
  // frame.
  std::int32_t (*layer)(qv_frame* frame, int i);
  // The resource the frame's layer shows, or null.
  resource_entry* (*resource)(qv_frame* frame, std::int32_t layer);
  // Non-null when some frame (any, for a null frame) shows the resource.
  qv_frame* (*search)(qv_frame* frame, resource_entry* entry);
  // Asks every frame to re-check its loaded structure with the mask.
  void (*structure)(int mask);
};

// Installs the answers (null: none again).
void set_frame_answers(const frame_answers* answers);

qv_frame* frame_by_id(std::int32_t id);
qv_frame* frame_next(qv_frame* frame, std::uint32_t bits);
std::int32_t frame_layer(qv_frame* frame, int i);
resource_entry* frame_layer_resource(qv_frame* frame, std::int32_t layer);
qv_frame* frame_showing(qv_frame* frame, resource_entry* entry);
void request_frame_structure(int mask);
