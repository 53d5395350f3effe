// Draw requests: a layer's block or whole-view pass handed to the draw
// operation of its resource.
#include "viewer/frame/view_step.h"

#include "builtins/session/session_switch.h"
#include "viewer/frame/frame_tasks.h"

#include <cstring>

// Packs one pass over a layer into a single request, runs the resource's draw on it inside a
// session, then hands the request's missing value to the layer and returns the content bits as the
// draw left them.
std::uint32_t cache_image(daviri_flame* frame, std::int32_t layer_id, resource_entry* resource, qz_point* points,
                          float* weights, std::uint32_t* colours, std::int32_t count, const float* rect, mh* chain,
                          const surp* sample, std::int32_t mode, std::uint32_t content, const draw_weights* same_weight) {
  // A plot pass gives a cell count but no cell array, so the fill depends on the array and not on
  // the count.
  if (colours != nullptr)
    for (std::int32_t i = 0; i < count; ++i) colours[i] = kCellNone;
  draw_request request;
  // The missing value is read after the draw, and the sample may never be set, so both have to
  // start at zero.
  std::memset(static_cast<void*>(&request), 0, sizeof request);
  request.points = points;
  request.weights = weights;
  request.colours = colours;
  request.count = count;
  request.rect = rect;
  request.chain = chain;
  request.mode = mode;
  if (sample != nullptr) request.sample = *sample;
  request.content = content;
  request.layer_id = layer_id;
  request.frame = frame;
  request.same_weight = same_weight;
  request.session = open_session(1);
  draw_resource(frame, resource, &request);
  close_session(request.session);
  wf_set_data_request(frame, layer_id, request.missing);
  return request.content;
}
