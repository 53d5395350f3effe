// What the radar, the loaders and the resource model ask of a frame apart
// from changing the view: showing, hiding and base-locking a layer, the
// frames and layers that show a resource, the small per-layer accessors,
// and rebuilding the layers' chains from routes.
#pragma once

#include "viewer/frame/frame_types.h"

#include <cstdint>

// Sets the layer's hidden (0x40) and base-lock (0x100) bits within the
// mask to the value's: 0, or -1 when no live layer shows the URL or the
// frame is closing. Other bits of value and mask are not looked at.
int wf_set_overlay(daviri_flame* frame, const l_char* url, std::uint32_t value, std::uint32_t mask);

// The first open frame with a layer (also one being removed) showing
// exactly the resource, its layer id through out_id; null when none.
daviri_flame* wf_search(std::int32_t* out_id, const resource_entry* resource);
// Id of the layer at list position n (every layer counted); 0 when none.
std::int32_t wf_get(daviri_flame* frame, int n);
resource_entry* wf_get_resource(daviri_flame* frame, std::int32_t layer_id);
// The layer's resource and a new chain, the frame's view step followed by
// the layer's chain (the caller frees it); null for an id not in the frame.
resource_entry* wf_get_mh(daviri_flame* frame, std::int32_t layer_id, mh** out_chain);
// 1 when the layer's discard mark is set, 0 when not, 255 for an id not in
// the frame.
int get_mov_flag(daviri_flame* frame, std::int32_t layer_id);
std::uint32_t wf_insert_time(daviri_flame* frame, std::int32_t layer_id);
// -1 for an id not in the frame.
std::int32_t get_wf_priadj(daviri_flame* frame, std::int32_t layer_id);

// Rebuilds the chains of the layers from direct routes from the base:
// 0, or -1 when a route or chain failed.
int min_route_wf(daviri_flame* frame, int session);
